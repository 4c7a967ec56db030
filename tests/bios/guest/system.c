/* The kernel functions titles reach less often: number conversions (todigit, atob, atof, strtod),
 * lsearch, ioctl and console input, the GPU helpers (VRAM written by the CPU and by DMA and read
 * back, a linked list, the status word), the drive functions (CdGetLbn, CdReadSector, the
 * asynchronous ones), PAD_init2/PAD_dr, the kernel's own memory, the interrupt defaults
 * (SetIrqAutoAck), the call-table upkeep, memory-card rename and undelete, cd, and the entries
 * that answer 0. Results are printed one per line for the host test to compare. */
#include "bios_api.h"

#define I_STAT (*(volatile unsigned *)0xBF801070)
#define I_MASK (*(volatile unsigned *)0xBF801074)
/* GP0 and GPUREAD share one address: a write sends a command or data word, a read fetches data
   coming back from the GPU. */
#define GP0 (*(volatile unsigned *)0xBF801810)
#define GPUREAD (*(volatile unsigned *)0xBF801810)
#define DPCR (*(volatile unsigned *)0xBF8010F0)
#define DICR (*(volatile unsigned *)0xBF8010F4)
#define D6_MADR (*(volatile unsigned *)0xBF8010E0)
#define D6_BCR (*(volatile unsigned *)0xBF8010E4)
#define D6_CHCR (*(volatile unsigned *)0xBF8010E8)

typedef unsigned long long u64;
/* These wrappers pass three register arguments, pointers included, as unsigned words. Functions
   with more arguments or a 64-bit result go through the stubs below. */
#define A0(n, a, b, c) bios_call_a0(n, (unsigned)(a), (unsigned)(b), (unsigned)(c))
#define B0(n, a, b, c) bios_call_b0(n, (unsigned)(a), (unsigned)(b), (unsigned)(c))
#define C0(n, a, b, c) bios_call_c0(n, (unsigned)(a), (unsigned)(b), (unsigned)(c))

/* A0 0B and 32 answer a double in v0 (low word) and v1 (high word). */
u64 bios_atof(const char *s);
u64 bios_strtod(const char *s, char **end);
/* Each stub puts the table vector in $t2 and the function number in $t1, then jumps without
   touching $ra, the argument registers or the stack. The kernel function therefore sees the
   caller's arguments, a fifth one on the stack included, and returns straight to the caller. The
   load of $t1 sits in the jump's delay slot, so noreorder must stay or the assembler may rearrange
   it. */
__asm__(".set push\n.set noreorder\n"
        ".globl bios_atof\nbios_atof: li $t2, 0xA0\njr $t2\nli $t1, 0x0B\n"
        ".globl bios_strtod\nbios_strtod: li $t2, 0xA0\njr $t2\nli $t1, 0x32\n"
        ".globl bios_lsearch\nbios_lsearch: li $t2, 0xA0\njr $t2\nli $t1, 0x35\n"
        ".globl bios_GPU_dw\nbios_GPU_dw: li $t2, 0xA0\njr $t2\nli $t1, 0x46\n"
        ".globl bios_gpu_send_dma\nbios_gpu_send_dma: li $t2, 0xA0\njr $t2\nli $t1, 0x47\n"
        ".globl bios_dev_card_rename\nbios_dev_card_rename: li $t2, 0xA0\njr $t2\nli $t1, 0x6E\n"
        ".set pop\n");
void *bios_lsearch(const void *key, void *base, unsigned count, unsigned width, int (*cmp)(const void *, const void *));
int bios_dev_card_rename(unsigned *fcb1, const char *from, unsigned *fcb2, const char *to);
int bios_GPU_dw(unsigned x, unsigned y, unsigned w, unsigned h, const unsigned *src);
int bios_gpu_send_dma(unsigned x, unsigned y, unsigned w, unsigned h, const unsigned *src);

/* Printing the raw bits, high word first, lets the host compare exactly, without rounding by a
   decimal conversion: 1.5 is 3FF8000000000000. */
static void print_double(const char *label, u64 bits)
{
    bios_printf("%s %08X%08X\n", label, (unsigned)(bits >> 32), (unsigned)bits);
}

static int cmp_int(const void *a, const void *b)
{
    return *(const int *)a - *(const int *)b;
}

static void numbers(void)
{
    bios_printf("todigit: %d %d %d %d %d\n", A0(0x0A, '7', 0, 0), A0(0x0A, 'b', 0, 0), A0(0x0A, 'Z', 0, 0),
                A0(0x0A, '#', 0, 0), A0(0x0A, ' ', 0, 0));
    int v = 0;
    const char *s = "  -123abc";
    /* The function stores the value through &v and answers where it stopped: "  -123" is six
       characters, so the offset is 6 and v is -123. */
    char *end = (char *)A0(0x12, s, &v, 0);
    bios_printf("atob: %d %d\n", v, (int)(end - s));
    /* The list includes values outside the normal range of a double: 1e-310 is below the smallest
       normal number, 1e400 above the largest, and -0 differs from 0 only in its sign bit. */
    static const char *const texts[] = {"1.5", "-0.25", "3.14159", "1e10", "2.5e-3", "123456789", "6.02214076e23",
                                        "1e-310", "1e400", "0", "-0"};
    for (unsigned i = 0; i < sizeof texts / sizeof texts[0]; ++i) print_double(texts[i], bios_atof(texts[i]));
    /* The number ends before xyz, at offset 8, and its value 700 has the bits 4085E00000000000. */
    const char *t = "  +7.0e2xyz";
    u64 d = bios_strtod(t, &end);
    bios_printf("strtod: %08X%08X %d\n", (unsigned)(d >> 32), (unsigned)d, (int)(end - t));
    d = bios_strtod("abc", &end);
    /* A null end prints -1 and is tested before the dereference; 1 means end points at the first
       letter, the usual C answer when nothing was converted. */
    bios_printf("strtod none: %08X%08X %d\n", (unsigned)(d >> 32), (unsigned)d, end == 0 ? -1 : (int)(*end == 'a'));
    int table[5] = {4, 8, 15, 16, 23}, key = 15, missing = 5;
    bios_printf("lsearch: %d %d\n", (int)((int *)bios_lsearch(&key, table, 5, 4, cmp_int) - table),
                bios_lsearch(&missing, table, 5, 4, cmp_int) == 0);
}

static void console(void)
{
    int nblock = A0(0x05, 1, ('f' << 8) | 1, 0), scan = B0(0x37, 0, ('f' << 8) | 2, 0);
    int other = A0(0x05, 1, 0x1234, 0);
    /* errno is saved here because the printf below makes another call, with handle 9, among its
       arguments, and that could change it. */
    unsigned err = bios__get_errno();
    bios_printf("ioctl: %d %d %d errno %u bad %d\n", nblock, scan, other, err, A0(0x05, 9, 0, 0));
    /* The preset text shows what the input call does to the buffer. printf gets only the pointer,
       so it reads the contents after that call has run. */
    char line[8] = "xyz";
    bios_printf("input: %d %d [%s]\n", A0(0x3B, 0, 0, 0), A0(0x3D, line, 0, 0) == 0, line);
    bios_printf("testdevice: %d %d %d %d\n", B0(0x59, "cdrom", 0, 0), B0(0x59, "bu10:", 0, 0), B0(0x59, "tty", 0, 0),
                B0(0x59, "disk", 0, 0));
}

/* Reads a rectangle of VRAM back through GPUREAD. */
static void vram_read(unsigned x, unsigned y, unsigned w, unsigned h, unsigned *dst)
{
    /* Calls the GPU sync function first, so that earlier drawing or DMA is finished before the
       command words go directly to the port. */
    A0(0x4E, 0, 0, 0);
    GP0 = 0xC0000000u;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
    /* A word carries two 16-bit pixels, rounded up for an odd count: 16 x 7 is 112 pixels, so dst
       needs 56 words. */
    for (unsigned i = 0; i < (w * h + 1) / 2; ++i) dst[i] = GPUREAD;
}

/* n counts words, not bytes: a 2048-byte sector is compared with 512, a 128-byte card block with
   32. */
static int same(const unsigned *a, const unsigned *b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

static int all(const unsigned *a, unsigned n, unsigned v)
{
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != v) return 0;
    return 1;
}

/* Both arrays must hold the largest transfer, 56 words. back is reused by each vram_read, so a
   result has to be compared before the next read. */
static unsigned pixels[64], back[64];
static unsigned list[4];

static void gpu(void)
{
    /* Both pixels of a word get i * 0x123, a different value for each i; the largest, 63 * 291 =
       18333, leaves bit 15 clear. */
    for (unsigned i = 0; i < 64; ++i) pixels[i] = (i * 0x01230123u) & 0x7FFF7FFFu;
    bios_printf("gpu status ready: %d\n", (A0(0x4D, 0, 0, 0) >> 26) & 1);
    /* 4 x 2 pixels by the CPU; 16 x 7 (56 words: three 16-word blocks and 8 words) by DMA. */
    int cpu = bios_GPU_dw(512, 0, 4, 2, pixels);
    int dma = bios_gpu_send_dma(512, 8, 16, 7, pixels);
    vram_read(512, 0, 4, 2, back);
    int cpu_ok = same(back, pixels, 4);
    vram_read(512, 8, 16, 7, back);
    bios_printf("vram writes: %d %d read back %d %d\n", cpu, dma, cpu_ok, same(back, pixels, 56));
    /* Fill rectangles: red by GPU_cwp, green by a one-packet linked list (end mark 0xFFFFFF). */
    static const unsigned red[3] = {0x020000F8u, 0x00000210u, 0x00020010u};
    bios_printf("cwp: %d\n", A0(0x4A, red, 3, 0));
    vram_read(528, 0, 16, 2, back);
    /* The fill is 16 x 2 pixels, or 16 words. Red 0xF8 keeps its top five bits, 0x1F, in the low
       bits of a pixel, and two pixels make 0x001F001F. */
    int red_ok = all(back, 16, 0x001F001Fu);
    /* The top byte counts the packet's words after this header, here 3. Green 0xF8 becomes 0x1F
       shifted left by 5, so the read-back expects 0x03E0 in each pixel. */
    list[0] = 0x03FFFFFFu;
    list[1] = 0x0200F800u;
    list[2] = 0x00000220u;
    list[3] = 0x00020010u;
    bios_printf("linked list: %d\n", A0(0x4B, list, 0, 0));
    vram_read(544, 0, 16, 2, back);
    bios_printf("fills: %d %d\n", red_ok, all(back, 16, 0x03E003E0u));
    /* The mask and display settings are each switched on, sampled from the status word and
       switched back, so neither stays in force after this test. */
    A0(0x49, 0xE6000001u, 0, 0);
    unsigned masked = (A0(0x4D, 0, 0, 0) >> 11) & 1;
    A0(0x49, 0xE6000000u, 0, 0);
    A0(0x48, 0x03000001u, 0, 0);
    unsigned off = (A0(0x4D, 0, 0, 0) >> 23) & 1;
    A0(0x48, 0x03000000u, 0, 0);
    bios_printf("cw mask %u then %u, gp1 display off %u then %u, abort %d sync %d\n", masked,
                (A0(0x4D, 0, 0, 0) >> 11) & 1, off, (A0(0x4D, 0, 0, 0) >> 23) & 1, A0(0x4C, 0, 0, 0),
                A0(0x4E, 0, 0, 0));
}

static unsigned char sector[2048], sector2[2048];

static void drive(void)
{
    /* The sector number itself depends on how the disc was built, so only the comparison with 16
       is printed; the number is then reused for the reads below. */
    int lba = A0(0xA4, "\\SYSTEM.CNF;1", 0, 0);
    bios_printf("lbn: %d missing %d\n", lba > 16, A0(0xA4, "cdrom:\\NONE.TXT;1", 0, 0));
    int n = A0(0xA5, 1, lba, sector);
    bios_printf("read sector: %d %c%c%c%c\n", n, sector[0], sector[1], sector[2], sector[3]);
    /* Disc time counts 75 sectors a second and starts 150 sectors, two seconds, before sector 0.
       The three bytes are minute, second and frame in BCD: sector 100 gives 250, which is 0
       minutes, 3 seconds, 25 frames, stored as 00 03 25 in hex. */
    unsigned msf = lba + 150;
    unsigned char loc[3] = {(unsigned char)((msf / 4500 / 10) << 4 | msf / 4500 % 10),
                            (unsigned char)((msf / 75 % 60 / 10) << 4 | msf / 75 % 60 % 10),
                            (unsigned char)((msf % 75 / 10) << 4 | msf % 75 % 10)};
    /* The preset value lets the last printed figure tell whether the status call has stored
       something else. */
    unsigned char status = 0xEE;
    /* The declarators run in order, so the seek target and the mode are set before the read, which
       must bring the same sector as the one read above. */
    int seek = A0(0x78, loc, 0, 0), st = A0(0x7C, &status, 0, 0), mode = A0(0x81, 0x80, 0, 0);
    int rd = A0(0x7E, 1, sector2, 0x80);
    bios_printf("async: %d %d %d %d same %d status %d\n", seek, st, mode, rd,
                same((unsigned *)sector, (unsigned *)sector2, 512), status != 0xEE);
    bios_printf("cd: %d %d\n", B0(0x40, "cdrom:\\", 0, 0), B0(0x40, "cdrom:\\NOPE", 0, 0));
}

static void card(void)
{
    /* Formatting first gives the steps below an empty card. They depend on each other: the file is
       created, renamed, erased and undeleted, and the last undelete in the printf meets a file
       that is already back. */
    bios_format("bu00:");
    int fd = bios_open("bu00:OLD", BIOS_O_CREAT | BIOS_O_BLOCKS(1));
    bios_close(fd);
    int ren = B0(0x44, "bu00:OLD", "bu00:NEW", 0);
    int old_fd = bios_open("bu00:OLD", BIOS_O_RDONLY);
    fd = bios_open("bu00:NEW", BIOS_O_RDONLY);
    bios_close(fd);
    bios_printf("rename: %d old %d new %d\n", ren, old_fd, fd >= 0);
    int er = bios_erase("bu00:NEW");
    int un = B0(0x46, "bu00:NEW", 0, 0);
    fd = bios_open("bu00:NEW", BIOS_O_RDONLY);
    bios_close(fd);
    bios_printf("undelete: %d %d open %d again %d\n", er, un, fd >= 0, B0(0x46, "bu00:NEW", 0, 0));
    bios_printf("card status: %d %d\n", B0(0x5C, 0, 0, 0), B0(0x5D, 0, 0, 0));
}

/* The device functions on file control blocks of the console's layout (11 words: status, port,
 * transfer address and length, position, flags, error, driver, size, first sector, index). */
static unsigned fcb[11], fcb2[11];
static unsigned char card_out[128], card_in[128];

static void devices(void)
{
    /* The length is the eight characters of the text, newline included, without its terminator. */
    fcb[2] = (unsigned)"dev tty\n";
    fcb[3] = 8;
    bios_printf("tty in_out: %d\n", A0(0x5D, fcb, 2, 0));
    /* The two reads fill six bytes in sequence, and the zeros left after them end the string for
       printf. */
    char buf[8] = {0};
    int o = A0(0x5F, fcb, "\\SYSTEM.CNF;1", 1);
    int n1 = A0(0x60, fcb, buf, 4), n2 = A0(0x60, fcb, buf + 4, 2);
    /* The position is copied before the printf, because closing the file is one of that call's
       arguments. */
    unsigned pos = fcb[4];
    bios_printf("dev cd: %d %d %d [%s] pos %u size %d lba %d close %d\n", o, n1, n2, buf, pos, fcb[8] > 0, fcb[9] > 16,
                A0(0x61, fcb, 0, 0));
    /* Multiplying by 7 and keeping the low byte gives 128 different values, for example 37 * 7 =
       259 is stored as 3, so a shifted or repeated byte would show. */
    for (int i = 0; i < 128; ++i) card_out[i] = (unsigned char)(i * 7);
    fcb[1] = fcb2[1] = 0;
    int fmt = A0(0x6D, fcb, 0, 0);
    int op = A0(0x65, fcb, "DEV", BIOS_O_CREAT | BIOS_O_BLOCKS(1) | BIOS_O_WRONLY);
    int wr = A0(0x67, fcb, card_out, 128);
    /* Closing and opening again makes the read start at the beginning of the file rather than
       after the block just written. */
    A0(0x68, fcb, 0, 0);
    A0(0x65, fcb, "DEV", BIOS_O_RDONLY);
    int rd = A0(0x66, fcb, card_in, 128);
    A0(0x68, fcb, 0, 0);
    int ren = bios_dev_card_rename(fcb, "DEV", fcb2, "DEV2");
    /* Erase runs before undelete, so DEV2 should exist again when the pattern search below looks
       for it. */
    int er = A0(0x6B, fcb, "DEV2", 0), un = A0(0x6C, fcb, "DEV2", 0);
    struct BiosDirEntry e;
    struct BiosDirEntry *found = (struct BiosDirEntry *)A0(0x69, fcb, "DEV*", &e);
    bios_printf("dev card: format %d open %d write %d read %d same %d rename %d erase %d undelete %d first %s\n", fmt, op,
                wr, rd, same((unsigned *)card_out, (unsigned *)card_in, 32), ren, er, un, found ? found->name : "none");
}

static volatile int putchar_calls;
/* Only counts the call and prints nothing, so the x sent below does not appear in the output. */
static int my_putchar(int c)
{
    ++putchar_calls;
    return c;
}

static unsigned kernel_buf[64];
static unsigned ot[4];

static void kernel(void)
{
    void *a = (void *)B0(0x00, 100, 0, 0), *b;
    B0(0x01, a, 0, 0);
    /* The first block has been freed and this request is smaller, so the same address is expected
       again. */
    b = (void *)B0(0x00, 40, 0, 0);
    bios_printf("kernel memory: %d %d\n", a != 0 && (unsigned)a < 0x8000D000u, a == b);
    /* From here the kernel allocates from kernel_buf, 256 bytes, which is why the request for 1000
       cannot be met. */
    int init = C0(0x08, kernel_buf, sizeof kernel_buf, 0);
    /* One unsigned comparison checks both ends: an address below kernel_buf wraps to a huge
       difference and fails as well. */
    unsigned inside = (unsigned)B0(0x00, 64, 0, 0) - (unsigned)kernel_buf < sizeof kernel_buf;
    bios_printf("sys init memory: %d %d %d\n", init, inside, B0(0x00, 1000, 0, 0));

    /* The default entry acknowledges the DMA line once SetIrqAutoAck says so. */
    bios_EnterCriticalSection();
    unsigned dma = bios_OpenEvent(0xF0000004u, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(dma);
    int old = bios_SetIrqAutoAck(3, 1);
    /* Writing 0 to a bit of I_STAT acknowledges that line and writing 1 leaves it alone, so only a
       stale DMA interrupt is dropped before the mask lets it through. */
    I_STAT = ~8u;
    I_MASK = 8u;
    bios_ExitCriticalSection();
    DPCR = DPCR | 0x08000000u;
    DICR = 0x00800000u | (1u << 22);
    /* The clearing transfer runs downwards, so it starts at the last entry, and the count of 4
       must match the array. The write to D6_CHCR starts it and therefore comes last. */
    D6_MADR = (unsigned)&ot[3];
    D6_BCR = 4;
    D6_CHCR = 0x11000002u;
    int got = bios_WaitEvent(dma);
    /* The program has not acknowledged the line since the transfer began, so a 0 here means that
       the kernel did. */
    bios_printf("auto ack: old %d event %d line %u\n", old, got, I_STAT & 8u);
    DICR = 1u << 30;
    I_MASK = 0;
    /* The call answers the previous setting, so this puts the default back and also shows that the
       1 set above was kept. */
    bios_printf("auto ack off: %d\n", bios_SetIrqAutoAck(3, 0));
    bios_CloseEvent(dma);

    void **b0 = bios_GetB0Table();
    void *keep = b0[0x3D];
    /* Replaces one B0 entry, then has C0 1C carry it over to the A0 table, where function 3C
       should now reach my_putchar. The old entry is restored and carried over again before the
       next line is printed; otherwise A0 3C would keep the replacement. */
    b0[0x3D] = (void *)my_putchar;
    C0(0x1C, 0, 0, 0);
    A0(0x3C, 'x', 0, 0);
    b0[0x3D] = keep;
    C0(0x1C, 0, 0, 0);
    bios_printf("adjust a0 table: %d\n", putchar_calls);

    static unsigned circ[3 + 1] = {0, 0, 4, 0};
    /* Function 0x18 takes the character first and 0x15 the buffer first. The declarators run in
       order, so d arrives when a, b and c are already in the 4-byte buffer, and its answer is
       printed as a number. */
    int p1 = C0(0x18, 'a', circ, 0), p2 = C0(0x18, 'b', circ, 0), p3 = C0(0x15, circ, 'c', 0), p4 = C0(0x18, 'd', circ, 0);
    int g1 = C0(0x17, circ, 0, 0);
    bios_printf("circ: %c%c%c %d %c scan %d\n", p1, p2, p3, p4, g1, C0(0x16, 0, 0, 0));
    C0(0x1A, 5, 0, 0);
    bios_printf("card find mode: %d\n", C0(0x1D, 0, 0, 0));
    bios_printf("system info: %s sys sp %08X krom %d\n", (const char *)A0(0xB4, 2, 0, 0), A0(0x52, 0, 0, 0),
                B0(0x51, 0x8140, 0, 0));
    bios_printf("zero: %d %d %d\n", A0(0x57, 0, 0, 0), A0(0x8F, 0, 0, 0), C0(0x0E, 0, 0, 0));
    bios_printf("set mem: %d %d\n", A0(0x9F, 2, 0, 0), A0(0x9F, 4, 0, 0));
    bios_printf("exception handler: %d\n", ((void **)bios_GetC0Table())[6] != 0);
    C0(0x07, 0, 0, 0);
}

int main(void)
{
    /* kernel must stay last: it gives the kernel a new memory area and nothing here puts the
       former one back. */
    numbers();
    console();
    gpu();
    drive();
    card();
    devices();
    kernel();
    return 0;
}
