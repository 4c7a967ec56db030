// The title netplay profile and its queries (see mod_netplay_profile.h).
//
// The content identity binds a plan fingerprint to everything in the profile both peers must
// share: a SHA-256 over a domain text, the lowered fingerprint, the two plug-in names and the
// version, six bytes of aspect and switches, the renderer plug-in when a wide aspect asks for it,
// and, for a settings package, the package, feature, agreed options identity and settings option,
// every text with its terminating zero so that no two field splits hash alike.

#include "mods/mod_netplay_profile.h"

#include "core/digest.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const PSXModNetplayProfile *title_profile = nullptr;
uint32_t profile_aspect = 0;
bool profile_active = false;
char options_identity[65] = "";

bool nonempty(const char *text) { return text && *text; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The text lowered when it is empty or 64 hex digits; false otherwise.
bool lowered_hex64(const char *text, std::string &out)
{
    const size_t n = std::strlen(text);
    if (n != 0 && n != 64) return false;
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        if (!is_hex(text[i])) return false;
        out += lower(text[i]);
    }
    return true;
}

bool valid(const PSXModNetplayProfile &p)
{
    if (!nonempty(p.simulation_plugin)) return false;
    if (!nonempty(p.version) || std::strlen(p.version) > 63) return false;
    if (p.aspect_mask > 7) return false;
    if (p.renderer_plugin && !*p.renderer_plugin) return false;
    // The settings package and feature come together, both non-empty.
    if (bool(p.settings_package) != bool(p.settings_feature)) return false;
    if (p.settings_package && (!*p.settings_package || !*p.settings_feature)) return false;
    if (bool(p.settings_option) != bool(p.settings_value)) return false;
    if (p.settings_option && (!*p.settings_option || !*p.settings_value || !p.renderer_plugin || !p.settings_package))
        return false;
    return true;
}

// Appends the text and its terminating zero (an empty text for null).
void hash_text(PsxSha256Ctx &ctx, const char *text)
{
    const char *t = text ? text : "";
    psx_sha256_update(&ctx, t, std::strlen(t) + 1);
}

} // namespace

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile)
{
    if (!profile || !valid(*profile)) return 0;
    if (title_profile) return title_profile == profile ? 1 : 0;
    title_profile = profile;
    const uint32_t mask = profile->aspect_mask;
    profile_aspect = mask == 0 || (mask & 1) ? 0 : (mask & 2) ? 1 : 2;
    return 1;
}

const PSXModNetplayProfile *psx_mod_netplay_profile(void) { return title_profile; }

const char *psx_mod_netplay_version(const char *fallback) { return title_profile ? title_profile->version : fallback; }

int psx_mod_netplay_rollback_supported(void) { return !title_profile || title_profile->rollback_supported != 0; }

int psx_mod_netplay_savestates_supported(void)
{
    return !title_profile || !profile_active || title_profile->savestates_supported != 0;
}

void psx_mod_netplay_set_active(int active) { profile_active = title_profile && active != 0; }

int psx_mod_netplay_is_active(void) { return profile_active ? 1 : 0; }

uint32_t psx_mod_netplay_session_id(uint32_t session_id)
{
    if (!title_profile) return session_id;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t hash = 0x811C9DC5u;
    for (const char *p = title_profile->version; *p; ++p) hash = (hash ^ uint8_t(*p)) * kPrime;
    if (title_profile->aspect_mask != 0) return session_id ^ ((hash ^ profile_aspect) * kPrime);
    return session_id ^ hash;
}

int psx_mod_netplay_set_options_identity(const char *identity)
{
    if (!identity) return 0;
    if (!*identity) {
        options_identity[0] = '\0';
        return 1;
    }
    std::string lowered;
    if (std::strlen(identity) != 64 || !title_profile || !title_profile->settings_package ||
        !lowered_hex64(identity, lowered))
        return 0;
    std::memcpy(options_identity, lowered.c_str(), 65);
    return 1;
}

int psx_mod_netplay_content_identity(const char *plan_fingerprint, char out[65])
{
    std::string fingerprint;
    if (!out || !lowered_hex64(plan_fingerprint ? plan_fingerprint : "", fingerprint)) return 0;
    if (!title_profile) {
        std::memcpy(out, fingerprint.c_str(), fingerprint.size() + 1);
        return 1;
    }
    const PSXModNetplayProfile &p = *title_profile;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    hash_text(ctx, "psx-trusted-netplay-profile-v1");
    hash_text(ctx, fingerprint.c_str());
    hash_text(ctx, p.simulation_plugin);
    hash_text(ctx, p.version);
    const uint8_t switches[6] = {uint8_t(p.aspect_mask),
                                 uint8_t(p.aspect_mask ? profile_aspect : 0),
                                 uint8_t(p.rollback_supported != 0),
                                 uint8_t(p.savestates_supported != 0),
                                 uint8_t(p.bios_boot_skip != 0),
                                 uint8_t(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, switches, sizeof switches);
    hash_text(ctx, profile_aspect ? p.renderer_plugin : nullptr);
    if (p.settings_package) {
        hash_text(ctx, p.settings_package);
        hash_text(ctx, p.settings_feature);
        hash_text(ctx, options_identity);
        hash_text(ctx, p.renderer_plugin);
        hash_text(ctx, p.settings_option);
        hash_text(ctx, p.settings_value);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return 1;
}

int psx_mod_netplay_set_aspect(int aspect)
{
    if (aspect < 0 || aspect > 2 || !title_profile || !(title_profile->aspect_mask & (1u << aspect))) return 0;
    profile_aspect = uint32_t(aspect);
    return 1;
}

int psx_mod_netplay_aspect(void) { return int(profile_aspect); }

int psx_mod_netplay_has_state_digest(void) { return profile_active && title_profile->state_digest ? 1 : 0; }

uint32_t psx_mod_netplay_state_digest(void)
{
    return profile_active && title_profile->state_digest ? title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void)
{
    return title_profile && title_profile->requires_texture_banks != 0 ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer)
{
    return !title_profile || renderer == 1 || !title_profile->requires_texture_banks ? 1 : 0;
}

} // extern "C"
