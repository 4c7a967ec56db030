/* The built-in devices: the console "tty", the disc "cdrom" and the memory cards "bu" ("bu00:" in
 * the first port, "bu10:" in the second), as device control blocks whose functions are the device
 * functions of the A0 table (5B-6E), each working on a file control block (its own or one a title
 * passes).
 *
 * tty: in_out command 1 reads nothing (the console has no input here), 2 prints the block's
 * transfer bytes; ioctl answers FIOCNBLOCK and FIOCSCAN. cdrom: files read only, at any length and
 * position; names without a leading '\' start from the directory cd chose; the listing
 * (firstfile, nextfile) gives the disc's names as they stand, ";1" and all. bu: files read and
 * written in whole 128-byte sectors at sector positions, as the card moves them; opening with the
 * create flag makes the file, with the number of 8 KiB blocks in the flag's upper half.
 *
 * Opening answers 0 (-1 on failure), reading and writing the bytes moved (-1 on failure), closing
 * 0; chdir, erase, undelete, format and rename answer 1 when done and 0 when not. The error is in
 * the block. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

int k_card_load_dir(u32 port);
int k_card_find(const char *name);
int k_card_create(u32 port, const char *name, u32 blocks);
int k_card_erase(u32 port, const char *name);
int k_card_format(u32 port);
int k_card_undelete(u32 port, const char *name);
int k_card_rename(u32 port, const char *from, const char *to);
u32 k_card_file_size(int first);
int k_card_block(u32 port, u32 first, u32 n);
DirEntry *k_card_firstfile(u32 port, const char *pattern, DirEntry *out);
DirEntry *k_card_nextfile(DirEntry *out);

static int failed(Fcb *f, u32 err)
{
    f->error = err;
    return -1;
}

static int opened(Fcb *f, u32 mode)
{
    f->status = mode ? mode : F_READ;
    f->pos = 0;
    f->error = 0;
    return 0;
}

static int closed(Fcb *f)
{
    f->status = 0;
    return 0;
}

/* tty (A0 5B-5E) ------------------------------------------------------------------------------- */

int k_dev_tty_init(void)
{
    return 0;
}

int k_dev_tty_open(Fcb *f, const char *path, u32 mode)
{
    (void)path;
    return opened(f, mode ? mode : F_READ | F_WRITE);
}

int k_dev_tty_in_out(Fcb *f, u32 cmd)
{
    if (cmd == 1) return 0;
    if (cmd != 2) return failed(f, E_INVAL);
    k_tty_write((const char *)f->addr, f->length);
    return (int)f->length;
}

/* FIOCNBLOCK ('f' << 8 | 1) answers 1, FIOCSCAN ('f' << 8 | 2: whether input waits) 0. */
int k_dev_tty_ioctl(Fcb *f, u32 cmd, u32 arg)
{
    (void)arg;
    if (cmd == ('f' << 8 | 1)) return 1;
    if (cmd == ('f' << 8 | 2)) return 0;
    return failed(f, E_INVAL);
}

/* cdrom (A0 5F-64) ----------------------------------------------------------------------------- */

static char k_cd_cwd[64]; /* the directory cd chose, without leading '\' */

/* The path from the disc's root: the current directory's before a relative one. */
static const char *cd_path(char *full, u32 size, const char *path)
{
    if (*path == '\\' || *path == '/' || !k_cd_cwd[0] || strlen(k_cd_cwd) + strlen(path) + 2 > size) return path;
    strcpy(full, k_cd_cwd);
    strcat(full, "\\");
    strcat(full, path);
    return full;
}

int k_dev_cd_open(Fcb *f, const char *path, u32 mode)
{
    char full[128];
    u32 lba, size;
    int r = k_iso_find(cd_path(full, sizeof full, path), &lba, &size);
    if (r < 0) return failed(f, r == -1 ? E_NOENT : E_IO);
    f->lba = lba;
    f->size = size;
    return opened(f, mode & ~F_CREAT);
}

int k_dev_cd_read(Fcb *f, void *dst, u32 len)
{
    if (!f->status) return failed(f, E_BADF);
    if (f->pos >= f->size) return 0;
    if (len > f->size - f->pos) len = f->size - f->pos;
    if (k_cd_read(f->lba, f->pos, len, dst) < 0) return failed(f, E_IO);
    f->pos += len;
    return (int)len;
}

int k_dev_cd_close(Fcb *f)
{
    return closed(f);
}

DirEntry *k_dev_cd_firstfile(Fcb *f, const char *pattern, DirEntry *out)
{
    char full[128];
    DirEntry *e = k_iso_firstfile(cd_path(full, sizeof full, pattern), out);
    if (!e) f->error = E_NOENT;
    return e;
}

DirEntry *k_dev_cd_nextfile(Fcb *f, DirEntry *out)
{
    (void)f;
    return k_iso_nextfile(out);
}

/* chdir: the path is taken from the disc's root. */
int k_dev_cd_chdir(Fcb *f, const char *path)
{
    u32 lba, size;
    while (*path == '\\' || *path == '/') ++path;
    if (strlen(path) >= sizeof k_cd_cwd) return failed(f, E_INVAL) + 1;
    if (*path && k_iso_lookup(path, &lba, &size, 1) < 0) return failed(f, E_NOENT) + 1;
    strcpy(k_cd_cwd, path);
    return 1;
}

/* bu (A0 65-6E) -------------------------------------------------------------------------------- */

/* The port of the block's device number: 0 for 0x00, 1 for 0x10; -1 (with ENODEV) otherwise. */
static int card_port(Fcb *f)
{
    if (f->disk & ~0x10u) return failed(f, E_NODEV);
    return f->disk ? 1 : 0;
}

/* The port with its directory read; -1 with the block's error set when that fails. */
static int card_ready(Fcb *f)
{
    int port = card_port(f);
    if (port < 0) return -1;
    int r = k_card_load_dir((u32)port);
    if (r < 0) return failed(f, r == -1 ? E_NODEV : E_IO);
    return port;
}

/* 1, or 0 with the error of a card function's negative answer. */
static int card_done(Fcb *f, int r)
{
    return r < 0 ? failed(f, (u32)-r) + 1 : 1;
}

int k_dev_card_open(Fcb *f, const char *path, u32 mode)
{
    int port = card_ready(f);
    if (port < 0) return -1;
    int first = k_card_find(path);
    if (mode & F_CREAT) {
        if (first >= 0) return failed(f, E_EXIST);
        first = k_card_create((u32)port, path, mode >> 16);
        if (first < 0) return failed(f, (u32)-first);
    } else if (first < 0) {
        return failed(f, E_NOENT);
    }
    u32 blocks = 0;
    while (k_card_block((u32)port, (u32)first, blocks) >= 0) ++blocks;
    f->lba = (u32)first;
    f->size = k_card_file_size(first);
    if (f->size > blocks * 8192) f->size = blocks * 8192;
    return opened(f, mode);
}

/* Moves whole sectors between the file and memory from its position, which moves on. */
static int card_io(Fcb *f, u8 *buf, u32 n, int writing)
{
    int port = card_port(f);
    if (port < 0) return -1;
    if (!f->status) return failed(f, E_BADF);
    if (n % 128 || f->pos % 128) return failed(f, E_INVAL);
    if (f->pos >= f->size) return 0;
    if (n > f->size - f->pos) n = f->size - f->pos;
    for (u32 done = 0; done < n; done += 128) {
        int block = k_card_block((u32)port, f->lba, f->pos / 8192);
        if (block < 0) return failed(f, E_IO);
        u32 sector = ((u32)block + 1u) * 64 + (f->pos % 8192) / 128;
        int r = writing ? k_card_write_sector((u32)port, sector, buf + done)
                        : k_card_read_sector((u32)port, sector, buf + done);
        if (r < 0) return failed(f, E_IO);
        f->pos += 128;
    }
    return (int)n;
}

int k_dev_card_read(Fcb *f, void *dst, u32 len)
{
    return card_io(f, dst, len, 0);
}

int k_dev_card_write(Fcb *f, const void *src, u32 len)
{
    return card_io(f, (u8 *)src, len, 1);
}

int k_dev_card_close(Fcb *f)
{
    return closed(f);
}

DirEntry *k_dev_card_firstfile(Fcb *f, const char *pattern, DirEntry *out)
{
    int port = card_port(f);
    return port < 0 ? NULL : k_card_firstfile((u32)port, pattern, out);
}

DirEntry *k_dev_card_nextfile(Fcb *f, DirEntry *out)
{
    (void)f;
    return k_card_nextfile(out);
}

int k_dev_card_erase(Fcb *f, const char *path)
{
    int port = card_ready(f);
    return port < 0 ? 0 : card_done(f, k_card_erase((u32)port, path));
}

int k_dev_card_undelete(Fcb *f, const char *path)
{
    int port = card_ready(f);
    return port < 0 ? 0 : card_done(f, k_card_undelete((u32)port, path));
}

int k_dev_card_format(Fcb *f)
{
    int port = card_port(f);
    return port < 0 ? 0 : card_done(f, k_card_format((u32)port) < 0 ? -E_IO : 0);
}

/* rename: both names on the card of the first block's port. */
int k_dev_card_rename(Fcb *f1, const char *path1, Fcb *f2, const char *path2)
{
    int port = card_ready(f1);
    if (port < 0) return 0;
    if (card_port(f2) != port) return failed(f1, E_NODEV) + 1;
    return card_done(f1, k_card_rename((u32)port, path1, path2));
}

/* The device blocks, and the functions that add them (A0 96-99). */
const Dcb k_tty_dcb = {
    .name = "tty", .flags = 1, .sector_size = 1, .desc = "console",
    .init = k_dev_tty_init, .open = k_dev_tty_open, .in_out = k_dev_tty_in_out, .ioctl = k_dev_tty_ioctl,
};

const Dcb k_cd_dcb = {
    .name = "cdrom", .flags = 0x14, .sector_size = 2048, .desc = "CD-ROM",
    .open = k_dev_cd_open, .close = k_dev_cd_close, .read = k_dev_cd_read,
    .firstfile = k_dev_cd_firstfile, .nextfile = k_dev_cd_nextfile, .chdir = k_dev_cd_chdir,
};

const Dcb k_card_dcb = {
    .name = "bu", .flags = 0x14, .sector_size = 128, .desc = "memory card",
    .open = k_dev_card_open, .close = k_dev_card_close, .read = k_dev_card_read, .write = k_dev_card_write,
    .erase = k_dev_card_erase, .undelete = k_dev_card_undelete, .firstfile = k_dev_card_firstfile,
    .nextfile = k_dev_card_nextfile, .format = k_dev_card_format, .rename = k_dev_card_rename,
};

/* AddCDROMDevice (A0 96), AddMemCardDevice (A0 97), AddDuartTtyDevice and add_nullcon_driver
 * (A0 98, 99: the one console device): 1 once added, 0 when the device is there already. */
u32 k_add_cd_device(void)
{
    return k_add_drv(&k_cd_dcb);
}

u32 k_add_card_device(void)
{
    return k_add_drv(&k_card_dcb);
}

u32 k_add_tty_device(void)
{
    return k_add_drv(&k_tty_dcb);
}
