// The backdrop recogniser's scan: which ADDI, ADDIU, ADDU or OR instructions of a window of guest
// code words are the two preload adds that follow a camera multiply (the camera x, the halfword at
// 0x1F800176, divided through a multiply by 0x66666667 and shifted to a column, then added to two
// immediates, the smaller the left preload and the larger the right one). Pure functions of the
// words: the interpreter scans guest RAM around an instruction it runs (overlay/title_hooks.cpp),
// the recompiler the image it translates (tools/recompiler/sites.cpp), so translated and
// interpreted code find the same sites.
#pragma once

#include <cstdint>

namespace backdrop_recogniser {

// The window around an address: from 512 bytes before it to 516 after it, at most 258 words.
constexpr uint32_t kWindowBefore = 512, kWindowAfter = 516;
constexpr int kWindowWords = 258;
constexpr int kMaxRecords = 32;
// The camera x the preloads follow.
constexpr uint32_t kCameraHalf = 0x1F800176u;

// A site: its index in the window, its kind (1 the left preload, 2 the right one) and the distance
// between the two preloads' immediates.
struct Record {
    int index;
    uint8_t kind;
    int16_t value;
};

// Walks back from the instruction before index (not below floor) to the last writer of reg and
// evaluates it as a constant (LUI, ORI and ADDIU on a traced register, moves), depth writers deep.
bool trace_constant(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth, uint32_t *out);
// The same walk, true when reg comes from a halfword load of the camera x (through adds, moves and
// subtractions), depth writers deep.
bool trace_camera(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth);
// The sites of one window, at most kMaxRecords (an index keeps its first record); answers the count.
int classify_window(const uint32_t *win, int n, Record *out);
// The kind (0 when none) and value of the instruction at index of the window.
uint8_t site_at(const uint32_t *win, int n, int index, int16_t *value);

} // namespace backdrop_recogniser
