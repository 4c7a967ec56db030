/* The two word-window tests of the automatic recognition of screen-edge tests, shared by the
 * widescreen runtime (the interpreter asks them about the code around an instruction it runs) and
 * the recompiler (which asks them about the code it translates, so translated code widens the same
 * instructions): whether a window of instruction words compares against both a screen-width and a
 * screen-height immediate, and whether a BLTZ in it guards a screen-width compare. The immediates
 * are compared as 16-bit values, so a listed value above 65535 never matches. Pure functions of
 * their arguments; C99 and C++ alike. */
#ifndef VANDORIEL_GPU_WS_RECOGNISE_H
#define VANDORIEL_GPU_WS_RECOGNISE_H

#include <stdint.h>

/* The window both ask about around an instruction: from 512 bytes before it to 512 after it, at
 * most 257 words. */
enum { WS_RECOGNISE_WINDOW_BEFORE = 512, WS_RECOGNISE_WINDOW_AFTER = 512, WS_RECOGNISE_WINDOW_WORDS = 257 };

/* The immediates that mark a screen-width and a screen-height compare unless the profile lists its
 * own, at most WS_RECOGNISE_MAX_IMMS of each. */
#define WS_RECOGNISE_DEFAULT_W_IMMS 320, 321
#define WS_RECOGNISE_DEFAULT_H_IMMS 224, 241
enum { WS_RECOGNISE_DEFAULT_IMM_COUNT = 2, WS_RECOGNISE_MAX_IMMS = 8 };

static inline int ws_recognise_imm_listed(const uint32_t *list, int n, uint32_t imm)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == (imm & 0xFFFFu)) return 1;
    return 0;
}

/* SLTI or SLTIU (opcodes 10, 11). */
static inline int ws_recognise_is_compare_imm(uint32_t w) { return (w >> 26) == 10 || (w >> 26) == 11; }

/* An SLTI or SLTIU against a width immediate at index i of the window. */
static inline int ws_recognise_width_compare(const uint32_t *words, int count, int i, const uint32_t *w_imms, int w_n)
{
    return i >= 0 && i < count && ws_recognise_is_compare_imm(words[i]) &&
           ws_recognise_imm_listed(w_imms, w_n, words[i] & 0xFFFFu);
}

/* The words hold an SLTI or SLTIU whose immediate is a width immediate and one whose immediate is
 * a height immediate (a word matching a width immediate is not tested against the heights). */
static inline int ws_recognise_screen_cull(const uint32_t *words, int count, const uint32_t *w_imms, int w_n,
                                           const uint32_t *h_imms, int h_n)
{
    int width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        if (!ws_recognise_is_compare_imm(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFFu;
        if (ws_recognise_imm_listed(w_imms, w_n, imm)) width = 1;
        else if (ws_recognise_imm_listed(h_imms, h_n, imm)) height = 1;
    }
    return width && height;
}

/* The word at index is a BLTZ guarding a width compare: the compare in its delay slot, or, after
 * an ADDU into the BLTZ's register just before it, in one of the two words after a SUBU of the
 * same operands among the next four words. */
static inline int ws_recognise_bltz_guard(const uint32_t *words, int count, int index, const uint32_t *w_imms,
                                          int w_n)
{
    if (index < 0 || index >= count) return 0;
    const uint32_t w = words[index];
    if ((w >> 26) != 1 || ((w >> 16) & 31u) != 0) return 0;
    if (ws_recognise_width_compare(words, count, index + 1, w_imms, w_n)) return 1;
    if (index < 1) return 0;
    const uint32_t add = words[index - 1];
    const uint32_t rs = (w >> 21) & 31u;
    if ((add >> 26) != 0 || (add & 63u) != 0x21 || ((add >> 11) & 31u) != rs) return 0;
    const uint32_t a_rs = (add >> 21) & 31u, a_rt = (add >> 16) & 31u;
    for (int i = index + 1; i <= index + 4 && i < count; ++i) {
        const uint32_t s = words[i];
        if ((s >> 26) != 0 || (s & 63u) != 0x23 || ((s >> 21) & 31u) != a_rs || ((s >> 16) & 31u) != a_rt) continue;
        if (ws_recognise_width_compare(words, count, i + 1, w_imms, w_n) ||
            ws_recognise_width_compare(words, count, i + 2, w_imms, w_n))
            return 1;
    }
    return 0;
}

#endif
