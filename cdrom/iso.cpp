// The iso_ interface (see iso.h): the disc image reader with the mod runtime's disc hooks around it.

#include "cdrom/iso.h"

#include "cdrom/disc_image.h"
#include "core/mod_hooks.h"

#include <cstring>
#include <string>

namespace {

// Wraps a heap-allocated ISOReader in C functions that consult the mod hooks first. Sector reads
// try the appended extent before the image and then patch the buffer, while the iso_cdda_
// functions switch to a replacement layout whenever the hook reports tracks. The open error is
// kept here because a failed iso_open deletes its reader.
std::string s_last_open_error;

bool extent_active() { return psx_mod_disc_extent_start() != 0; }

} // namespace

extern "C" {

iso_handle_t iso_open(const char *path)
{
    auto *reader = new PS1::ISOReader();
    if (!path || !reader->Open(path)) {
        // The message must be copied before the delete, because GetLastError returns a reference
        // into the reader.
        s_last_open_error = path ? reader->GetLastError() : "no disc image path given";
        delete reader;
        return nullptr;
    }
    s_last_open_error.clear();
    return reader;
}

// The pointer is good until the next iso_open changes the string.
const char *iso_last_open_error(void) { return s_last_open_error.c_str(); }

void iso_close(iso_handle_t h)
{
    if (!h) return;
    h->Close();
    delete h;
}

int iso_read_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len)
{
    if (!h || !buf || buf_len < 2048) return 0;
    // The reader is asked only when the hook declines. A sector served by the hook therefore
    // leaves the reader's last read error as an earlier read set it.
    if (!psx_mod_read_disc_extent(uint32_t(lba), 0, buf, uint32_t(buf_len)) && !h->ReadSector(uint32_t(lba), buf))
        return 0;
    // Patching follows the read, which would otherwise overwrite it, and applies to extent and
    // image sectors alike.
    psx_mod_patch_disc_sector(lba, 0, buf, 2048);
    return 1;
}

int iso_read_raw_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len)
{
    if (!h || !buf || buf_len < 2352) return 0;
    if (!psx_mod_read_disc_extent(uint32_t(lba), 1, buf, uint32_t(buf_len)) && !h->ReadRawSector(uint32_t(lba), buf))
        return 0;
    psx_mod_patch_disc_sector(lba, 1, buf, 2352);
    return 1;
}

const char *iso_last_read_error(iso_handle_t h) { return h ? h->GetLastReadError().c_str() : ""; }

int iso_last_read_in_lead_out(iso_handle_t h) { return h && h->LastReadInLeadOut() ? 1 : 0; }

int iso_read_subq(iso_handle_t h, uint32_t lba, uint8_t *buf, int buf_len, int *valid)
{
    if (!h || !buf || !valid || buf_len < 12) return 0;
    const uint32_t e = psx_mod_disc_extent_start();
    // Sectors in the extent get a built record: with e = 300000, LBA 300010 has relative time 10
    // and the track number after the last stock one.
    if (e != 0 && lba >= e && lba < psx_mod_disc_sector_count(e)) {
        PS1::subq_build(buf, 0x41, h->TrackCount() + 1, lba - e, lba);
        *valid = 1;
        return 1;
    }
    bool ok = false;
    // A return of 0 means no record was read; a record that was read but is not valid returns 1
    // with *valid at 0.
    if (!h->ReadSubChannelQ(lba, buf, &ok)) return 0;
    *valid = ok ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(iso_handle_t h)
{
    return h ? psx_mod_disc_sector_count(h->GetSectorCount()) : 0;
}

int iso_track_count(iso_handle_t h)
{
    // Without a disc this answers 1, not 0, so the count cannot tell whether a disc is present.
    if (!h) return 1;
    return h->TrackCount() + (extent_active() ? 1 : 0);
}

uint32_t iso_track_start_lba(iso_handle_t h, int track)
{
    if (!h) return 0;
    if (extent_active() && track == h->TrackCount() + 1) return psx_mod_disc_extent_start();
    return h->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(iso_handle_t h, int track)
{
    if (!h) return 0;
    // The extent's track has no pregap, so both queries give the same start.
    if (extent_active() && track == h->TrackCount() + 1) return psx_mod_disc_extent_start();
    return h->TrackPregapLBA(track);
}

int iso_track_is_audio(iso_handle_t h, int track) { return h && h->TrackIsAudio(track) ? 1 : 0; }

int iso_cdda_track_count(iso_handle_t h)
{
    const int mod = psx_mod_cdda_track_count();
    if (mod != 0) return mod;
    return iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(iso_handle_t h, int track)
{
    if (psx_mod_cdda_track_count() != 0) return psx_mod_cdda_track_start(track);
    return iso_track_start_lba(h, track);
}

uint32_t iso_cdda_track_pregap_lba(iso_handle_t h, int track)
{
    if (psx_mod_cdda_track_count() != 0) return psx_mod_cdda_track_start(track);
    return iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(iso_handle_t h, int track)
{
    const int mod = psx_mod_cdda_track_count();
    // Track 1 is never audio in a replaced layout: with mod = 5, tracks 2 to 5 are.
    if (mod != 0) return track >= 2 && track <= mod ? 1 : 0;
    return iso_track_is_audio(h, track);
}

uint32_t iso_cdda_sector_count(iso_handle_t h)
{
    // Track 0 asks the hook for the end of the replaced layout.
    if (psx_mod_cdda_track_count() != 0) return psx_mod_cdda_track_start(0);
    return iso_sector_count(h);
}

int iso_read_cdda_sector(iso_handle_t h, int lba, uint8_t *buf, int buf_len)
{
    if (!h || !buf || buf_len < 2352) return 0;
    if (psx_mod_cdda_track_count() != 0) {
        uint32_t stock = 0;
        const int r = psx_mod_read_cdda_sector(uint32_t(lba), buf, uint32_t(buf_len), &stock);
        if (r == 1) return 1;
        // Result 2 redirects to a stock sector, read straight from the image without the extent
        // lookup or sector patches of iso_read_raw_sector.
        if (r == 2) return h->ReadRawSector(stock, buf) ? 1 : 0;
        return 0;
    }
    return iso_read_raw_sector(h, lba, buf, buf_len);
}

} // extern "C"
