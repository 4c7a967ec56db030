/* The boot sequence, run from the ROM after the reset code has put the kernel, the shell and the
 * data in RAM.
 *
 * It quiets the devices, installs the kernel and clears BEV, then calls the shell (the boot
 * screen). When the shell returns 0 it boots the disc: SYSTEM.CNF gives the boot executable (BOOT)
 * and the kernel's configuration (TCB, EVENT, STACK, hexadecimal, with the usual defaults), the
 * executable is loaded and run; a disc without SYSTEM.CNF boots PSX.EXE with the defaults. Whatever keeps the disc from booting is printed, shown by the
 * shell, and the boot is tried again once the shell returns. A program that returns, or calls
 * exit, leaves the machine idling: execution never runs out. ROM code reaches the kernel and the
 * shell (both in RAM) through long calls. */
#include "kernel.h"

#define DEFAULT_STACK 0x801FFF00u

static char rom_boot_path[96];
static char rom_message[128];
static ExecInfo rom_exec;

static void rom_quiet_devices(void)
{
    I_MASK = 0;
    I_STAT = 0;
    DPCR = 0x07654321;
    DICR = 0;
    for (u32 t = 0; t < 3; ++t) TIMER_MODE(t) = 0;
    SPU_REG(0x1AA) = 0;      /* SPUCNT: off */
    SPU_REG(0x180) = 0;      /* main volume */
    SPU_REG(0x182) = 0;
    SPU_REG(0x18C) = 0xFFFF; /* key off every voice */
    SPU_REG(0x18E) = 0x00FF;
}

static void rom_message_set(const char *a, const char *b)
{
    u32 n = 0;
    for (; *a && n + 1 < sizeof rom_message; ++a) rom_message[n++] = *a;
    for (; b && *b && n + 1 < sizeof rom_message; ++b) rom_message[n++] = *b;
    rom_message[n] = 0;
}

/* The value after "KEY =" on a line of SYSTEM.CNF, copied up to the first blank; 0 when absent. */
static int cnf_value(const char *cnf, const char *key, char *out, u32 size)
{
    u32 klen = strlen(key);
    for (const char *line = cnf; *line;) {
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        u32 i = 0;
        while (i < klen && toupper((u8)p[i]) == key[i]) ++i;
        if (i == klen) {
            p += klen;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '=') {
                ++p;
                while (*p == ' ' || *p == '\t') ++p;
                u32 n = 0;
                while (*p && *p != '\r' && *p != '\n' && *p != ' ' && *p != '\t' && n + 1 < size) out[n++] = *p++;
                out[n] = 0;
                return 1;
            }
        }
        while (*line && *line != '\n') ++line;
        if (*line) ++line;
    }
    return 0;
}

/* A hexadecimal value of SYSTEM.CNF, or `fallback` when the key is absent; 0 when malformed. */
static int cnf_hex(const char *cnf, const char *key, u32 fallback, u32 *out)
{
    char text[16];
    if (!cnf_value(cnf, key, text, sizeof text)) {
        *out = fallback;
        return 1;
    }
    char *end;
    *out = strtoul(text, &end, 16);
    return end != text && *end == 0;
}

/* Boots the disc; answers why it could not (a program that was started never comes back here).
 * SYSTEM.CNF is read to the boot stack, so the kernel keeps no room for it. */
static const char *rom_boot_disc(void)
{
    char cnf[2048];
    int disc = k_cd_init();
    if (disc < 0) return "The CD-ROM drive does not answer.";
    if (disc == 0) return "Please insert a PlayStation disc.";
    int fd = k_open("cdrom:\\SYSTEM.CNF;1", F_READ);
    u32 tcb, events, stack;
    if (fd < 0) {
        /* As the console's BIOS does: a disc without SYSTEM.CNF boots PSX.EXE with the defaults. */
        cnf[0] = 0;
        strcpy(rom_boot_path, "cdrom:\\PSX.EXE;1");
        fd = k_open(rom_boot_path, F_READ);
        if (fd < 0) return "This disc has no SYSTEM.CNF or PSX.EXE.";
        k_close(fd);
    } else {
        int n = k_read(fd, cnf, sizeof cnf - 1);
        k_close(fd);
        if (n <= 0) return "SYSTEM.CNF cannot be read.";
        cnf[n] = 0;
        if (!cnf_value(cnf, "BOOT", rom_boot_path, sizeof rom_boot_path) || strncmp(rom_boot_path, "cdrom:", 6) != 0)
            return "SYSTEM.CNF names no cdrom: BOOT executable.";
    }
    if (!cnf_hex(cnf, "TCB", 4, &tcb) || !cnf_hex(cnf, "EVENT", 16, &events) ||
        !cnf_hex(cnf, "STACK", DEFAULT_STACK, &stack) ||
        tcb == 0 || tcb > 32 || events > 256)
        return "SYSTEM.CNF is malformed.";
    k_set_conf(events, tcb, stack);
    if (!k_load(rom_boot_path, &rom_exec)) {
        rom_message_set("Cannot load ", rom_boot_path);
        return rom_message;
    }
    k_printf("BIOS: booting %s\n", rom_boot_path);
    rom_exec.s_addr = stack;
    rom_exec.s_size = 0;
    I_MASK = 0;
    I_STAT = 0;
    k_set_sr(0x40000401); /* GTE usable, interrupts enabled: the lines stay masked until the title asks */
    u32 result = k_exec(&rom_exec, 0, 0);
    k_printf("BIOS: %s returned %d\n", rom_boot_path, result);
    for (;;) {
    }
}

void rom_boot_main(void)
{
    rom_quiet_devices();
    k_install();
    k_set_sr(k_get_sr() & ~0x00400000u);
    OpenBIOS_shell_entry(NULL);
    for (;;) {
        const char *why = rom_boot_disc();
        k_printf("BIOS: %s\n", why);
        OpenBIOS_shell_entry(why);
    }
}
