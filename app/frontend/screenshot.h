// Screenshots: the request another thread makes for the next present, and the pictures start-up's
// test tools write.
//
// A request names a file; the next present of whichever path is active takes it, reads the
// picture back after drawing, writes an 8-bit RGB PNG (debug/png_writer.h) and publishes the
// result with a sequence number the requester polls: the result is stored before the sequence is
// incremented, so a reader that sees the new number also sees its result. Headless runs refuse
// requests (there is no present to take them).
//
// screenshot_display_rgb converts the displayed area through the GPU's own display conversion
// (15-bit through the screen-colour table, 24-bit bytes as they are), the picture a software
// present shows before scaling; screenshot_vram_rgb is the whole 1024 x 512 VRAM as 15-bit colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// 1 when the request is pending; 0 for a null or empty path or a headless run. The path is cut to
// 511 characters; a second request before the next present replaces the first.
int present_shot_request(const char *path);
// 1 with the pending path copied into buffer (cut to size - 1) and the request cleared; else 0.
int present_shot_take(char *buffer, int size);
// Publishes a finished screenshot: the result (ok != 0), then the sequence number.
void present_shot_done(int ok);
int present_shot_seq(void);
int present_shot_ok(void);
}

// The displayed picture as tightly packed RGB rows; false when the display has no area.
bool screenshot_display_rgb(std::vector<uint8_t> &rgb, int &width, int &height);
// The picture as it is presented at the widescreen aspect: the wide surface in native-wide
// rendering, the 4:3 picture stretched by the culling ratio while it is widened, else the display.
bool screenshot_presented_rgb(std::vector<uint8_t> &rgb, int &width, int &height);
// The whole VRAM (1024 x 512) as RGB rows, each 15-bit pixel widened to 8 bits per channel.
void screenshot_vram_rgb(std::vector<uint8_t> &rgb);
// Writes rgb (width x height) as a PNG file; false when the file cannot be written.
bool screenshot_write_png(const std::string &path, const std::vector<uint8_t> &rgb, int width, int height);
