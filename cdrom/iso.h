/* The iso_ interface: the mounted disc as the CD-ROM controller sees it.
 *
 * Free functions over a disc image reader handle (null = no disc). Reads and most TOC queries pass
 * through the mod runtime's disc hooks, which may append a data extent behind the stock disc
 * (shown as one more data track), replace the CD-DA layout and patch sectors. The controller is
 * the only caller and runs on the emulation thread. C99 and C++ alike. */
#ifndef VANDORIEL_CDROM_ISO_H
#define VANDORIEL_CDROM_ISO_H

#include <stdint.h>

#ifdef __cplusplus
namespace PS1 { class ISOReader; }
typedef PS1::ISOReader *iso_handle_t;
extern "C" {
#else
typedef struct ISOReaderOpaque *iso_handle_t;
#endif

iso_handle_t iso_open(const char *path);
/* Why the last iso_open failed (the file and the problem), "" after a successful one. */
const char *iso_last_open_error(void);
void iso_close(iso_handle_t h);

int iso_read_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len);
int iso_read_raw_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len);
int iso_read_subq(iso_handle_t h, uint32_t lba, uint8_t *buf, int buf_len, int *valid);
/* Why the disc image reader's last sector read failed (the file, the sector and the problem), "" when
 * it did not fail. */
const char *iso_last_read_error(iso_handle_t h);
/* Whether that read asked for a sector past the end of the image and of its ISO9660 volume: the
 * lead-out of a whole disc, which holds no data, rather than a sector the image cannot give. */
int iso_last_read_in_lead_out(iso_handle_t h);

uint32_t iso_sector_count(iso_handle_t h);
int iso_track_count(iso_handle_t h);
uint32_t iso_track_start_lba(iso_handle_t h, int track);
uint32_t iso_track_pregap_lba(iso_handle_t h, int track);
int iso_track_is_audio(iso_handle_t h, int track);

int iso_cdda_track_count(iso_handle_t h);
uint32_t iso_cdda_track_start_lba(iso_handle_t h, int track);
uint32_t iso_cdda_track_pregap_lba(iso_handle_t h, int track);
int iso_cdda_track_is_audio(iso_handle_t h, int track);
uint32_t iso_cdda_sector_count(iso_handle_t h);
int iso_read_cdda_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len);

#ifdef __cplusplus
}
#endif

#endif
