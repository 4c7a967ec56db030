/* Memory cards: the file system of the "buXY:" devices and the card functions of the A0/B0 tables.
 *
 * A card is 1,024 sectors of 128 bytes: sector 0 holds "MC" and a checksum, sectors 1-15 are the
 * directory (one entry per 8 KiB block 1-15), sectors 16-35 the list of replaced sectors, sector 63
 * a copy of sector 0; block b is sectors 64b to 64b + 63. A directory entry holds the block's state
 * (0xA0 free; 0x51 first, 0x52 middle, 0x53 last block of a file; 0xA1-0xA3 the same once erased,
 * which counts as free), the file size in its first block, the index of the next block (0xFFFF at
 * the end), the file name (up to 20 characters) and an XOR checksum of its first 127 bytes.
 *
 * The card functions work synchronously: a sector transfer is complete when the call returns, and
 * the completion event is delivered before it returns (hardware events for the sector functions,
 * software events for the card-level ones), so a title waiting for the event finds it at once. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

#define CARD_ENTRIES 15
#define ST_FREE 0xA0
#define ST_FIRST 0x51
#define ST_MIDDLE 0x52
#define ST_LAST 0x53

static u8 k_card_dir[CARD_ENTRIES][128];
static u8 k_card_links[2][CARD_ENTRIES]; /* each port's chains as last read or written: the next
                                            block's index, 0xFF at a file's end */
static u8 k_card_frame[128];
static u32 k_card_last_chan;
static u32 k_card_auto;

static u32 entry_state(u32 i)
{
    return k_card_dir[i][0];
}

static u32 entry_next(u32 i)
{
    return k_card_dir[i][8] | (u32)k_card_dir[i][9] << 8;
}

static u32 entry_size(u32 i)
{
    const u8 *e = k_card_dir[i];
    return (u32)e[4] | (u32)e[5] << 8 | (u32)e[6] << 16 | (u32)e[7] << 24;
}

static int entry_is_free(u32 i)
{
    return (entry_state(i) & 0xF0) == 0xA0;
}

static void seal_frame(u8 *frame)
{
    u8 x = 0;
    for (u32 i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

static void note_link(u32 port, u32 i)
{
    u32 next = entry_next(i);
    k_card_links[port][i] = (u8)(next < CARD_ENTRIES ? next : 0xFF);
}

/* Reads the directory of a card; 0, -1 without a card, -2 on a failed read, -3 when the card is
 * not formatted. */
int k_card_load_dir(u32 port)
{
    int r = k_card_read_sector(port, 0, k_card_frame);
    if (r < 0) return r;
    if (k_card_frame[0] != 'M' || k_card_frame[1] != 'C') return -3;
    for (u32 i = 0; i < CARD_ENTRIES; ++i) {
        if ((r = k_card_read_sector(port, i + 1, k_card_dir[i])) < 0) return r;
        note_link(port, i);
    }
    return 0;
}

static int store_entry(u32 port, u32 i)
{
    seal_frame(k_card_dir[i]);
    note_link(port, i);
    return k_card_write_sector(port, i + 1, k_card_dir[i]);
}

static int name_equals(u32 i, const char *name)
{
    return strncmp((const char *)k_card_dir[i] + 0x0A, name, 20) == 0;
}

/* The directory index of the first block of a file, -1 when there is none. */
int k_card_find(const char *name)
{
    for (u32 i = 0; i < CARD_ENTRIES; ++i)
        if (entry_state(i) == ST_FIRST && name_equals(i, name)) return (int)i;
    return -1;
}

/* Creates a file of `blocks` blocks (at least one) in the loaded directory and writes the changed
 * entries. Answers the index of its first block, -E_EXIST, -E_NOSPC or -E_IO. */
int k_card_create(u32 port, const char *name, u32 blocks)
{
    if (blocks == 0) blocks = 1;
    if (k_card_find(name) >= 0) return -E_EXIST;
    u32 chain[CARD_ENTRIES], n = 0;
    for (u32 i = 0; i < CARD_ENTRIES && n < blocks; ++i)
        if (entry_is_free(i)) chain[n++] = i;
    if (n < blocks) return -E_NOSPC;
    for (u32 k = 0; k < n; ++k) {
        u8 *e = k_card_dir[chain[k]];
        memset(e, 0, 128);
        e[0] = k == 0 ? ST_FIRST : k + 1 == n ? ST_LAST : ST_MIDDLE;
        u32 next = k + 1 < n ? chain[k + 1] : 0xFFFF;
        e[8] = (u8)next;
        e[9] = (u8)(next >> 8);
        if (k == 0) {
            u32 size = n * 8192;
            e[4] = (u8)size;
            e[5] = (u8)(size >> 8);
            e[6] = (u8)(size >> 16);
            e[7] = (u8)(size >> 24);
            strncpy((char *)e + 0x0A, name, 20);
        }
        if (store_entry(port, chain[k]) < 0) return -E_IO;
    }
    return (int)chain[0];
}

/* Erases a file: its blocks keep their contents and are marked erased (free). */
int k_card_erase(u32 port, const char *name)
{
    int i = k_card_find(name);
    if (i < 0) return -E_NOENT;
    for (u32 b = (u32)i, guard = 0; b < CARD_ENTRIES && guard < CARD_ENTRIES; ++guard) {
        u32 next = entry_next(b);
        k_card_dir[b][0] = (u8)(entry_state(b) - ST_FIRST + 0xA1);
        if (store_entry(port, b) < 0) return -E_IO;
        b = next;
    }
    return 0;
}

/* Brings an erased file back: the erased first block of that name and the blocks chained to it,
 * as long as they are still marked erased (no file has taken them since). */
int k_card_undelete(u32 port, const char *name)
{
    int first = -1;
    for (u32 i = 0; i < CARD_ENTRIES && first < 0; ++i)
        if (entry_state(i) == 0xA1 && name_equals(i, name)) first = (int)i;
    if (first < 0) return -E_NOENT;
    if (k_card_find(name) >= 0) return -E_EXIST;
    for (u32 b = (u32)first, guard = 0; b < CARD_ENTRIES && guard < CARD_ENTRIES; ++guard) {
        u32 state = entry_state(b), next = entry_next(b);
        if (state < 0xA1 || state > 0xA3) return -E_IO;
        k_card_dir[b][0] = (u8)(state - 0xA1 + ST_FIRST);
        if (store_entry(port, b) < 0) return -E_IO;
        b = next;
    }
    return 0;
}

/* Gives a file a new name on the same card. */
int k_card_rename(u32 port, const char *from, const char *to)
{
    int i = k_card_find(from);
    if (i < 0) return -E_NOENT;
    if (k_card_find(to) >= 0) return -E_EXIST;
    memset(k_card_dir[i] + 0x0A, 0, 21);
    strncpy((char *)k_card_dir[i] + 0x0A, to, 20);
    return store_entry(port, (u32)i) < 0 ? -E_IO : 0;
}

u32 k_card_file_size(int first)
{
    return entry_size((u32)first);
}

/* The directory index of block n (0 the first) of the file whose first block is `first`, from the
 * port's directory as last read or written; -1 past the chain's end. */
int k_card_block(u32 port, u32 first, u32 n)
{
    u32 b = first;
    for (u32 i = 0; i < n && b < CARD_ENTRIES; ++i) b = k_card_links[port][b];
    return b < CARD_ENTRIES && n < CARD_ENTRIES ? (int)b : -1;
}

/* Writes an empty file system: the header, fifteen free entries, an empty replaced-sector list. */
int k_card_format(u32 port)
{
    memset(k_card_frame, 0, 128);
    k_card_frame[0] = 'M';
    k_card_frame[1] = 'C';
    seal_frame(k_card_frame);
    if (k_card_write_sector(port, 0, k_card_frame) < 0 || k_card_write_sector(port, 63, k_card_frame) < 0) return -E_IO;
    for (u32 i = 0; i < CARD_ENTRIES; ++i) {
        memset(k_card_dir[i], 0, 128);
        k_card_dir[i][0] = ST_FREE;
        k_card_dir[i][8] = 0xFF;
        k_card_dir[i][9] = 0xFF;
        if (store_entry(port, i) < 0) return -E_IO;
    }
    for (u32 s = 16; s < 36; ++s) {
        memset(k_card_frame, 0, 128);
        memset(k_card_frame, 0xFF, 4);
        k_card_frame[8] = 0xFF;
        k_card_frame[9] = 0xFF;
        seal_frame(k_card_frame);
        if (k_card_write_sector(port, s, k_card_frame) < 0) return -E_IO;
    }
    return 0;
}

/* Whether a name matches a listing's pattern: '?' is any one character, '*' the rest of the name.
 * For the disc, letters match in either case and the name's ";1" may be left out. */
int k_name_match(const char *pat, const char *name, int disc)
{
    for (u32 i = 0; i < 20; ++i) {
        int p = (u8)pat[i], c = (u8)name[i];
        if (p == '*') return 1;
        if (disc && !p && c == ';') return 1;
        if (!p || !c) return p == c;
        if (disc) p = toupper(p), c = toupper(c);
        if (p != '?' && p != c) return 0;
    }
    return 1;
}

static char k_find_pattern[21];
static u32 k_find_next;

static DirEntry *find_from(DirEntry *out)
{
    for (u32 i = k_find_next; i < CARD_ENTRIES; ++i) {
        if (entry_state(i) != ST_FIRST || !k_name_match(k_find_pattern, (const char *)k_card_dir[i] + 0x0A, 0)) continue;
        memset(out, 0, sizeof *out);
        strncpy(out->name, (const char *)k_card_dir[i] + 0x0A, 20);
        out->attr = entry_state(i);
        out->size = entry_size(i);
        out->head = i + 1;
        k_find_next = i + 1;
        return out;
    }
    k_find_next = CARD_ENTRIES;
    return NULL;
}

DirEntry *k_card_firstfile(u32 port, const char *pattern, DirEntry *out)
{
    if (k_card_load_dir(port) < 0) return NULL;
    strncpy(k_find_pattern, pattern, 20);
    k_find_pattern[20] = 0;
    k_find_next = 0;
    return find_from(out);
}

DirEntry *k_card_nextfile(DirEntry *out)
{
    return find_from(out);
}

/* Card functions of the call tables ------------------------------------------------------------ */

static u32 port_of(u32 chan)
{
    return (chan >> 4) & 1;
}

static void card_event(u32 class_, int result)
{
    u32 spec = result == 0 ? EVSPEC_IOE : result == -1 ? EVSPEC_TIMEOUT : EVSPEC_ERROR;
    k_deliver_event(class_, spec);
}

/* _card_read / _card_write (B0 4F/4E): one sector, then the hardware card event. */
u32 k_card_read(u32 chan, u32 sector, u8 *buf)
{
    if (sector >= 1024) return 0;
    k_card_last_chan = chan;
    card_event(EVCLASS_CARD_HW, k_card_read_sector(port_of(chan), sector, buf));
    return 1;
}

u32 k_card_write(u32 chan, u32 sector, const u8 *buf)
{
    if (sector >= 1024) return 0;
    k_card_last_chan = chan;
    card_event(EVCLASS_CARD_HW, k_card_write_sector(port_of(chan), sector, buf));
    return 1;
}

/* _card_info (A0 AB): whether a card answers in that port, as a software card event. */
u32 k_card_info(u32 chan)
{
    k_card_last_chan = chan;
    card_event(EVCLASS_CARD_SW, k_card_read_sector(port_of(chan), 0, k_card_frame));
    return 1;
}

/* _card_load (A0 AC): reads the card's directory, as a software card event. */
u32 k_card_load(u32 chan)
{
    k_card_last_chan = chan;
    int r = k_card_load_dir(port_of(chan));
    card_event(EVCLASS_CARD_SW, r == -1 ? -1 : r < 0 ? -2 : 0);
    return 1;
}

u32 k_card_chan(void)
{
    return k_card_last_chan;
}

u32 k_card_set_auto(u32 flag)
{
    k_card_auto = flag;
    return 1;
}

/* _card_status / _card_wait (B0 5C/5D): a card is never busy between calls. */
u32 k_card_status(u32 slot)
{
    (void)slot;
    return 1;
}

/* bufs_cb_0 to bufs_cb_4 (A0 A7-AA, AE): the card driver's completion callbacks, each delivering
 * one hardware card event: done, error, timeout, a new card, an error of an earlier write. */
static void card_callback(u32 spec)
{
    k_deliver_event(EVCLASS_CARD_HW, spec);
}

u32 k_bufs_cb_0(void) { card_callback(EVSPEC_IOE); return 0; }
u32 k_bufs_cb_1(void) { card_callback(EVSPEC_ERROR); return 0; }
u32 k_bufs_cb_2(void) { card_callback(EVSPEC_TIMEOUT); return 0; }
u32 k_bufs_cb_3(void) { card_callback(EVSPEC_NEW); return 0; }
u32 k_bufs_cb_4(void) { card_callback(EVSPEC_ERROR | 1); return 0; }

/* card_write_test (A0 AF): 1 when a card answers in the channel's port. */
u32 k_card_write_test(u32 chan)
{
    return k_card_read_sector(port_of(chan), 0, k_card_frame) == 0;
}

/* InitCARD, StartCARD, StopCARD, _bu_init: the card needs no background work here, since every
 * transfer runs to its end inside the call that asks for it. */
u32 k_card_nop(void)
{
    return 1;
}
