/* Link map of a guest program: one contiguous image (code, read-only data, data) loaded at
 * __guest_load_address (0x80010000 unless the build passes another), then bss. The PS-X EXE
 * writer takes the loaded image and the bss bounds from this layout. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = DEFINED(__guest_load_address) ? __guest_load_address : 0x80010000;
  __image_start = .;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  . = ALIGN(4);
  __image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.sbss .sbss.* .bss .bss.* COMMON) . = ALIGN(4); _end = .; }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*)
                *(.mdebug*) *(.eh_frame*) }
}
