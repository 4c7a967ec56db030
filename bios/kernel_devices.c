/* The device functions of the A0 table (5B-6E): the console's "tty", "cdrom" and "buXY" devices
 * driven through a file control block the caller owns, as the file functions drive them.
 *
 * The block has the console's layout (below); a device function opens a descriptor of the kernel's
 * own for it, keeps that in the block's file index, and mirrors the position, size, first sector
 * and error there. Opening answers 0 (-1 on failure), reading and writing the bytes moved (-1 on
 * failure), closing 0; the card's erase, undelete, format and rename answer 1 when done and 0
 * when not; the error is also in the block. Listing a directory of the disc (dev_cd_firstfile and
 * dev_cd_nextfile) is not provided, as firstfile on "cdrom:" is not. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

typedef struct Fcb {
    u32 status;    /* the access mode while open, 0 when closed */
    u32 disk;      /* the card's port: 0x00 or 0x10 */
    u32 addr;      /* transfer address and length of dev_tty_in_out */
    u32 length;
    u32 pos;       /* the file position */
    u32 dev_flags;
    u32 error;
    u32 dcb;
    u32 size;      /* the file's size */
    u32 lba;       /* its first sector (disc) */
    u32 index;     /* the kernel's descriptor */
} Fcb;

int k_ioctl(int fd, u32 cmd, u32 arg);
int k_rename(const char *from, const char *to);
int k_undelete(const char *name);
int k_cd(const char *name);
int k_cd_get_lbn(const char *name);

/* "device:path" in buf for the card of the block's port, or the disc. */
static const char *full_name(char *buf, u32 size, const char *device, const char *path)
{
    u32 n = strlen(device);
    if (n + strlen(path) + 1 > size) return "";
    strcpy(buf, device);
    strcpy(buf + n, path);
    return buf;
}

static const char *card_name(char *buf, u32 size, const Fcb *f, const char *path)
{
    return full_name(buf, size, (f->disk & 0x10) ? "bu10:" : "bu00:", path);
}

static int opened(Fcb *f, int fd, u32 mode)
{
    if (fd < 0) {
        f->error = k_errno;
        return -1;
    }
    f->index = (u32)fd;
    f->status = mode ? mode : F_READ;
    f->pos = 0;
    f->error = 0;
    f->size = (u32)k_lseek(fd, 0, 2);
    k_lseek(fd, 0, 0);
    return 0;
}

/* Reads or writes at the block's position, which then moves on. */
static int transfer(Fcb *f, void *buf, u32 len, int writing)
{
    int fd = (int)f->index;
    if (!f->status || k_lseek(fd, (s32)f->pos, 0) < 0) {
        f->error = E_BADF;
        return -1;
    }
    int n = writing ? k_write(fd, buf, len) : k_read(fd, buf, len);
    if (n < 0) {
        f->error = k_errno;
        return -1;
    }
    f->pos += (u32)n;
    return n;
}

static int closed(Fcb *f)
{
    if (f->status) k_close((int)f->index);
    f->status = 0;
    return 0;
}

/* tty (A0 5B-5E): in_out command 1 reads into the block's transfer address, 2 prints from it. */
int k_dev_tty_init(void)
{
    return 0;
}

int k_dev_tty_open(Fcb *f, const char *path, u32 mode)
{
    (void)path;
    f->status = mode ? mode : F_READ | F_WRITE;
    f->index = 1;
    f->error = 0;
    return 0;
}

int k_dev_tty_in_out(Fcb *f, u32 cmd)
{
    if (cmd == 1) return k_read(0, (void *)f->addr, f->length);
    if (cmd == 2) return k_write(1, (const void *)f->addr, f->length);
    f->error = E_INVAL;
    return -1;
}

int k_dev_tty_ioctl(Fcb *f, u32 cmd, u32 arg)
{
    int r = k_ioctl(1, cmd, arg);
    if (r < 0) f->error = k_errno;
    return r;
}

/* cdrom (A0 5F-61, 64) */
int k_dev_cd_open(Fcb *f, const char *path, u32 mode)
{
    char name[96];
    int r = opened(f, k_open(full_name(name, sizeof name, "cdrom:", path), mode & ~F_CREAT), mode);
    if (r == 0) {
        int lba = k_cd_get_lbn(name);
        f->lba = lba < 0 ? 0 : (u32)lba;
    }
    return r;
}

int k_dev_cd_read(Fcb *f, void *dst, u32 len)
{
    return transfer(f, dst, len, 0);
}

int k_dev_cd_close(Fcb *f)
{
    return closed(f);
}

int k_dev_cd_chdir(Fcb *f, const char *path)
{
    char name[96];
    int r = k_cd(full_name(name, sizeof name, "cdrom:", path));
    if (!r) f->error = k_errno;
    return r;
}

/* buXY (A0 65-6E): the block's port names the card. */
int k_dev_card_open(Fcb *f, const char *path, u32 mode)
{
    char name[48];
    return opened(f, k_open(card_name(name, sizeof name, f, path), mode), mode);
}

int k_dev_card_read(Fcb *f, void *dst, u32 len)
{
    return transfer(f, dst, len, 0);
}

int k_dev_card_write(Fcb *f, const void *src, u32 len)
{
    return transfer(f, (void *)src, len, 1);
}

int k_dev_card_close(Fcb *f)
{
    return closed(f);
}

DirEntry *k_dev_card_firstfile(Fcb *f, const char *pattern, DirEntry *out)
{
    char name[48];
    return k_firstfile(card_name(name, sizeof name, f, pattern), out);
}

DirEntry *k_dev_card_nextfile(Fcb *f, DirEntry *out)
{
    (void)f;
    return k_nextfile(out);
}

int k_dev_card_erase(Fcb *f, const char *path)
{
    char name[48];
    int r = k_erase(card_name(name, sizeof name, f, path));
    if (!r) f->error = k_errno;
    return r;
}

int k_dev_card_undelete(Fcb *f, const char *path)
{
    char name[48];
    int r = k_undelete(card_name(name, sizeof name, f, path));
    if (!r) f->error = k_errno;
    return r;
}

int k_dev_card_format(Fcb *f)
{
    int r = k_format((f->disk & 0x10) ? "bu10:" : "bu00:");
    if (!r) f->error = k_errno;
    return r;
}

int k_dev_card_rename(Fcb *f1, const char *path1, Fcb *f2, const char *path2)
{
    char from[48], to[48];
    int r = k_rename(card_name(from, sizeof from, f1, path1), card_name(to, sizeof to, f2, path2));
    if (!r) f1->error = k_errno;
    return r;
}
