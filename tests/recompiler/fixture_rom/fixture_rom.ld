/* Link map of the recompiler's test ROM: ROM code at 0xBFC00000 (with the BEV handler at
 * 0xBFC00180), a kernel stored in the ROM and run at 0x80000500, a shell stored in the ROM and run
 * at 0x80030000. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(OpenBIOS_reset)

MEMORY
{
  rom    (rx)  : ORIGIN = 0xBFC00000, LENGTH = 512K
  klow   (rwx) : ORIGIN = 0x80000500, LENGTH = 0x1000
  shellm (rwx) : ORIGIN = 0x80030000, LENGTH = 0x1000
}

SECTIONS
{
  .rom.reset 0xBFC00000 : { KEEP(*(.rom.reset)) } > rom
  .rom.bev 0xBFC00180 : { KEEP(*(.rom.bev)) } > rom

  .kernel : {
    OpenBIOS_kernel_start = .;
    KEEP(*(.kernel.text))
    . = ALIGN(16);
    OpenBIOS_kernel_end = .;
  } > klow AT > rom
  OpenBIOS_kernel_rom = LOADADDR(.kernel);

  .shell : {
    OpenBIOS_shell_start = .;
    KEEP(*(.shell.text))
    . = ALIGN(16);
    OpenBIOS_shell_end = .;
  } > shellm AT > rom
  OpenBIOS_shell_rom = LOADADDR(.shell);

  /DISCARD/ : { *(.text) *(.data) *(.bss) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment)
                *(.gnu.attributes) *(.note*) *(.mdebug*) *(.eh_frame*) }
}
