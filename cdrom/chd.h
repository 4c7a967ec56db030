/* CHD ("MAME compressed hunks of data") images, version 5: the container the disc image reader
 * opens for ".chd" discs.
 *
 * A CHD holds a logical byte stream cut into hunks of equal size. A hunk map says, per hunk, how
 * it is stored: compressed by one of up to four codecs named in the header, stored plain, a copy of
 * an earlier hunk of the same image ("self"), or a run of units of a parent image ("parent"). Every
 * stored hunk carries a CRC-16 that is checked after decompression, and the map itself carries one.
 * Metadata items (tag, index, bytes) hang off the header in a linked list; CD images describe their
 * tracks there ("CHT2", older "CHTR" text items).
 *
 * Codecs read: zlib, lzma, huff, flac, zstd, and the CD codecs cdzl, cdlz, cdzs, cdfl (sector data
 * and sub-channel data compressed apart; sync and parity of sectors whose parity verified are
 * dropped by the writer and rebuilt here). Versions before 5 are refused.
 *
 * The operations keep the names and shape of the common C interface to CHD images, so callers read
 * the same whatever library stood behind them. Every failure also leaves a sentence naming the file
 * in `chd_last_error` (per thread). One `chd_file` serves one thread at a time (a parent image is
 * read through by its children, so a parent and its children belong to one thread); separate
 * handles of one image are independent. Reads use positioned I/O and never move a shared file
 * offset. */
#ifndef VANDORIEL_CDROM_CHD_H
#define VANDORIEL_CDROM_CHD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum chd_error {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_VERIFY_INCOMPLETE = 22,
    CHDERR_INVALID_METADATA = 23,
    CHDERR_INVALID_STATE = 24,
    CHDERR_OPERATION_PENDING = 25,
    CHDERR_NO_ASYNC_OPERATION = 26,
    CHDERR_UNSUPPORTED_FORMAT = 27
} chd_error;

#define CHD_OPEN_READ 1
#define CHD_OPEN_READWRITE 2

#define CHD_MAKE_TAG(a, b, c, d) \
    ((((uint32_t)(a)) << 24) | (((uint32_t)(b)) << 16) | (((uint32_t)(c)) << 8) | ((uint32_t)(d)))

#define CHD_CODEC_NONE 0u
#define CHD_CODEC_ZLIB CHD_MAKE_TAG('z', 'l', 'i', 'b')
#define CHD_CODEC_LZMA CHD_MAKE_TAG('l', 'z', 'm', 'a')
#define CHD_CODEC_HUFFMAN CHD_MAKE_TAG('h', 'u', 'f', 'f')
#define CHD_CODEC_FLAC CHD_MAKE_TAG('f', 'l', 'a', 'c')
#define CHD_CODEC_ZSTD CHD_MAKE_TAG('z', 's', 't', 'd')
#define CHD_CODEC_CD_ZLIB CHD_MAKE_TAG('c', 'd', 'z', 'l')
#define CHD_CODEC_CD_LZMA CHD_MAKE_TAG('c', 'd', 'l', 'z')
#define CHD_CODEC_CD_FLAC CHD_MAKE_TAG('c', 'd', 'f', 'l')
#define CHD_CODEC_CD_ZSTD CHD_MAKE_TAG('c', 'd', 'z', 's')

#define CHDMETATAG_WILDCARD 0u
#define CDROM_TRACK_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'T', 'R')
#define CDROM_TRACK_METADATA2_TAG CHD_MAKE_TAG('C', 'H', 'T', '2')

#define CHDFLAGS_HAS_PARENT 0x00000001u

/* A CD frame as CHD images store it: 2352 bytes of sector data, then 96 of sub-channel data. */
#define CHD_CD_FRAME_BYTES 2448u
#define CHD_CD_SECTOR_BYTES 2352u
#define CHD_CD_SUBCODE_BYTES 96u

/* Largest hunk this reader accepts. CD images use a few frames per hunk (8 by default); a header
 * asking for more than this is treated as damaged rather than trusted with the allocation. */
#define CHD_MAX_HUNK_BYTES (1u << 20)
/* Largest hunk count accepted (the decoded map takes 12 bytes per hunk). */
#define CHD_MAX_HUNKS (1u << 22)

typedef struct chd_header {
    uint32_t length;         /* header bytes (124 for version 5) */
    uint32_t version;
    uint32_t flags;          /* CHDFLAGS_HAS_PARENT when the image names a parent */
    uint32_t compression[4]; /* codec tags; CHD_CODEC_NONE for an uncompressed image */
    uint32_t hunkbytes;
    uint32_t totalhunks;     /* number of hunks: logicalbytes / hunkbytes, rounded up */
    uint64_t logicalbytes;
    uint64_t metaoffset;
    uint64_t mapoffset;
    uint32_t unitbytes;
    uint64_t unitcount;
    uint8_t sha1[20];        /* of the data and metadata together */
    uint8_t rawsha1[20];     /* of the data alone */
    uint8_t parentsha1[20];  /* all zero without a parent */
} chd_header;

typedef struct chd_file chd_file;

/* Opens `filename` for reading. `parent` is the open parent image for a child image, else null.
 * On success *chd receives the handle. */
chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **chd);
void chd_close(chd_file *chd);
const chd_header *chd_get_header(chd_file *chd);

/* Decompresses hunk `hunknum` (all `hunkbytes` of it) into `buffer`, checking its CRC. */
chd_error chd_read(chd_file *chd, uint32_t hunknum, void *buffer);

/* The `searchindex`-th metadata item whose tag is `searchtag` (any tag for CHDMETATAG_WILDCARD):
 * up to `outputlen` bytes to `output`; its full length, tag and flags to the result pointers that
 * are not null. CHDERR_METADATA_NOT_FOUND when there is no such item. */
chd_error chd_get_metadata(chd_file *chd, uint32_t searchtag, uint32_t searchindex, void *output,
                           uint32_t outputlen, uint32_t *resultlen, uint32_t *resulttag,
                           uint8_t *resultflags);

const char *chd_error_string(chd_error err);

/* The last failure of a chd_ call on this thread as one sentence beginning with the image path;
 * empty when none failed yet. */
const char *chd_last_error(void);

/* Records a failure found above this layer (the CD track layout) for `chd_last_error`, as
 * "<path>: <what>". */
void chd_note_error(const char *path, const char *what);

/* How a hunk is stored, for diagnostics and tests. */
typedef enum chd_hunk_kind {
    CHD_HUNK_CODEC0 = 0, /* compressed by header codec 0 (1, 2, 3 likewise) */
    CHD_HUNK_CODEC1 = 1,
    CHD_HUNK_CODEC2 = 2,
    CHD_HUNK_CODEC3 = 3,
    CHD_HUNK_PLAIN = 4,  /* stored uncompressed */
    CHD_HUNK_SELF = 5,   /* a copy of an earlier hunk; `offset` is its number */
    CHD_HUNK_PARENT = 6, /* from the parent image; `offset` is the unit number there */
    CHD_HUNK_ZERO = 7    /* absent from an uncompressed image without parent: reads as zeros */
} chd_hunk_kind;

typedef struct chd_hunk_info {
    chd_hunk_kind kind;
    uint32_t length;     /* stored bytes in the file (0 for self, parent and zero hunks) */
    uint64_t offset;     /* file offset of the stored bytes, or as noted above */
    uint16_t crc;        /* CRC-16 of the decompressed hunk (compressed maps only) */
} chd_hunk_info;

chd_error chd_get_hunk_info(chd_file *chd, uint32_t hunknum, chd_hunk_info *info);

#ifdef __cplusplus
}
#endif

#endif
