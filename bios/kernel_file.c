/* The file functions (A0 00-09, B0 32-49, 55, 59): descriptors over the device table.
 *
 * The device table holds up to ten device control blocks (Dcb): the built-in "tty", "cdrom" and
 * "bu" devices (kernel_devices.c) and those a title adds with AddDrv (B0 47), which copies the
 * block in and runs its init function; DelDrv (B0 48) closes the device's open files, runs its
 * remove function and takes it out. A name is the device, its number in hexadecimal digits
 * ("bu10" is device "bu" number 0x10, none is 0), a colon and the path; the device name is
 * case-insensitive. Each of the 16 descriptors is a file control block (Fcb): open finds the
 * device, puts its number and block in the file's and calls its open function; read and write
 * call its read or write function, or where it has none its in_out function with the transfer
 * address and length in the file's block (1 reads, 2 writes). The device's functions keep the
 * file's position and size, which lseek moves within. Descriptors 0 and 1 are the console,
 * opened when the devices are installed, and never closed. Failures answer -1 and set the error
 * number (_get_errno) and the descriptor's error (_get_error), from the device's own error where
 * it gave one. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

#define MAX_FILES 16
#define MAX_DEVICES 10

static Fcb k_fcbs[MAX_FILES];
static Dcb k_devices[MAX_DEVICES];
static Fcb k_find_fcb; /* the listing firstfile started, which nextfile goes on with */
u32 k_errno;

static int fail(Fcb *f, u32 err)
{
    k_errno = err;
    if (f) f->error = err;
    return -1;
}

/* The device's own error when it gave one, else `err`. */
static int device_fail(Fcb *f, u32 err)
{
    return fail(f, f->error ? f->error : err);
}

static Dcb *device_named(const char *name)
{
    for (u32 i = 0; i < MAX_DEVICES; ++i)
        if (k_devices[i].name && !strcmp(k_devices[i].name, name)) return &k_devices[i];
    return NULL;
}

/* Splits "device[number]:path" and readies a block for the device: answers the device, NULL when
 * there is none of that name (errno ENODEV). */
static Dcb *device_of(const char *name, const char **path, Fcb *f)
{
    const char *colon = strchr(name, ':'), *p = name;
    char dev[16];
    u32 len = 0, number = 0;
    Dcb *d = NULL;
    memset(f, 0, sizeof *f);
    if (!colon) goto none;
    for (; p < colon && (*p < '0' || *p > '9'); ++p) {
        if (len + 1 >= sizeof dev) goto none;
        dev[len++] = (char)tolower((u8)*p);
    }
    dev[len] = 0;
    for (; p < colon; ++p) {
        int c = toupper((u8)*p);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) goto none;
        number = number * 16 + (u32)(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    d = device_named(dev);
    if (!d) goto none;
    *path = colon + 1;
    f->disk = number;
    f->dcb = d;
    f->dev_flags = d->flags;
    return d;
none:
    fail(NULL, E_NODEV);
    return NULL;
}

static Fcb *file_of(int fd)
{
    if (fd < 0 || fd >= MAX_FILES || !k_fcbs[fd].status || !k_fcbs[fd].dcb) return NULL;
    return &k_fcbs[fd];
}

/* AddDrv (B0 47): 1 once the device is in the table, 0 when the table is full or holds a device
 * of that name already. */
u32 k_add_drv(const Dcb *d)
{
    if (!d || !d->name || device_named(d->name)) return 0;
    for (u32 i = 0; i < MAX_DEVICES; ++i) {
        if (k_devices[i].name) continue;
        k_devices[i] = *d;
        if (d->init) d->init();
        return 1;
    }
    return 0;
}

/* DelDrv (B0 48): 1 once the device is out of the table, 0 when there is none of that name. */
u32 k_del_drv(const char *name)
{
    Dcb *d = name ? device_named(name) : NULL;
    if (!d) return 0;
    for (u32 i = 0; i < MAX_FILES; ++i) {
        Fcb *f = &k_fcbs[i];
        if (f->dcb != d) continue;
        if (f->status && d->close) d->close(f);
        f->status = 0;
        f->dcb = NULL;
    }
    if (k_find_fcb.dcb == d) k_find_fcb.dcb = NULL;
    if (d->remove) d->remove();
    memset(d, 0, sizeof *d);
    return 1;
}

/* The table anew with the built-in devices, every file closed and the console open as descriptors
 * 0 and 1 (InstallDevices, C 12, does this too). */
void k_files_reset(void)
{
    memset(k_fcbs, 0, sizeof k_fcbs);
    memset(k_devices, 0, sizeof k_devices);
    k_find_fcb.dcb = NULL;
    k_add_drv(&k_tty_dcb);
    k_add_drv(&k_cd_dcb);
    k_add_drv(&k_card_dcb);
    for (u32 fd = 0; fd < 2; ++fd) {
        Fcb *f = &k_fcbs[fd];
        f->dcb = &k_devices[0];
        f->dev_flags = k_tty_dcb.flags;
        f->index = fd;
        k_tty_dcb.open(f, "", F_READ | F_WRITE);
    }
}

int k_open(const char *name, u32 flags)
{
    const char *path = NULL;
    Fcb f;
    Dcb *d = device_of(name, &path, &f);
    if (!d) return -1;
    if (!d->open) return fail(NULL, E_NODEV);
    int fd = 2;
    while (fd < MAX_FILES && k_fcbs[fd].status) ++fd;
    if (fd == MAX_FILES) return fail(NULL, E_NFILE);
    f.index = (u32)fd;
    if (d->open(&f, path, flags) != 0) return device_fail(&f, E_NOENT);
    if (!f.status) f.status = flags ? flags : F_READ;
    k_fcbs[fd] = f;
    return fd;
}

int k_close(int fd)
{
    Fcb *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (fd > 1) {
        if (f->dcb->close) f->dcb->close(f);
        f->status = 0;
    }
    return fd;
}

int k_lseek(int fd, s32 offset, u32 whence)
{
    Fcb *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    s32 base = whence == 0 ? 0 : whence == 1 ? (s32)f->pos : whence == 2 ? (s32)f->size : -1;
    if (base < 0 || base + offset < 0) return fail(f, E_INVAL);
    f->pos = (u32)(base + offset);
    return (int)f->pos;
}

/* Reads (cmd 1) or writes (cmd 2) through the device's read or write function, or its in_out. */
static int transfer(int fd, void *buf, u32 n, u32 cmd)
{
    Fcb *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    const Dcb *d = f->dcb;
    f->addr = (u32)buf;
    f->length = n;
    f->error = 0;
    int r;
    if (cmd == 1 && d->read)
        r = d->read(f, buf, n);
    else if (cmd == 2 && d->write)
        r = d->write(f, buf, n);
    else if (d->in_out)
        r = d->in_out(f, cmd);
    else
        return fail(f, E_INVAL);
    return r < 0 ? device_fail(f, E_IO) : r;
}

int k_read(int fd, void *dst, u32 n)
{
    return transfer(fd, dst, n, 1);
}

int k_write(int fd, const void *src, u32 n)
{
    return transfer(fd, (void *)src, n, 2);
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

/* isatty (A0 07): whether the descriptor is a console device. */
int k_isatty(int fd)
{
    Fcb *f = file_of(fd);
    return f && (f->dev_flags & 1);
}

/* ioctl (A0 05, B0 37): the device's own; a device without one takes no command. */
int k_ioctl(int fd, u32 cmd, u32 arg)
{
    Fcb *f = file_of(fd);
    if (!f) return fail(NULL, E_BADF);
    if (!f->dcb->ioctl) return fail(f, E_INVAL);
    f->error = 0;
    int r = f->dcb->ioctl(f, cmd, arg);
    return r < 0 ? device_fail(f, E_INVAL) : r;
}

/* firstfile (B0 42) and nextfile (B0 43): the named device's listing of the files that match a
 * pattern ('?' any one character, '*' the rest of the name); NULL after the last. */
DirEntry *k_firstfile(const char *pattern, DirEntry *out)
{
    const char *path = NULL;
    Dcb *d = device_of(pattern, &path, &k_find_fcb);
    if (!d || !d->firstfile) {
        k_find_fcb.dcb = NULL;
        fail(NULL, E_NODEV);
        return NULL;
    }
    return d->firstfile(&k_find_fcb, path, out);
}

DirEntry *k_nextfile(DirEntry *out)
{
    const Dcb *d = k_find_fcb.dcb;
    return d && d->nextfile ? d->nextfile(&k_find_fcb, out) : NULL;
}

typedef int (*PathFunction)(Fcb *f, const char *path);

/* cd (B0 40), erase (B0 45) and undelete (B0 46): the named device's function of that path, at
 * `at` in its block. Answers 1, or 0 when it failed (errno says why). */
static int by_path(const char *name, u32 at)
{
    const char *path = NULL;
    Fcb f;
    Dcb *d = device_of(name, &path, &f);
    PathFunction fn = d ? *(PathFunction *)((u8 *)d + at) : NULL;
    if (!fn) return fail(NULL, E_NODEV) + 1;
    if (fn(&f, path)) return 1;
    return device_fail(&f, E_IO) + 1;
}

int k_cd(const char *name)
{
    return by_path(name, __builtin_offsetof(Dcb, chdir));
}

int k_erase(const char *name)
{
    return by_path(name, __builtin_offsetof(Dcb, erase));
}

int k_undelete(const char *name)
{
    return by_path(name, __builtin_offsetof(Dcb, undelete));
}

/* format (B0 41): the whole device; 1 done, 0 failed. */
int k_format(const char *device)
{
    const char *path = NULL;
    Fcb f;
    Dcb *d = device_of(device, &path, &f);
    if (!d || !d->format) return fail(NULL, E_NODEV) + 1;
    return d->format(&f) ? 1 : device_fail(&f, E_IO) + 1;
}

/* rename (B0 44): a file of one device (and one device number) given a new name; 1 done, 0 failed. */
int k_rename(const char *from, const char *to)
{
    const char *p1 = NULL, *p2 = NULL;
    Fcb f1, f2;
    Dcb *d = device_of(from, &p1, &f1);
    if (!d || device_of(to, &p2, &f2) != d || f1.disk != f2.disk || !d->rename) return fail(NULL, E_NODEV) + 1;
    return d->rename(&f1, p1, &f2, p2) ? 1 : device_fail(&f1, E_IO) + 1;
}

u32 k_get_errno(void)
{
    return k_errno;
}

u32 k_get_error(int fd)
{
    Fcb *f = file_of(fd);
    return f ? f->error : E_BADF;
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

/* testdevice (B0 59): 1 when the name (with or without its colon) is a device of the table. */
int k_testdevice(const char *name)
{
    char probe[20];
    const char *path = NULL;
    Fcb f;
    u32 n = 0;
    while (name[n] && name[n] != ':' && n < sizeof probe - 2) probe[n] = name[n], ++n;
    if (name[n] && name[n] != ':') return 0;
    probe[n] = ':';
    probe[n + 1] = 0;
    return device_of(probe, &path, &f) != NULL;
}

/* PrintInstalledDevices (B0 49): each device's name and description. */
void k_print_devices(void)
{
    for (u32 i = 0; i < MAX_DEVICES; ++i)
        if (k_devices[i].name) k_printf("%s\t%s\n", k_devices[i].name, k_devices[i].desc ? k_devices[i].desc : "");
}
