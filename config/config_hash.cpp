// Code-generation configuration hash (see config_hash.h).
//
// Lists are de-duplicated and sorted so that the order a profile lists its sites in never changes
// the cache directory. Record tables are sorted too; only the masked-reject sites and the
// instruction patches are keyed by the low 29 address bits, the other record streams hash the
// addresses as written.

#include "config/config_hash.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace VandorielV4 {

// Feeds the title profile's code-generation settings into one running 32-bit state, byte by byte,
// so both the values and their order decide the result. The helpers all end in byte(): names carry
// a terminator, words are split into four bytes, and lists and record tables are sorted and
// preceded by a count. overlay_codegen_config_hash starts from a fresh state, emits the streams in
// a fixed sequence and returns the state. Sorting is done on copies, so the profile is not
// modified.
void ConfigHash::name(std::string_view n)
{
    for (char c : n) byte(static_cast<uint8_t>(c));
    // The zero byte marks where the name ends, so a name and the data after it cannot run
    // together.
    byte(0);
}

void ConfigHash::word(uint32_t w)
{
    // Low byte first by shifting, so 0x12345678 feeds 78 56 34 12 whatever the host's byte order.
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(w >> (8 * i)));
}

void ConfigHash::words(std::string_view n, std::vector<uint32_t> list)
{
    name(n);
    std::sort(list.begin(), list.end());
    // unique drops only neighbouring repeats, hence the sort before it; the count is taken
    // afterwards. {8, 4, 8} is hashed as 2, 4, 8.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    word(static_cast<uint32_t>(list.size()));
    for (uint32_t v : list) word(v);
}

namespace {

// A record stream: the name, the record count, then each record's words, records sorted by their
// word tuples.
template <class Rec, class ToWords>
void record_stream(ConfigHash &h, std::string_view name, const std::vector<Rec> &recs, ToWords to_words)
{
    using Words = decltype(to_words(recs.front()));
    // The front() call above only supplies a type and is never evaluated, so an empty table is
    // fine and yields the name and a zero count.
    std::vector<Words> rows;
    rows.reserve(recs.size());
    for (const Rec &r : recs) rows.push_back(to_words(r));
    // Sorts the converted rows, so masked addresses are ordered by their masked value. Repeated
    // rows are kept, unlike in words().
    std::sort(rows.begin(), rows.end());
    h.name(name);
    h.word(static_cast<uint32_t>(rows.size()));
    for (const Words &row : rows)
        for (uint32_t w : row) h.word(w);
}

} // namespace

uint32_t overlay_codegen_config_hash(const GameConfig &cfg)
{
    using W2 = std::array<uint32_t, 2>;
    using W3 = std::array<uint32_t, 3>;
    using W4 = std::array<uint32_t, 4>;
    using W8 = std::array<uint32_t, 8>;
    // Drops the top three address bits: 0x80012340 and 0xA0012340 both become 0x00012340.
    constexpr uint32_t kPhys = 0x1FFFFFFFu;
    ConfigHash h;

    h.words("sprite_tag_funcs", cfg.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    // A stream behind an empty() test adds no bytes when unused, whereas an unguarded one still
    // adds its name and a zero count. Adding or removing a guard therefore changes the digest of
    // profiles that leave the list empty.
    if (!cfg.widescreen_cull_masked_reject.empty())
        record_stream(h, "cull_masked_reject", cfg.widescreen_cull_masked_reject, [&](const auto &r) {
            return W3{r.address & kPhys, r.expected, r.reject_mask};
        });
    if (!cfg.mod_instruction_sites.empty()) h.words("mod_instruction_sites", cfg.mod_instruction_sites);
    h.words("cull_bias", cfg.widescreen_cull_bias_sites);
    if (!cfg.widescreen_cull_bias_lower_sites.empty()) h.words("cull_bias_lower", cfg.widescreen_cull_bias_lower_sites);
    h.words("cull_range", cfg.widescreen_cull_range_sites);
    h.words("cull_a1", cfg.widescreen_cull_a1_sites);
    h.words("cull_screen_x", cfg.widescreen_cull_screen_x_sites);
    h.words("cull_slti", cfg.widescreen_cull_slti_sites);
    h.words("cull_slti_lower", cfg.widescreen_cull_slti_lower_sites);
    h.words("cull_bltz", cfg.widescreen_cull_bltz_sites);
    h.words("cull_negsub", cfg.widescreen_cull_negsub_sites);
    h.words("cull_vxrange", cfg.widescreen_cull_vxrange_sites);
    h.words("cull_depth", cfg.widescreen_cull_depth_sites);
    h.words("cull_plane_nx", cfg.widescreen_cull_plane_nx_sites);
    h.words("cull_xclip_load", cfg.widescreen_cull_xclip_load_sites);
    h.words("cull_nclip_keep", cfg.widescreen_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", cfg.widescreen_cull_nclip_exact_sites);
    h.words("cull_branch_keep", cfg.widescreen_cull_branch_keep_sites);
    h.words("cull_w_imms", cfg.widescreen_cull_screen_w_imms);
    h.words("cull_h_imms", cfg.widescreen_cull_screen_h_imms);
    h.words("backdrop_x", cfg.widescreen_backdrop_x_sites);
    h.words("backdrop_unsquash", cfg.widescreen_backdrop_unsquash_funcs);
    if (!cfg.widescreen_cull_bgez_sites.empty()) h.words("cull_bgez", cfg.widescreen_cull_bgez_sites);
    if (!cfg.widescreen_cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", cfg.widescreen_cull_clip_edge_x_load_sites);
        // The width counts only together with its sites; without them, changing it leaves the
        // digest alone.
        h.word(widescreen_clip_edge_width(cfg));
    }
    if (!cfg.local_viewport_width_sites.empty()) h.words("local_viewport_width", cfg.local_viewport_width_sites);

    // The values below have no names of their own, so position alone tells them apart.
    h.name("flags");
    h.flag(cfg.widescreen_cull_auto_screen_x);
    h.flag(cfg.widescreen_cull_auto_backdrop);
    h.word(cfg.widescreen_bg2d_init_func);
    h.word(cfg.widescreen_cull_guard_pixels);
    h.word(cfg.widescreen_cull_activation_guard_pixels);

    record_stream(h, "signed_x_bounds", cfg.widescreen_signed_x_bounds,
                  [](const auto &r) { return W2{r.address, r.expected}; });
    record_stream(h, "cull_keep", cfg.widescreen_cull_keep,
                  [](const auto &r) { return W3{r.address, r.expected, r.result}; });
    if (!cfg.widescreen_cull_scale.empty())
        record_stream(h, "cull_scale", cfg.widescreen_cull_scale,
                      [](const auto &r) { return W4{r.address, r.expected, r.operand, r.half_extent}; });
    record_stream(h, "cull_angle", cfg.widescreen_cull_angle, [](const auto &r) { return W2{r.address, r.expected}; });
    // Sorted by (address, expected); the reader keeps sites unique, so the rest never decides.
    record_stream(h, "aspect_cone", cfg.widescreen_cull_aspect_cone_sites, [](const auto &r) {
        return W8{r.address, r.expected, static_cast<uint32_t>(r.cosine_threshold), r.object_reg,
                  r.x_reg,   r.z_reg,    r.y_reg,                                   r.queue_guard ? 1u : 0u};
    });

    // Hashed even when no cone site is listed. The 8 words here and the 9 below are fixed in
    // number, so they need no count.
    const WidescreenAspectCone &c = cfg.widescreen_cull_aspect_cone;
    for (uint32_t w : {c.forward_addr, c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg,
                       c.hysteresis_pixels, c.queue_reserve})
        h.word(w);
    for (const uint32_t *triple : {c.queue_count_addrs, c.queue_capacities, c.queue_type_masks})
        for (int i = 0; i < 3; ++i) h.word(triple[i]);

    record_stream(h, "instruction_patches", cfg.patches,
                  [&](const auto &p) { return W3{p.address & kPhys, p.expected, p.replacement}; });

    h.name("load_charge_batch");
    h.flag(cfg.load_charge_batch);
    // Sorted but not reduced to distinct values, so {8, 4, 8} gives 3, 4, 8, 8; passing it through
    // words() would change the digest of such a list.
    std::vector<uint32_t> batch = cfg.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(static_cast<uint32_t>(batch.size()));
    for (uint32_t w : batch) h.word(w);
    return h.value();
}

} // namespace VandorielV4
