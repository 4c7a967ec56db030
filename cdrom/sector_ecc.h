/* Error detection and correction codes of CD-ROM data sectors.
 *
 * A raw data sector is 2352 bytes: the 12-byte sync pattern, a 4-byte header (BCD minute, second,
 * sector of the absolute disc time, then the mode), and the mode's payload:
 *   Mode 1:         2048 user bytes at 16, EDC at 2064, 8 zero bytes, P parity at 2076, Q at 2248.
 *   Mode 2 Form 1:  subheader twice at 16 and 20, 2048 user bytes at 24, EDC at 2072, P, Q as above.
 *   Mode 2 Form 2:  subheader twice, 2324 user bytes at 24, EDC at 2348 (zero when none recorded).
 * The form of a Mode 2 sector is bit 5 of its submode (subheader byte 2).
 *
 * EDC is a 32-bit CRC (polynomial 0x8001801B, processed reflected as 0xD8018001, register starting
 * at 0 with no final inversion), stored least significant byte first. The ECC is the sector's
 * Reed-Solomon product code: 86 P columns of a RS(26,24) code and 52 Q diagonals of a
 * RS(45,43) code over GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1), both over bytes 12-2075 (Q also over
 * P); in Mode 2 the four header bytes count as zero, so a sector's ECC survives being moved.
 *
 * Users: the CHD reader rebuilds sync and parity that the image format strips from sectors whose
 * parity verified, and synthesises raw sectors for tracks stored as user data only; tests build
 * disc images whose sectors verify. Pure functions over caller buffers; any thread. C99 and C++. */
#ifndef VANDORIEL_CDROM_SECTOR_ECC_H
#define VANDORIEL_CDROM_SECTOR_ECC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SECTOR_RAW_BYTES = 2352,
    SECTOR_FORM1_USER_BYTES = 2048,
    SECTOR_FORM2_USER_BYTES = 2324,
};

typedef enum SectorForm {
    SECTOR_MODE1 = 1,
    SECTOR_MODE2_FORM1 = 2,
    SECTOR_MODE2_FORM2 = 3,
} SectorForm;

typedef enum SectorCheck {
    SECTOR_OK = 0,
    SECTOR_NO_SYNC = 1,   /* bytes 0-11 are not 00, ten times FF, 00 */
    SECTOR_BAD_MODE = 2,  /* mode byte is neither 1 nor 2 */
    SECTOR_BAD_EDC = 3,
    SECTOR_BAD_ECC = 4,   /* P or Q parity disagrees (Mode 1 and Mode 2 Form 1 only) */
} SectorCheck;

/* The EDC register after `length` bytes, starting from `edc` (0 for a fresh computation). */
uint32_t sector_edc_update(uint32_t edc, const void *data, size_t length);

/* Sync pattern, BCD address of `lba` + 150 and the mode byte into bytes 0-15. */
void sector_write_header(uint8_t *sector, uint32_t lba, uint8_t mode);

/* Computes P then Q parity from bytes 12-2075 of `sector` and stores them at 2076-2351. Mode 2
 * sectors (byte 15 = 2) are computed with their header read as zero. */
void sector_ecc_generate(uint8_t *sector);

/* 1 when the P and Q parity stored in `sector` are those `sector_ecc_generate` would write. */
int sector_ecc_matches(const uint8_t *sector);

/* Fills the EDC (and for Mode 1 the zero gap, for Mode 1 and Form 1 the P and Q parity) of a
 * sector whose header, subheader and user data are in place. */
void sector_seal(uint8_t *sector, SectorForm form);

/* A complete raw sector: header for `lba`, for Mode 2 the 4-byte `subheader` twice (its Form 2 bit
 * is set or cleared to match `form`), the user data (2048 bytes, 2324 for Form 2), then EDC/ECC.
 * `subheader` is ignored for Mode 1 and may be null for Mode 2 (all zero but the form bit). */
void sector_build(uint8_t *out, uint32_t lba, SectorForm form, const uint8_t *subheader,
                  const uint8_t *user);

/* The form a sector's mode byte and submode declare (Mode 2 reads the first subheader copy);
 * 0 when the mode byte is neither 1 nor 2. */
int sector_form_of(const uint8_t *sector);

/* Checks sync, mode, EDC and (Mode 1, Form 1) ECC. A Form 2 sector with an EDC field of zero
 * passes: the field is optional there. */
SectorCheck sector_check(const uint8_t *sector);

#ifdef __cplusplus
}
#endif

#endif
