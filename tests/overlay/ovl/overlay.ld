/* Link map of a test overlay: code and read-only data at the overlay address the host program loads
 * it to (0x80140000), the entry stubs first. No bss and no start-up code: the host copies the bytes
 * and calls the stubs. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(ovl_entry_sum)
SECTIONS
{
  . = 0x80140000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*)
                *(.mdebug*) *(.eh_frame*) *(.data*) *(.sdata*) *(.bss*) *(.sbss*) }
}
