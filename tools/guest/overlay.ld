/* Link map of a guest overlay: code that a program copies into RAM at run time and calls there.
 * Code, read-only data, data and bss, in that order, as one image at the overlay's run-time address
 * (0x80140000 unless the build passes __guest_load_address), entry stubs (.text.start) first. The
 * bss is part of the image (zero bytes), since nothing initialises an overlay but the copy itself;
 * there is no start-up code. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
SECTIONS
{
  . = DEFINED(__guest_load_address) ? __guest_load_address : 0x80140000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) *(.sbss .sbss.* .bss .bss.* COMMON) . = ALIGN(4); }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*)
                *(.mdebug*) *(.eh_frame*) }
}
