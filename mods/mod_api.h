/* The mod function interface: the psx_mod_ functions through which plug-ins compiled into the
 * executable reach the machine. This header gathers the groups the mod runtime itself answers:
 * the plan (option values, resources), the HD texture session, guest memory and the mod arenas,
 * named counters, widescreen and display forwards, guest calls, the devices (CD-ROM DMA into RAM,
 * SPU sample banks and private voices, sound RAM and VRAM uploads), mod texture banks, and the
 * files of the disc as the mods present it. Setters that other subsystems own are declared with
 * them (the frontend's in app/frontend/frontend_api.h, the widescreen runtime's in gpu/).
 *
 * Every function answers 1 for success and 0 for a refusal and prints nothing unless its comment
 * says so; texts are copied out only when they fit with their terminating zero. The functions that
 * speak for "the current plug-in" answer for the plug-in whose callback is running and refuse
 * outside any callback. While the local player runs view-only mods in a netplay session, a
 * plug-in flagged host_output observes without changing the machine: inside its preview
 * (psx_mod_host_output_scope) reads are side-effect-free peeks and every call that changes the
 * machine is refused; outside a preview, its memory writes are dropped.
 *
 * Emulation thread only. C99 and C++ alike. */
#ifndef VANDORIEL_MODS_MOD_API_H
#define VANDORIEL_MODS_MOD_API_H

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The plan ---- */
int psx_mod_game_started(void);
/* The value the committed plan gives a package feature's option, copied with its zero. */
int psx_mod_option_value(const char *package, const char *feature, const char *option, char *out, uint32_t size);
int psx_mod_current_option_value(const char *option, char *out, uint32_t size);
/* The path of the current plug-in's resource, UTF-8. */
int psx_mod_current_resource_path(const char *resource, char *out, uint32_t size);

/* ---- HD texture session (print what they did) ---- */
int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack(void);

/* ---- Guest memory ---- */
uint32_t psx_mod_read_word(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint8_t psx_mod_read_byte(uint32_t address);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_byte(uint32_t address, uint8_t value);
/* A word of code: written, then its 4 bytes count as written code (no compiled translation trusted). */
void psx_mod_write_code_word(uint32_t address, uint32_t word);
/* 1 inside a host-output preview. */
int psx_mod_host_output_scope(void);
/* Zeroed guest memory for mods: the 1 MiB arena at 0x9F000000, the 8 MiB GPU/DMA arena at
 * 0x80800000; alignment 0 or a power of two up to 4096; 0 when refused. */
uint32_t psx_mod_alloc_guest_memory(uint32_t bytes, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t bytes, uint32_t alignment);

/* ---- Named counters (128 names; later names add to an overflow total) ---- */
/* The name is kept by pointer: it must stay valid for the process (a literal). */
void psx_mod_counter_add(const char *name, uint32_t amount);
/* Copies at most `capacity` counters in table order; answers how many there are. */
int psx_mod_counters_snapshot(const char **names, uint64_t *values, uint64_t *stamps, int capacity,
                              uint64_t *overflow);

/* ---- Widescreen and display ---- */
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
int psx_mod_tag_hud_primitive(uint32_t packet_address, int side);
int psx_mod_anchor_hud_primitive(uint32_t packet_address, int side);
int psx_mod_tag_screen_mask_quad(uint32_t packet_address);
int psx_mod_tag_radial_screen_mask_quad(uint32_t packet_address, float radius);
int psx_mod_tag_world_primitive(uint32_t packet_address, int flag);
void psx_mod_set_adaptive_backdrop_preload(int on);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

/* ---- Guest calls: run the guest function at target until it returns to return_address; every
 * register, pc, hi and lo come back as they were; the result is its v0 (0 inside a preview). The
 * uncharged forms give the cycles back when nothing forced them to be charged. ---- */
uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget,
                                              int *charged, uint64_t *cycles);
uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget, int *charged);

/* ---- Devices ---- */
/* Words into RAM as CD-ROM DMA writes them (overlay capture, code marking); source_lba < 0: none. */
int psx_mod_dma_write_ram(uint32_t address, const void *data, uint32_t length, int source_lba);
int psx_mod_host_write_ram(uint32_t address, const void *data, uint32_t length);
int psx_mod_spu_sample_bank(int bank, const void *data, int length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t parameters[8], int mode);
void psx_mod_spu_private_voice_stop(int voice_mask);
int psx_mod_spu_private_voice_volume(int voice, int left, int right);
uint32_t psx_mod_spu_private_voice_active(void);
/* Guest RAM to sound RAM through the SPU's DMA write path; restore: put the transfer mode back. */
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int restore);
/* The runtime library's LoadImage: a rectangle of 16-bit pixels from guest memory into VRAM. */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);

/* ---- Mod texture banks ---- */
/* Defines bank id (low 16 bits, not 0) with width x height VRAM-format pixels (copied). */
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t *pixels);
/* Called for a bank asked for before it was defined; it may define it. */
typedef void (*PSXModTextureBankResolver)(uint64_t bank, int *width, int *height);
void psx_mod_set_texture_bank_resolver(PSXModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int on);
/* A region (at most 16) of the GPU/DMA arena whose 76-byte texture packets carry a bank id. */
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t bytes, uint32_t alignment);
/* The renderer's side: a bank's pixels (null when unknown), and whether a draw may batch. */
const uint16_t *mod_texture_bank_pixels(uint64_t bank, int *width, int *height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, int blend_mode);

/* ---- Files of the disc as the mods present it ---- */
/* The whole file into the buffer; with a null buffer and length 0, only its size. */
int psx_mod_read_disc_file(const char *path, void *buffer, uint32_t buffer_length, uint32_t *length);
int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size);

#ifdef __cplusplus
}
#endif

#endif
