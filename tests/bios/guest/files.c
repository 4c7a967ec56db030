/* The device side of the A0 and B0 tables: the console descriptors, files on the CD-ROM
 * (TEXT.TXT on the test's disc), files and sectors on the memory card in the first port (none in
 * the second), the pads read at VBlank, the root counters, and loading and running another
 * program from the disc (CHILD.EXE). Results are printed one per line for the host test. */
#include "bios_api.h"

/* Scratch space shared by the sections below; each one overwrites what the last left there. */
static char buf[4096];
/* Two buffers, so that what is read back is never compared with itself. */
static unsigned char sector[128], back[128];
static unsigned char pad1[34], pad2[34];

static int errno_now(void)
{
    return (int)bios__get_errno();
}

static void console(void)
{
    bios_printf("isatty: %d %d %d\n", bios_isatty(0), bios_isatty(1), bios_isatty(7));
    /* The argument is evaluated before the format is printed, so "to stdout" appears on the line
       above its own result. */
    bios_printf("write: %d\n", bios_write(1, "to stdout\n", 10));
    /* For the same reason the exclamation mark comes out in front of "putc:". */
    bios_printf("putc: %d\n", bios_putc('!', 1));
    bios_putc('\n', 1);
    bios_printf("getc: %d read: %d\n", bios_getc(0), bios_read(0, buf, 4));
}

static void cdrom(void)
{
    int fd = bios_open("cdrom:\\TEXT.TXT;1", BIOS_O_RDONLY);
    bios_printf("cd open: %d\n", fd >= 2);
    int n = bios_read(fd, buf, 10);
    /* The read adds no terminator, so one is stored behind the bytes received. */
    buf[n] = 0;
    bios_printf("cd read: %d [%s]\n", n, buf);
    /* Sectors hold 2048 bytes, so 16 bytes from 2040 take eight from the end of one sector and
       eight from the start of the next. */
    bios_printf("cd seek: %d\n", bios_lseek(fd, 2040, 0));
    n = bios_read(fd, buf, 16);
    buf[n] = 0;
    bios_printf("cd across sectors: %d [%s]\n", n, buf);
    /* Counts back from the end, so the read of 100 that follows can return no more than the last
       five bytes. */
    bios_printf("cd seek end: %d\n", bios_lseek(fd, -5, 2));
    n = bios_read(fd, buf, 100);
    buf[n] = 0;
    bios_printf("cd tail: %d [%s]\n", n, buf);
    bios_printf("cd at end: %d\n", bios_read(fd, buf, 100));
    bios_printf("cd write: %d error %d\n", bios_write(fd, "x", 1), (int)bios__get_error(fd));
    bios_printf("cd close: %d %d\n", bios_close(fd) == fd, bios_close(fd));
    bios_printf("cd missing: %d errno %d\n", bios_open("cdrom:\\NOPE.TXT;1", BIOS_O_RDONLY), errno_now());
    /* Upper-case device, no backslash, lower-case name and no version number: the same file has to
       be found. */
    fd = bios_open("CDROM:text.txt", BIOS_O_RDONLY);
    bios_printf("cd name forms: %d\n", fd >= 2);
    bios_close(fd);
    bios_printf("no device: %d errno %d\n", bios_open("zip:FILE", BIOS_O_RDONLY), errno_now());
}

static void card_files(void)
{
    /* Wipes the card, so the file counts and listings below start from an empty directory. */
    bios_printf("format: %d\n", bios_format("bu00:"));
    int fd = bios_open("bu00:BATEST-00001A", BIOS_O_CREAT | BIOS_O_BLOCKS(2));
    bios_printf("create: %d\n", fd >= 2);
    /* The values repeat only every 256 bytes, so neighbouring 128-byte sectors differ: byte 0 is
       0, byte 128 is 896 mod 256 = 128. */
    for (int i = 0; i < 384; ++i) buf[i] = (char)(i * 7);
    /* 100 is not a whole number of 128-byte sectors; the 384 of the next write is exactly three. */
    bios_printf("write odd size: %d\n", bios_write(fd, buf, 100));
    bios_printf("write: %d\n", bios_write(fd, buf, 384));
    bios_close(fd);
    bios_printf("create again: %d errno %d\n", bios_open("bu00:BATEST-00001A", BIOS_O_CREAT | BIOS_O_BLOCKS(1)),
                errno_now());
    /* This second file is never erased, so it is there for the wildcard searches and the final
       count. */
    fd = bios_open("bu00:BATEST-00001B", BIOS_O_CREAT | BIOS_O_BLOCKS(1));
    bios_close(fd);
    fd = bios_open("bu00:BATEST-00001A", BIOS_O_RDONLY);
    /* Cleared so that the comparison cannot succeed on the bytes left over from the write. */
    for (int i = 0; i < 384; ++i) buf[i] = 0;
    bios_printf("seek: %d\n", bios_lseek(fd, 128, 0));
    int n = bios_read(fd, buf, 256);
    int same = 1;
    /* buf[i] holds file byte i + 128 because of the seek. A single mismatch turns same to 0, and
       it stays 0. */
    for (int i = 0; i < 256; ++i) same &= buf[i] == (char)((i + 128) * 7);
    bios_printf("read back: %d %d\n", n, same);
    bios_close(fd);
    struct BiosDirEntry e;
    /* d only tells when the list ends; the details are read from e, which also carries the search
       forward. */
    for (struct BiosDirEntry *d = bios_firstfile("bu00:BATEST*", &e); d; d = bios_nextfile(&e))
        bios_printf("file: %s %u\n", e.name, e.size);
    bios_printf("pattern: %d\n", bios_firstfile("bu00:BATEST-00001?", &e) != 0);
    bios_printf("erase: %d %d\n", bios_erase("bu00:BATEST-00001A"), bios_erase("bu00:BATEST-00001A"));
    bios_printf("after erase: %d errno %d\n", bios_open("bu00:BATEST-00001A", BIOS_O_RDONLY), errno_now());
    int files = 0;
    for (struct BiosDirEntry *d = bios_firstfile("bu00:*", &e); d; d = bios_nextfile(&e)) ++files;
    bios_printf("files left: %d\n", files);
    bios_printf("no card: %d errno %d\n", bios_open("bu10:BATEST-00001B", BIOS_O_RDONLY), errno_now());
}

static void card_sectors(void)
{
    /* Interrupts stay off until all three events are open and enabled. */
    bios_EnterCriticalSection();
    /* Opened in mark mode without a handler, so the events are polled with TestEvent. The SW pair
       goes with the info and load calls, the HW one with sector reads and writes. */
    unsigned sw_ok = bios_OpenEvent(BIOS_EV_CARD_SW, BIOS_SPEC_IOE, BIOS_MODE_MARK, 0);
    unsigned sw_timeout = bios_OpenEvent(BIOS_EV_CARD_SW, BIOS_SPEC_TIMEOUT, BIOS_MODE_MARK, 0);
    unsigned hw_ok = bios_OpenEvent(BIOS_EV_CARD_HW, BIOS_SPEC_IOE, BIOS_MODE_MARK, 0);
    bios_EnableEvent(sw_ok);
    bios_EnableEvent(sw_timeout);
    bios_EnableEvent(hw_ok);
    bios_ExitCriticalSection();
    bios_printf("card init: %d %d %d %d\n", bios_InitCARD(1), bios_StartCARD(), bios__bu_init(), bios__card_auto(0));
    bios_printf("card info: %d %d %d\n", bios__card_info(0x00), bios_TestEvent(sw_ok), bios_TestEvent(sw_timeout));
    bios_printf("card info port 2: %d %d %d\n", bios__card_info(0x10), bios_TestEvent(sw_ok), bios_TestEvent(sw_timeout));
    bios_printf("card load: %d %d chan %02X\n", bios__card_load(0x00), bios_TestEvent(sw_ok), bios__card_chan());
    bios_printf("card read: %d %d %c%c\n", bios__card_read(0x00, 0, sector), bios_TestEvent(hw_ok), sector[0], sector[1]);
    /* Falls from 255 to 128, replacing what was just read from sector 0. */
    for (int i = 0; i < 128; ++i) sector[i] = (unsigned char)(255 - i);
    /* A raw sector write goes round the file system. At 64 sectors a block, sector 1000 lies in
       block 15, away from the directory in block 0. */
    bios_printf("card write: %d %d\n", bios__card_write(0x00, 1000, sector), bios_TestEvent(hw_ok));
    bios__card_read(0x00, 1000, back);
    int same = 1;
    for (int i = 0; i < 128; ++i) same &= back[i] == sector[i];
    bios_printf("card read back: %d %d\n", same, bios_TestEvent(hw_ok));
    /* A card has 1024 sectors numbered from 0, so this is the first number past the end. */
    bios_printf("card bad sector: %d\n", bios__card_read(0x00, 1024, back));
    bios_printf("card stop: %d %d\n", bios_StopCARD(), bios__new_card());
    bios_CloseEvent(sw_ok);
    bios_CloseEvent(sw_timeout);
    bios_CloseEvent(hw_ok);
}

static void pads_and_timers(void)
{
    bios_printf("init pad: %d\n", bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2));
    bios_printf("start pad: %d\n", bios_StartPAD());
    unsigned ev = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(ev);
    /* The first wait may end on a VBlank that was almost due; the second adds a whole frame,
       giving the pad buffers time to be filled. */
    bios_WaitEvent(ev);
    bios_WaitEvent(ev);
    bios_printf("pad 1: %02X %02X %02X %02X\n", pad1[0], pad1[1], pad1[2], pad1[3]);
    bios_printf("pad 2: %02X\n", pad2[0]);
    bios_printf("stop pad: %d\n", bios_StopPAD());
    bios_CloseEvent(ev);

    bios_printf("init timer: %d %d\n", bios_init_timer(1, 0x1000, 0), bios_init_timer(7, 0, 0));
    unsigned t0 = bios_get_timer(1);
    /* The volatile counter keeps the compiler from dropping the empty loop, which gives the root
       counter time to move. */
    for (volatile int i = 0; i < 200; ++i) {
    }
    unsigned t1 = bios_get_timer(1);
    /* Tests for a difference and not for a larger value, so a counter that wrapped in between
       still passes. */
    bios_printf("timer runs: %d\n", t1 != t0);
    bios_printf("restart timer: %d\n", bios_restart_timer(1));
    bios_printf("timer irq bad: %d %d\n", bios_enable_timer_irq(9), bios_disable_timer_irq(9));
}

static void programs(void)
{
    struct BiosExec hdr;
    bios_printf("load test: %08X\n", bios_LoadTest("cdrom:\\CHILD.EXE;1", &hdr));
    bios_printf("load: %d %08X\n", bios_Load("cdrom:\\CHILD.EXE;1", &hdr), hdr.t_addr);
    /* Set only after the loads, because they fill hdr in; LoadExec below gets the same stack
       address and size as arguments. */
    hdr.s_addr = 0x801F0000u;
    hdr.s_size = 0;
    /* The child's code was just written as data, and the instruction cache may still hold old
       contents of those addresses. */
    bios_FlushCache();
    bios_printf("exec: %d\n", bios_Exec(&hdr, 1, 0));
    /* Enters the same image again without loading it afresh, with an argument count of 2 in place
       of 1. */
    bios_printf("exec again: %d\n", bios_Exec(&hdr, 2, 0));
    bios_printf("load exec: %d\n", bios_LoadExec("cdrom:\\CHILD.EXE;1", 0x801F0000u, 0));
    bios_printf("load missing: %d\n", bios_Load("cdrom:\\NOPE.EXE;1", &hdr));
    /* The file exists but is no executable, which sets this case apart from the missing one above. */
    bios_printf("load not exe: %d\n", bios_Load("cdrom:\\TEXT.TXT;1", &hdr));
}

/* The B0 numbers that name the same file functions as A0 (0x32-0x3F). */
static void b0_file_aliases(void)
{
    int fd = (int)bios_call_b0(0x32, (unsigned)"cdrom:\\TEXT.TXT;1", BIOS_O_RDONLY, 0);
    bios_printf("b0 open: %d\n", fd >= 2);
    bios_printf("b0 lseek: %u\n", bios_call_b0(0x33, (unsigned)fd, 26, 0));
    int n = (int)bios_call_b0(0x34, (unsigned)fd, (unsigned)buf, 3);
    /* A failed read gives a negative n; index 0 is used then, and an empty string is printed. */
    buf[n > 0 ? n : 0] = 0;
    bios_printf("b0 read: %d [%s]\n", n, buf);
    bios_printf("b0 close: %d\n", (int)bios_call_b0(0x36, (unsigned)fd, 0, 0) == fd);
    bios_printf("b0 isatty: %u getc: %d\n", bios_call_b0(0x39, 1, 0, 0), (int)bios_call_b0(0x3A, 0, 0, 0));
    /* The numbers 0x35, 0x3B, 0x3D and 0x3F all write to the console here; the last three together
       spell "b0 puts". */
    bios_call_b0(0x35, 1, (unsigned)"b0 write\n", 9);
    bios_call_b0(0x3B, 'b', 1, 0);
    bios_call_b0(0x3D, '0', 0, 0);
    bios_call_b0(0x3F, (unsigned)" puts", 0, 0);
    bios_printf("a0 70: %u\n", bios_call_a0(0x70, 0, 0, 0));
}

int main(void)
{
    /* The card's files are tested before its raw sectors, since card_sectors ends by stopping the
       card driver. */
    console();
    b0_file_aliases();
    cdrom();
    card_files();
    card_sectors();
    pads_and_timers();
    programs();
    return 0;
}
