/* The CD-ROM drive: commands through the controller's four ports, data sectors read through the
 * data port, and the ISO9660 file system on top (the "cdrom:" device of the file functions).
 *
 * Whole 2048-byte sectors that land word-aligned in the caller's buffer come by DMA (channel 3),
 * the rest through the data port byte by byte.
 *
 * The driver polls the controller's interrupt flag instead of taking its interrupt: the CD-ROM
 * line is masked in I_MASK while a command runs (and acknowledged before the mask is put back),
 * so a title's own CD-ROM events see none of the kernel's traffic. Reads stream consecutive
 * sectors at double speed (Setloc, ReadN, one data-ready interrupt per sector) and end with Pause.
 * Every wait has a bound, so a drive that never answers makes a call fail instead of hanging. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

#define CD_WAIT_LIMIT 4000000u
#define D3_MADR REG32(0xBF8010B0)
#define D3_BCR REG32(0xBF8010B4)
#define D3_CHCR REG32(0xBF8010B8)
#define DMA_BUSY (1u << 24)

enum {
    CD_GETSTAT = 0x01,
    CD_SETLOC = 0x02,
    CD_READN = 0x06,
    CD_PAUSE = 0x09,
    CD_INIT = 0x0A,
    CD_SETMODE = 0x0E,
};

static u8 k_cd_status;
static u8 k_cd_int5[2]; /* the status and error code of the last error response */

static u8 to_bcd(u32 v)
{
    return (u8)(((v / 10) << 4) | (v % 10));
}

/* Waits for the controller to show an interrupt, reads its response bytes and acknowledges it.
 * Answers the interrupt number (1-5), 0 when none came in time. */
static u32 cd_wait(u8 *resp, u32 *count)
{
    u32 n = 0, irq = 0;
    CD_REG(0) = 1;
    for (u32 i = 0; i < CD_WAIT_LIMIT; ++i) {
        irq = CD_REG(3) & 7;
        if (irq) break;
    }
    if (!irq) return 0;
    while ((CD_REG(0) & 0x20) && n < 16) {
        u8 b = CD_REG(1);
        if (resp) resp[n] = b;
        ++n;
    }
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    I_STAT = ~(1u << 2);
    if (count) *count = n;
    if (n && resp) k_cd_status = resp[0];
    if (irq == 5 && n >= 2 && resp) k_cd_int5[0] = resp[0], k_cd_int5[1] = resp[1];
    return irq;
}

/* Issues a command with its parameters; answers the number of its first interrupt (3 on
 * success, 5 on error, 0 when the drive did not answer). */
static u32 cd_command(u8 cmd, const u8 *params, u32 nparams, u8 *resp)
{
    for (u32 i = 0; i < CD_WAIT_LIMIT && (CD_REG(0) & 0x80); ++i) {
    }
    CD_REG(0) = 1;
    CD_REG(3) = 0x40; /* empty the parameter FIFO */
    CD_REG(0) = 0;
    for (u32 i = 0; i < nparams; ++i) CD_REG(2) = params[i];
    CD_REG(1) = cmd;
    return cd_wait(resp, NULL);
}

/* The CD-ROM line stays masked while the kernel talks to the drive. */
static u32 cd_begin(void)
{
    u32 mask = I_MASK;
    I_MASK = mask & ~(1u << 2);
    return mask;
}

static void cd_end(u32 mask)
{
    I_STAT = ~(1u << 2);
    I_MASK = (I_MASK & ~(1u << 2)) | (mask & (1u << 2));
}

/* Resets the drive and reports whether a disc is in it (the lid closed): 1 yes, 0 no, -1 when the
 * drive does not answer. */
int k_cd_init(void)
{
    u32 mask = cd_begin();
    u8 resp[16];
    CD_REG(0) = 1;
    CD_REG(2) = 0x1F; /* interrupt enable */
    CD_REG(3) = 0x1F;
    int result = -1;
    if (cd_command(CD_GETSTAT, NULL, 0, resp) == 3 && cd_command(CD_INIT, NULL, 0, resp) == 3 &&
        cd_wait(resp, NULL) == 2) {
        cd_command(CD_GETSTAT, NULL, 0, resp);
        result = (k_cd_status & 0x10) ? 0 : 1;
    }
    cd_end(mask);
    return result;
}

/* The drive's status byte (GetStat), -1 when it does not answer. */
int k_cd_getstat(void)
{
    u32 mask = cd_begin();
    u8 resp[16];
    int r = cd_command(CD_GETSTAT, NULL, 0, resp) == 3 ? resp[0] : -1;
    cd_end(mask);
    return r;
}

/* Reads `count` bytes starting at byte `skip` of sector `lba` into dst, in sectors of 2048 bytes
 * (the user data) or 2340 (the whole sector after its sync bytes). Answers 0, or -1 when the drive
 * reported an error or stopped answering. */
int k_cd_stream(u32 lba, u32 skip, u32 count, u8 *dst, u32 sector_size)
{
    lba += skip / sector_size;
    skip %= sector_size;
    u32 sectors = (skip + count + sector_size - 1) / sector_size;
    if (!sectors) return 0;
    u32 mask = cd_begin();
    u8 resp[16];
    const u8 mode = sector_size == 2048 ? 0x80 : 0xA0;
    u32 msf = lba + 150;
    const u8 loc[3] = {to_bcd(msf / 4500), to_bcd(msf / 75 % 60), to_bcd(msf % 75)};
    int result = -1;
    if (cd_command(CD_SETMODE, &mode, 1, resp) == 3 && cd_command(CD_SETLOC, loc, 3, resp) == 3 &&
        cd_command(CD_READN, NULL, 0, resp) == 3) {
        u32 pos = 0; /* byte offset from the start of the first sector */
        u32 s = 0;
        for (; s < sectors; ++s) {
            if (cd_wait(resp, NULL) != 1) break;
            CD_REG(0) = 0;
            CD_REG(3) = 0x80;
            if (sector_size == 2048 && pos >= skip && pos - skip + 2048 <= count && !(((u32)dst + (pos - skip)) & 3)) {
                /* A whole sector for the caller's buffer comes by DMA, as the console's BIOS reads. */
                DPCR = DPCR | 0x8000u;
                D3_MADR = (u32)(dst + (pos - skip));
                D3_BCR = 2048 / 4;
                D3_CHCR = 0x11000000u; /* to RAM, start at once */
                for (u32 i = 0; (D3_CHCR & DMA_BUSY) && i < CD_WAIT_LIMIT; ++i) {
                }
                pos += 2048;
            } else {
                for (u32 i = 0; i < sector_size; ++i, ++pos) {
                    u8 b = CD_REG(2);
                    if (pos >= skip && pos - skip < count) dst[pos - skip] = b;
                }
            }
            CD_REG(0) = 0;
            CD_REG(3) = 0x00;
        }
        if (s == sectors) result = 0;
        if (cd_command(CD_PAUSE, NULL, 0, resp) == 3) cd_wait(resp, NULL);
    }
    cd_end(mask);
    return result;
}

int k_cd_read(u32 lba, u32 skip, u32 count, u8 *dst)
{
    return k_cd_stream(lba, skip, count, dst, 2048);
}

/* The drive functions of the A0 table -------------------------------------------------------- */

static u32 k_cd_pos;  /* the sector the asynchronous reads go on from */
static u32 k_cd_mode; /* CdAsyncSetMode */
static u32 k_cd_auto_abort;

static u32 from_bcd(u8 v)
{
    return (v >> 4) * 10u + (v & 15u);
}

/* CdGetLbn (A0 A4): the first sector of a file, with or without "cdrom:" before its path; -1
 * when it is not on the disc. */
int k_cd_get_lbn(const char *name)
{
    u32 lba, size;
    const char *colon = strchr(name, ':');
    return k_iso_find(colon ? colon + 1 : name, &lba, &size) < 0 ? -1 : (int)lba;
}

/* CdReadSector (A0 A5): `count` 2048-byte sectors from `sector`; answers count, -1 on an error. */
int k_cd_read_sector(u32 count, u32 sector, u8 *buf)
{
    return k_cd_read(sector, 0, count * 2048, buf) < 0 ? -1 : (int)count;
}

/* The asynchronous drive functions run to their end before they return, like the kernel's other
 * drive functions: CdAsyncSeekL (A0 78) takes the position (minute, second, sector in BCD) for the
 * reads that follow, CdAsyncGetStatus (A0 7C) stores the status byte, CdAsyncReadSector (A0 7E)
 * reads sectors on from the position, of 2048 bytes, or of 2340 (the whole sector after its sync
 * bytes) when its mode or the one CdAsyncSetMode (A0 81) keeps has the whole-sector bit (0x20).
 * Each answers 1, or 0 when it failed. */
u32 k_cd_async_seek(const u8 *msf)
{
    u32 abs = (from_bcd(msf[0]) * 60 + from_bcd(msf[1])) * 75 + from_bcd(msf[2]);
    if (abs < 150) return 0;
    k_cd_pos = abs - 150;
    return 1;
}

u32 k_cd_async_status(u8 *dst)
{
    int s = k_cd_getstat();
    if (s < 0) return 0;
    *dst = (u8)s;
    return 1;
}

u32 k_cd_async_read(u32 count, u8 *dst, u32 mode)
{
    u32 size = ((mode | k_cd_mode) & 0x20) ? 2340 : 2048;
    if (k_cd_stream(k_cd_pos, 0, count * size, dst, size) < 0) return 0;
    k_cd_pos += count;
    return 1;
}

u32 k_cd_async_set_mode(u32 mode)
{
    k_cd_mode = mode;
    return 1;
}

/* CdromGetInt5errCode (A0 94) */
u32 k_cd_int5_code(u32 *status, u32 *code)
{
    *status = k_cd_int5[0];
    *code = k_cd_int5[1];
    return 1;
}

/* CdInitSubFunc (A0 95): the drive reset; 1 when it answered. */
u32 k_cd_init_sub(void)
{
    return k_cd_init() >= 0;
}

/* SetCdromIrqAutoAbort (A0 9E): kept; the drive functions never wait on an interrupt here. */
u32 k_cd_set_auto_abort(u32 type, u32 flag)
{
    (void)type;
    k_cd_auto_abort = flag;
    return 1;
}

/* ISO9660 ---------------------------------------------------------------------------------- */

static u8 k_cd_sector[2048];

static u32 le32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Compares a path component with a directory record's name: letters in either case, a ";1"
 * version on either side ignored, and the '.' that ISO9660 writes after a name without extension
 * ignored too. */
static int name_matches(const char *want, u32 want_len, const u8 *name, u32 len)
{
    for (u32 i = 0; i < want_len; ++i)
        if (want[i] == ';') want_len = i;
    for (u32 i = 0; i < len; ++i)
        if (name[i] == ';') len = i;
    if (len && name[len - 1] == '.') --len;
    if (want_len && want[want_len - 1] == '.') --want_len;
    if (len != want_len) return 0;
    for (u32 i = 0; i < len; ++i)
        if (toupper((u8)want[i]) != toupper(name[i])) return 0;
    return 1;
}

/* The directory record at byte *pos of the directory at (lba, size), whose sector it reads into
 * the sector buffer; *pos moves past it. A record of length 0, or one that would cross its
 * sector's end, ends that sector's records. NULL at the directory's end, and with *pos all ones
 * when a sector cannot be read. */
static u32 k_cd_sector_lba = 0xFFFFFFFFu; /* the sector in the buffer */

static const u8 *dir_record(u32 lba, u32 size, u32 *pos)
{
    while (*pos < size) {
        u32 s = lba + *pos / 2048, off = *pos % 2048;
        if (k_cd_sector_lba != s) {
            k_cd_sector_lba = 0xFFFFFFFFu;
            if (k_cd_read(s, 0, 2048, k_cd_sector) < 0) {
                *pos = 0xFFFFFFFFu;
                return NULL;
            }
            k_cd_sector_lba = s;
        }
        const u8 *rec = k_cd_sector + off;
        u32 len = off + 34 <= 2048 ? rec[0] : 0;
        if (len < 34 || off + len > 2048) {
            *pos = (*pos / 2048 + 1) * 2048;
            continue;
        }
        *pos += len;
        if (33u + rec[32] <= len && !(rec[32] == 1 && rec[33] <= 1)) return rec; /* not "." or ".." */
    }
    return NULL;
}

/* Looks one name up in the directory at (lba, size); answers 0 with the record's extent and size,
 * -1 when it is not there, -2 on a read error. */
static int find_in_dir(u32 lba, u32 size, const char *name, u32 len, u32 *out_lba, u32 *out_size, int *is_dir)
{
    u32 pos = 0;
    for (const u8 *rec; (rec = dir_record(lba, size, &pos));) {
        if (name_matches(name, len, rec + 33, rec[32])) {
            *out_lba = le32(rec + 2);
            *out_size = le32(rec + 10);
            *is_dir = (rec[25] & 2) != 0;
            return 0;
        }
    }
    return pos == 0xFFFFFFFFu ? -2 : -1;
}

/* Finds a file (or with want_dir a directory) by its path on the disc (components separated by
 * '\' or '/'). Answers 0 with its first sector and size, -1 when there is no such file, -2 when
 * the disc cannot be read or holds no ISO9660 volume. */
int k_iso_lookup(const char *path, u32 *lba, u32 *size, int want_dir)
{
    k_cd_sector_lba = 0xFFFFFFFFu;
    if (k_cd_read(16, 0, 2048, k_cd_sector) < 0) return -2;
    if (k_cd_sector[0] != 1 || memcmp(k_cd_sector + 1, "CD001", 5) != 0) return -2;
    u32 dir_lba = le32(k_cd_sector + 156 + 2), dir_size = le32(k_cd_sector + 156 + 10);
    int is_dir = 1;
    const char *p = path;
    for (;;) {
        while (*p == '\\' || *p == '/') ++p;
        if (!*p) break;
        const char *end = p;
        while (*end && *end != '\\' && *end != '/') ++end;
        if (!is_dir) return -1;
        int r = find_in_dir(dir_lba, dir_size, p, (u32)(end - p), &dir_lba, &dir_size, &is_dir);
        if (r < 0) return r;
        p = end;
    }
    if (is_dir != (want_dir != 0)) return -1;
    *lba = dir_lba;
    *size = dir_size;
    return 0;
}

int k_iso_find(const char *path, u32 *lba, u32 *size)
{
    return k_iso_lookup(path, lba, size, 0);
}

/* The listing of a directory of the disc (dev_cd_firstfile and dev_cd_nextfile): the path's last
 * component is the pattern, the rest the directory. Each entry gives the name as it stands on the
 * disc (cut to 19 characters), the record's flags as its attribute (2 for a directory), its size
 * and first sector; NULL after the last, or when the directory is not on the disc. */
static u32 k_list_lba, k_list_size, k_list_pos;
static char k_list_pattern[20];

DirEntry *k_iso_nextfile(DirEntry *out)
{
    for (const u8 *rec; (rec = dir_record(k_list_lba, k_list_size, &k_list_pos));) {
        char name[20];
        u32 n = rec[32] < sizeof name ? rec[32] : sizeof name - 1;
        memcpy(name, rec + 33, n);
        name[n] = 0;
        if (!k_name_match(k_list_pattern, name, 1)) continue;
        memset(out, 0, sizeof *out);
        strcpy(out->name, name);
        out->attr = rec[25];
        out->size = le32(rec + 10);
        out->head = le32(rec + 2);
        return out;
    }
    return NULL;
}

DirEntry *k_iso_firstfile(const char *path, DirEntry *out)
{
    char dir[128];
    const char *pattern = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') pattern = p + 1;
    u32 n = (u32)(pattern - path);
    k_list_size = 0;
    if (n >= sizeof dir) return NULL;
    memcpy(dir, path, n);
    dir[n] = 0;
    if (k_iso_lookup(dir, &k_list_lba, &k_list_size, 1) < 0) {
        k_list_size = 0;
        return NULL;
    }
    strncpy(k_list_pattern, pattern, sizeof k_list_pattern - 1);
    k_list_pattern[sizeof k_list_pattern - 1] = 0;
    k_list_pos = 0;
    return k_iso_nextfile(out);
}
