/* Link map of the OpenBIOS ROM.
 *
 * The ROM (0xBFC00000, 512 KiB) holds three kinds of code:
 *  - ROM code (rom_*.o): the reset entry at 0xBFC00000, the boot-time exception handler at exactly
 *    0xBFC00180 (BEV is set at reset) and the boot sequence; it runs from the ROM through KSEG1 and
 *    keeps its data and bss in RAM;
 *  - the kernel (kernel_*.o, with the guest run-time's memory functions): copied byte for byte to low RAM at 0x500 and run there; the window
 *    holds only its code and read-only data, so a kernel function's bytes in RAM always equal the
 *    ROM copy it was translated from;
 *  - the shell (shell_*.o): the boot screen, copied to high RAM and run there, well above where
 *    titles load their text.
 * All writable data (kernel, ROM code and shell alike) lives in RAM after the kernel window, with
 * the kernel's memory pool, the exception stack and the boot stack up to 0x10000, below the first
 * address a title loads to. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(OpenBIOS_reset)

MEMORY
{
  rom    (rx)  : ORIGIN = 0xBFC00000, LENGTH = 512K
  klow   (rwx) : ORIGIN = 0x80000500, LENGTH = 0xCB00
  shellm (rwx) : ORIGIN = 0x801C0000, LENGTH = 0x20000
}

SECTIONS
{
  .rom.reset 0xBFC00000 : { KEEP(*(.rom.reset)) } > rom
  .rom.bev 0xBFC00180 : { KEEP(*(.rom.bev)) } > rom
  .rom.text : { *rom_*.o(.text .text.*) } > rom
  .rom.rodata : { *rom_*.o(.rodata .rodata.*) . = ALIGN(16); } > rom

  .kernel : {
    OpenBIOS_kernel_start = .;
    *kernel_*.o(.text .text.*)
    *guest_rt.c.o(.text .text.*)
  } > klow AT > rom
  .kernel_rodata : {
    *kernel_*.o(.rodata .rodata.*)
    *guest_rt.c.o(.rodata .rodata.*)
    . = ALIGN(16);
    OpenBIOS_kernel_end = .;
  } > klow AT > rom
  OpenBIOS_kernel_rom = LOADADDR(.kernel);

  .shell : {
    OpenBIOS_shell_start = .;
    KEEP(*(.shell.entry))
    *shell_*.o(.text .text.*)
  } > shellm AT > rom
  .shell_rodata : {
    *shell_*.o(.rodata .rodata.*)
    . = ALIGN(16);
    OpenBIOS_shell_end = .;
  } > shellm AT > rom
  OpenBIOS_shell_rom = LOADADDR(.shell);

  .kdata : {
    OpenBIOS_data_start = .;
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(16);
    OpenBIOS_data_end = .;
  } > klow AT > rom
  OpenBIOS_data_rom = LOADADDR(.kdata);

  .kbss (NOLOAD) : {
    OpenBIOS_bss_start = .;
    *(.sbss .sbss.* .bss .bss.* COMMON)
    . = ALIGN(16);
    OpenBIOS_bss_end = .;
  } > klow

  /* The kernel's memory pool (thread and event blocks, sized by SetConf, and after them the
     kernel's own heap), then the stacks. */
  OpenBIOS_pool_start = .;
  OpenBIOS_pool_end = 0x8000D000;
  OpenBIOS_exception_stack = 0x8000DFF0;
  OpenBIOS_boot_stack = 0x8000FFF0;
  ASSERT(OpenBIOS_pool_start + 0x1000 <= OpenBIOS_pool_end, "kernel data leaves too small a memory pool")

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*)
                *(.mdebug*) *(.eh_frame*) }
}
