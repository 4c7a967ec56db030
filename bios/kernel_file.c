/* The file functions (A0 00-09, B0 32-3F and 40-55): descriptors over three devices.
 *
 * Descriptors 0 and 1 are the console (stdin reads nothing, stdout prints); 2-15 are files of the
 * "cdrom:" device (read only, any length and position) or of a memory card, "bu00:" in the first
 * port and "bu10:" in the second (reads and writes in whole 128-byte sectors at sector positions,
 * as the card moves them). Opening a card file with the create flag makes it, with the number of
 * 8 KiB blocks in the flag's upper half. Names are the device, a colon and the path; the device
 * name is case-insensitive. Failures answer -1 and set the error number (_get_errno) and the
 * descriptor's error (_get_error). */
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
u32 k_card_chain(int first, u8 *out);
DirEntry *k_card_firstfile(u32 port, const char *pattern, DirEntry *out);
DirEntry *k_card_nextfile(DirEntry *out);

#define MAX_FILES 16
enum { DEV_NONE, DEV_TTY, DEV_CDROM, DEV_CARD };

typedef struct File {
    u32 dev, port, flags, pos, size, error;
    u32 lba;        /* cdrom: first sector */
    u32 block_count; /* card: the file's blocks (directory indices), taken when it was opened */
    u8 blocks[15];
} File;

static File k_files[MAX_FILES];
static char k_cd_cwd[64]; /* cd: the "cdrom:" directory relative names start from */
u32 k_errno;
static u32 k_find_dev;

void k_files_reset(void)
{
    memset(k_files, 0, sizeof k_files);
    k_files[0].dev = DEV_TTY;
    k_files[1].dev = DEV_TTY;
    k_cd_cwd[0] = 0;
}

static int fail(File *f, u32 err)
{
    k_errno = err;
    if (f) f->error = err;
    return -1;
}

/* Splits "dev:path": answers the device and sets *path; a card device also sets *port. */
static u32 device_of(const char *name, const char **path, u32 *port)
{
    const char *colon = strchr(name, ':');
    if (!colon) return DEV_NONE;
    u32 len = (u32)(colon - name);
    *path = colon + 1;
    char dev[8];
    if (len >= sizeof dev) return DEV_NONE;
    for (u32 i = 0; i < len; ++i) dev[i] = (char)tolower((u8)name[i]);
    dev[len] = 0;
    if (!strcmp(dev, "cdrom")) return DEV_CDROM;
    if (!strcmp(dev, "tty")) return DEV_TTY;
    if (len == 4 && dev[0] == 'b' && dev[1] == 'u' && (dev[2] == '0' || dev[2] == '1') && dev[3] == '0') {
        *port = (u32)(dev[2] - '0');
        return DEV_CARD;
    }
    return DEV_NONE;
}

static File *file_of(int fd)
{
    if (fd < 0 || fd >= MAX_FILES || k_files[fd].dev == DEV_NONE) return NULL;
    return &k_files[fd];
}

int k_open(const char *name, u32 flags)
{
    const char *path = NULL;
    u32 port = 0;
    u32 dev = device_of(name, &path, &port);
    if (dev == DEV_NONE) return fail(NULL, E_NODEV);
    int fd = 2;
    while (fd < MAX_FILES && k_files[fd].dev != DEV_NONE) ++fd;
    if (fd == MAX_FILES) return fail(NULL, E_NFILE);
    File f;
    memset(&f, 0, sizeof f);
    f.dev = dev;
    f.port = port;
    f.flags = flags;
    if (dev == DEV_CDROM) {
        char full[128];
        if (*path != '\\' && *path != '/' && k_cd_cwd[0] && strlen(path) < sizeof full - sizeof k_cd_cwd - 1) {
            strcpy(full, k_cd_cwd);
            strcat(full, "\\");
            strcat(full, path);
            path = full;
        }
        int r = k_iso_find(path, &f.lba, &f.size);
        if (r < 0) return fail(NULL, r == -1 ? E_NOENT : E_IO);
    } else if (dev == DEV_CARD) {
        int r = k_card_load_dir(port);
        if (r < 0) return fail(NULL, r == -1 ? E_NODEV : E_IO);
        int first = k_card_find(path);
        if (flags & F_CREAT) {
            if (first >= 0) return fail(NULL, E_EXIST);
            first = k_card_create(port, path, flags >> 16);
            if (first < 0) return fail(NULL, (u32)-first);
        } else if (first < 0) {
            return fail(NULL, E_NOENT);
        }
        f.block_count = k_card_chain(first, f.blocks);
        f.size = k_card_file_size(first);
        if (f.size > f.block_count * 8192) f.size = f.block_count * 8192;
    }
    k_files[fd] = f;
    return fd;
}

int k_close(int fd)
{
    File *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (fd > 1) f->dev = DEV_NONE;
    return fd;
}

int k_lseek(int fd, s32 offset, u32 whence)
{
    File *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    s32 base = whence == 0 ? 0 : whence == 1 ? (s32)f->pos : whence == 2 ? (s32)f->size : -1;
    if (base < 0 || base + offset < 0) return fail(f, E_INVAL);
    f->pos = (u32)(base + offset);
    return (int)f->pos;
}

/* Moves whole sectors between a card file and memory. */
static int card_io(File *f, u8 *buf, u32 n, int writing)
{
    if (n % 128 || f->pos % 128) return fail(f, E_INVAL);
    if (f->pos >= f->size) return 0;
    if (n > f->size - f->pos) n = f->size - f->pos;
    for (u32 done = 0; done < n; done += 128) {
        u32 sector = (f->blocks[f->pos / 8192] + 1u) * 64 + (f->pos % 8192) / 128;
        int r = writing ? k_card_write_sector(f->port, sector, buf + done) : k_card_read_sector(f->port, sector, buf + done);
        if (r < 0) return fail(f, E_IO);
        f->pos += 128;
    }
    return (int)n;
}

int k_read(int fd, void *dst, u32 n)
{
    File *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (f->dev == DEV_TTY) return 0;
    if (f->dev == DEV_CARD) return card_io(f, dst, n, 0);
    if (f->pos >= f->size) return 0;
    if (n > f->size - f->pos) n = f->size - f->pos;
    if (k_cd_read(f->lba, f->pos, n, dst) < 0) return fail(f, E_IO);
    f->pos += n;
    return (int)n;
}

int k_write(int fd, const void *src, u32 n)
{
    File *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (f->dev == DEV_TTY) {
        k_tty_write(src, n);
        return (int)n;
    }
    if (f->dev == DEV_CARD) return card_io(f, (u8 *)src, n, 1);
    return fail(f, E_INVAL);
}

int k_getc(int fd)
{
    u8 c;
    return k_read(fd, &c, 1) == 1 ? c : -1;
}

int k_putc(int c, int fd)
{
    u8 b = (u8)c;
    return k_write(fd, &b, 1) == 1 ? c : -1;
}

int k_isatty(int fd)
{
    File *f = file_of(fd);
    return f && f->dev == DEV_TTY;
}

DirEntry *k_firstfile(const char *pattern, DirEntry *out)
{
    const char *path = NULL;
    u32 port = 0;
    k_find_dev = device_of(pattern, &path, &port);
    if (k_find_dev != DEV_CARD) {
        fail(NULL, E_NODEV);
        return NULL;
    }
    return k_card_firstfile(port, path, out);
}

DirEntry *k_nextfile(DirEntry *out)
{
    return k_find_dev == DEV_CARD ? k_card_nextfile(out) : NULL;
}

int k_erase(const char *name)
{
    const char *path = NULL;
    u32 port = 0;
    if (device_of(name, &path, &port) != DEV_CARD) return fail(NULL, E_NODEV) + 1;
    if (k_card_load_dir(port) < 0) return fail(NULL, E_IO) + 1;
    int r = k_card_erase(port, path);
    if (r < 0) return fail(NULL, (u32)-r) + 1;
    return 1;
}

int k_format(const char *device)
{
    const char *path = NULL;
    u32 port = 0;
    if (device_of(device, &path, &port) != DEV_CARD) return fail(NULL, E_NODEV) + 1;
    return k_card_format(port) < 0 ? fail(NULL, E_IO) + 1 : 1;
}

u32 k_get_errno(void)
{
    return k_errno;
}

u32 k_get_error(int fd)
{
    File *f = file_of(fd);
    return f ? f->error : E_BADF;
}

/* ioctl (A0 05, B0 37): the console answers FIOCNBLOCK ('f' << 8 | 1, 1) and FIOCSCAN
 * ('f' << 8 | 2: whether input is waiting, never here); nothing else takes a command. */
int k_ioctl(int fd, u32 cmd, u32 arg)
{
    (void)arg;
    File *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (f->dev == DEV_TTY && cmd == ('f' << 8 | 1)) return 1;
    if (f->dev == DEV_TTY && cmd == ('f' << 8 | 2)) return 0;
    return fail(f, E_INVAL);
}

/* getchar and gets read the console, which has no input here: getchar answers -1, gets NULL. */
int k_getchar(void)
{
    return k_getc(0);
}

char *k_gets(char *dst)
{
    u32 n = 0;
    for (int c; (c = k_getchar()) >= 0 && c != '\n';) dst[n++] = (char)c;
    dst[n] = 0;
    return n ? dst : NULL;
}

/* cd (B0 40): the "cdrom:" directory that names without a leading '\\' start from. Answers 1, or
 * 0 when the directory is not on the disc. */
int k_cd(const char *name)
{
    const char *path = NULL;
    u32 port = 0, lba, size;
    if (device_of(name, &path, &port) != DEV_CDROM || strlen(path) >= sizeof k_cd_cwd) return fail(NULL, E_NODEV) + 1;
    while (*path == '\\' || *path == '/') ++path;
    if (*path && k_iso_lookup(path, &lba, &size, 1) < 0) return fail(NULL, E_NOENT) + 1;
    strcpy(k_cd_cwd, path);
    return 1;
}

/* rename (B0 44) and undelete (B0 46): files of one memory card; 1 done, 0 failed (errno says
 * why). */
int k_rename(const char *from, const char *to)
{
    const char *p1 = NULL, *p2 = NULL;
    u32 port1 = 0, port2 = 0;
    if (device_of(from, &p1, &port1) != DEV_CARD || device_of(to, &p2, &port2) != DEV_CARD || port1 != port2)
        return fail(NULL, E_NODEV) + 1;
    if (k_card_load_dir(port1) < 0) return fail(NULL, E_IO) + 1;
    int r = k_card_rename(port1, p1, p2);
    return r < 0 ? fail(NULL, (u32)-r) + 1 : 1;
}

int k_undelete(const char *name)
{
    const char *path = NULL;
    u32 port = 0;
    if (device_of(name, &path, &port) != DEV_CARD) return fail(NULL, E_NODEV) + 1;
    if (k_card_load_dir(port) < 0) return fail(NULL, E_IO) + 1;
    int r = k_card_undelete(port, path);
    return r < 0 ? fail(NULL, (u32)-r) + 1 : 1;
}

/* testdevice (B0 59): 1 when the name (with or without its colon) is one of the devices. */
int k_testdevice(const char *name)
{
    char probe[8];
    const char *path = NULL;
    u32 port = 0, n = 0;
    while (name[n] && name[n] != ':' && n < sizeof probe - 2) probe[n] = name[n], ++n;
    if (name[n] && name[n] != ':') return 0;
    probe[n] = ':';
    probe[n + 1] = 0;
    return device_of(probe, &path, &port) != DEV_NONE;
}

/* PrintInstalledDevices (B0 49) */
void k_print_devices(void)
{
    k_printf("tty\tconsole\ncdrom\tCD-ROM\nbu\tmemory card\n");
}
