/* The device table, the disc's directories and whole sectors, as titles use them: a RAM device
 * of the program's own added with AddDrv and reached through open, write (its in_out), lseek,
 * read, ioctl and close, the table listed and filled, the device removed with DelDrv while a
 * file of it is open; the built-in "cdrom" device removed and added back; the disc's directories
 * listed through firstfile/nextfile on "cdrom:" and through dev_cd_firstfile/dev_cd_nextfile;
 * and whole 2340-byte sectors read through CdAsyncReadSector. Results are printed one per line
 * for the host test to compare. */
#include "bios_api.h"

/* Casts each of the three arguments to unsigned, so pointers and integers travel through the same
   kind of call; a kernel function that takes fewer gets zeros for the rest. */
#define A0(n, a, b, c) bios_call_a0(n, (unsigned)(a), (unsigned)(b), (unsigned)(c))
#define B0(n, a, b, c) bios_call_b0(n, (unsigned)(a), (unsigned)(b), (unsigned)(c))

/* The file control block and device control block of the console's layout. */
struct Fcb {
    /* The kernel and the callbacks below share this block by offset, so the order and width of the
       fields must stay as they are. */
    unsigned status, disk, addr, length, pos, dev_flags, error;
    struct Dcb *dcb;
    unsigned size, lba, index;
};

struct Dcb {
    const char *name;
    unsigned flags, sector_size;
    const char *desc;
    int (*init)(void);
    int (*open)(struct Fcb *f, const char *path, unsigned mode);
    int (*in_out)(struct Fcb *f, unsigned cmd);
    int (*close)(struct Fcb *f);
    int (*ioctl)(struct Fcb *f, unsigned cmd, unsigned arg);
    int (*read)(struct Fcb *f, void *dst, unsigned n);
    int (*write)(struct Fcb *f, const void *src, unsigned n);
    /* Index 7 is the slot through which ram_remove is reached; the initialiser of ram counts on
       that position. */
    void *more[9]; /* erase ... testdevice: none */
};

/* The RAM device: one file, "DATA", of 16 bytes. */
static char store[17] = "0123456789ABCDEF";
/* Volatile because the callbacks change these counts during kernel calls, while own_device reads
   them. */
static volatile int inits, closes, removes;
static unsigned seen_disk, read_addr_ok;

/* Equal only if both strings end together: for "DATA" against "DATAX" the loop stops at the end of
   the first, and the terminator differs from X, giving 0. */
static int same_text(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static int ram_init(void)
{
    ++inits;
    return 0;
}

static int ram_open(struct Fcb *f, const char *path, unsigned mode)
{
    (void)mode;
    seen_disk = f->disk;
    if (!same_text(path, "DATA")) {
        /* The reason for the failure goes into the block before -1 is returned; own_device then
           asks for it through B0 0x54. */
        f->error = 13;
        return -1;
    }
    /* Reading and writing clamp to size - pos, so both fields have to be set before the first
       transfer. */
    f->size = 16;
    f->pos = 0;
    return 0;
}

static int ram_read(struct Fcb *f, void *dst, unsigned n)
{
    /* Compares the block with the request as it arrived, so this has to come before n is cut down. */
    read_addr_ok = f->addr == (unsigned)dst && f->length == n;
    /* Cuts the request to what is left. With pos 3 and 20 bytes asked, 13 are copied and pos ends
       at 16. The subtraction is unsigned, so pos must not exceed size. */
    if (n > f->size - f->pos) n = f->size - f->pos;
    for (unsigned i = 0; i < n; ++i) ((char *)dst)[i] = store[f->pos + i];
    f->pos += n;
    return (int)n;
}

/* Writes arrive through in_out (command 2) with the transfer address and length in the block. */
static int ram_in_out(struct Fcb *f, unsigned cmd)
{
    if (cmd != 2) return -1;
    unsigned n = f->length;
    /* Keeps a write within the 16 data bytes, so the seventeenth byte of store stays the
       terminator. */
    if (n > f->size - f->pos) n = f->size - f->pos;
    for (unsigned i = 0; i < n; ++i) store[f->pos + i] = ((const char *)f->addr)[i];
    f->pos += n;
    return (int)n;
}

static int ram_close(struct Fcb *f)
{
    (void)f;
    ++closes;
    return 0;
}

static int ram_ioctl(struct Fcb *f, unsigned cmd, unsigned arg)
{
    (void)f;
    /* Adds the two so that the caller can tell both arrived: 5 and 7 give 12. */
    return (int)(cmd + arg);
}

static int ram_remove(void)
{
    ++removes;
    return 0;
}

/* The write slot is 0 while in_out and read are filled, so ram_in_out is the only callback here
   that changes store. */
static struct Dcb ram = {"ram", 0x14, 1, "RAM disk", ram_init, ram_open, ram_in_out, ram_close, ram_ioctl, ram_read, 0,
                         {0, 0, 0, 0, 0, 0, 0, (void *)ram_remove, 0}};

static void own_device(void)
{
    /* The same block is offered twice in a row, and inits then shows how often its init callback
       ran. */
    int add = B0(0x47, &ram, 0, 0), again = B0(0x47, &ram, 0, 0);
    bios_printf("add: %d again %d inits %d testdevice %d\n", add, again, inits, B0(0x59, "ram", 0, 0));
    int fd = bios_open("RAM1a:DATA", BIOS_O_RDWR);
    bios_printf("open: %d disk %X\n", fd >= 2, seen_disk);
    /* The write turns the store into "hello56789ABCDEF", so reading on from offset 3 yields
       "lo56789ABCDEF". The zeroed 24-byte buffer keeps the 13 bytes terminated. */
    int wr = bios_write(fd, "hello", 5), seek = bios_lseek(fd, 3, 0);
    char buf[24] = {0};
    int rd = bios_read(fd, buf, 20);
    bios_printf("write %d seek %d read %d [%s] transfer %d end %d ioctl %d\n", wr, seek, rd, buf, read_addr_ok,
                bios_lseek(fd, 0, 2), A0(0x05, fd, 5, 7));
    int missing = bios_open("ram:NONE", BIOS_O_RDONLY);
    bios_printf("open missing: %d errno %d\n", missing, B0(0x54, 0, 0, 0));
    B0(0x49, 0, 0, 0);

    static const char *const names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"};
    /* Static storage leaves every member but the name zero, which is enough as these devices are
       only added and removed, never opened. */
    static struct Dcb extra[10];
    int added = 0;
    for (int i = 0; i < 10; ++i) {
        extra[i].name = names[i];
        added += B0(0x47, &extra[i], 0, 0);
    }
    int removed = 0;
    /* Tries all ten names, whether or not the add succeeded, so that the two sums can be compared. */
    for (int i = 0; i < 10; ++i) removed += B0(0x48, names[i], 0, 0);
    bios_printf("table: added %d removed %d\n", added, removed);

    int del = B0(0x48, "ram", 0, 0);
    int after = bios_read(fd, buf, 4);
    /* Fetched straight after the failed read, before another file call can replace the error. */
    int err = B0(0x54, 0, 0, 0);
    bios_printf("delete: %d closes %d removes %d read %d errno %d\n", del, closes, removes, after, err);
    int gone = bios_open("ram:DATA", BIOS_O_RDONLY);
    bios_printf("gone: open %d errno %d testdevice %d delete again %d\n", gone, B0(0x54, 0, 0, 0), B0(0x59, "ram:", 0, 0),
                B0(0x48, "ram", 0, 0));
    bios_printf("back: %d inits %d\n", B0(0x47, &ram, 0, 0), inits);
    B0(0x48, "ram", 0, 0);

    int del_cd = B0(0x48, "cdrom", 0, 0);
    int no_cd = bios_open("cdrom:\\SYSTEM.CNF;1", BIOS_O_RDONLY);
    /* Kept in a variable because the calls that add the device back come before the line is
       printed. */
    int no_cd_err = B0(0x54, 0, 0, 0);
    int add_cd = A0(0x96, 0, 0, 0), add_again = A0(0x96, 0, 0, 0);
    fd = bios_open("cdrom:\\SYSTEM.CNF;1", BIOS_O_RDONLY);
    bios_printf("cdrom: delete %d open %d errno %d add %d again %d open %d\n", del_cd, no_cd, no_cd_err, add_cd, add_again,
                fd >= 2);
    bios_close(fd);
}

static void print_entry(const struct BiosDirEntry *e)
{
    bios_printf("  %s %X %u %u\n", e->name, e->attr, e->size, e->head);
}

/* Lists a pattern through firstfile/nextfile, each entry on a line of its own. */
static void list(const char *pattern)
{
    struct BiosDirEntry e;
    bios_printf("list %s\n", pattern);
    /* Both calls work on the same e, which carries the search from one step to the next; a null
       result ends the list. */
    for (struct BiosDirEntry *p = bios_firstfile(pattern, &e); p; p = (struct BiosDirEntry *)B0(0x43, &e, 0, 0))
        print_entry(p);
}

static void directories(void)
{
    /* The patterns cover a full listing, single-character wildcards, lower case, an exact name, a
       directory that is not there and a pattern without a match. */
    list("cdrom:\\*");
    list("cdrom:\\DIR\\???.DAT");
    list("cdrom:\\DIR\\t*");
    list("cdrom:\\DIR\\readme.txt");
    list("cdrom:\\NODIR\\*");
    list("cdrom:\\DIR\\NONE.*");

    struct BiosDirEntry e;
    int n = 0;
    char first[20] = {0}, last[20] = {0};
    for (struct BiosDirEntry *p = bios_firstfile("cdrom:\\MANY\\*", &e); p; p = (struct BiosDirEntry *)B0(0x43, &e, 0, 0)) {
        for (int i = 0; i < 20; ++i) {
            /* Only the first entry reaches first, while last is overwritten by every entry and so
               ends up holding the final one. */
            if (!n) first[i] = e.name[i];
            last[i] = e.name[i];
        }
        ++n;
    }
    bios_printf("many: %d first %s last %s after end %d\n", n, first, last, B0(0x43, &e, 0, 0));

    /* Eleven words, the size of struct Fcb with its 4-byte pointer. */
    static unsigned fcb[11];
    bios_printf("dev list\n");
    struct BiosDirEntry *p = (struct BiosDirEntry *)A0(0x62, fcb, "\\DIR\\*", &e);
    for (; p; p = (struct BiosDirEntry *)A0(0x63, fcb, &e, 0)) print_entry(p);
    /* The next pattern has no leading backslash, so it is looked up from this directory; the root
       is set again afterwards. */
    int cd = B0(0x40, "cdrom:\\DIR", 0, 0);
    p = (struct BiosDirEntry *)A0(0x62, fcb, "SUB\\*", &e);
    bios_printf("relative: cd %d", cd);
    for (; p; p = (struct BiosDirEntry *)A0(0x63, fcb, &e, 0)) bios_printf(" %s %u", p->name, p->size);
    bios_printf("\n");
    B0(0x40, "cdrom:\\", 0, 0);
}

/* Room for two whole sectors, 4680 bytes, and four guard bytes behind them. */
static unsigned char raw[2 * 2340 + 4];

static unsigned sum(const unsigned char *p, unsigned n)
{
    unsigned s = 0;
    for (unsigned i = 0; i < n; ++i) s += p[i];
    return s;
}

static void whole_sectors(void)
{
    /* The filler makes an overrun visible: the guard byte printed below stays EE unless the
       transfer runs past the second sector. */
    for (unsigned i = 0; i < sizeof raw; ++i) raw[i] = 0xEE;
    /* Minute, second and sector in BCD. Addresses start at two seconds, so 00:02:16 is 2 * 75 + 16
       - 150 = 16. */
    const unsigned char loc[3] = {0x00, 0x02, 0x16}; /* sector 16 */
    int seek = A0(0x78, loc, 0, 0), rd = A0(0x7E, 2, raw, 0xA0);
    /* The 4-byte header and 8-byte subheader put the user data at offset 12, so the volume
       descriptor's type is raw[12] and its "CD001" follows at 13 to 17. */
    bios_printf("whole: %d %d header %02X %02X %02X %02X data %02X %c%c%c%c%c next %02X %02X %02X guard %02X\n", seek, rd,
                raw[0], raw[1], raw[2], raw[3], raw[12], raw[13], raw[14], raw[15], raw[16], raw[17], raw[2340],
                raw[2341], raw[2342], raw[2 * 2340]);
    bios_printf("whole sums: %u %u\n", sum(raw, 2340), sum(raw + 2340, 2340));
    /* Sets 0x20 on its own and then reads with 0x80 alone; together they make the 0xA0 of the
       first read, so the line shows whether the earlier setting still counts. */
    int mode = A0(0x81, 0x20, 0, 0);
    rd = A0(0x7E, 1, raw, 0x80);
    bios_printf("kept mode: %d %d header %02X %02X %02X sum %u\n", mode, rd, raw[0], raw[1], raw[2], sum(raw, 2340));
    /* Clears that setting first, so the next read is summed over the 2048 data bytes of a sector. */
    A0(0x81, 0, 0, 0);
    rd = A0(0x7E, 1, raw, 0x80);
    bios_printf("data mode: %d sum %u\n", rd, sum(raw, 2048));
}

int main(void)
{
    /* Runs first and ends by adding the "cdrom" device back, which the listings in directories
       depend on. */
    own_device();
    directories();
    whole_sectors();
    return 0;
}
