// Debug commands over the native overlay machinery, dirty guest RAM and the debug event ring.
//
// Most handlers forward to one shard-loader function and wrap its JSON text or numbers in the reply;
// the autocompile commands read the autocapture and the compile job through the code provider.
// Files named by a request go to the diagnostics folder.

#include "debug/cmd_overlay.h"

#include "core/digest.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "core/interrupts.h"
#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/shard_loader.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kPageBytes = 4096;

// Writes one run of dirty pages as dir/<CRC>.bin; a file that cannot be written is skipped.
void write_region(const char *dir, const uint8_t *bytes, uint32_t size, uint32_t crc)
{
    char name[600];
    std::snprintf(name, sizeof name, "%s/%08X.bin", dir, crc);
    FILE *f = debug_diag_fopen(name, "wb", nullptr, 0);
    if (f == nullptr) return;
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

bool page_dirty(uint32_t page)
{
    return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u;
}

} // namespace

void cmd_overlay_dump(int id, const char *line)
{
    char text[32], dir[512];
    uint32_t first = 0x98000 / kPageBytes;
    if (json_get_str(line, "lo", text, sizeof text) != nullptr)
        first = static_cast<uint32_t>(std::strtoul(text, nullptr, 0) / kPageBytes);
    if (json_get_str(line, "dir", dir, sizeof dir) == nullptr) std::snprintf(dir, sizeof dir, "overlays");
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    const uint8_t *ram = memory_get_ram_ptr();
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
        bool any = false;
        for (uint32_t p = first; p < pages && ram != nullptr;) {
            if (!page_dirty(p)) {
                ++p;
                continue;
            }
            uint32_t end = p;
            while (end < pages && page_dirty(end)) ++end;
            const uint32_t addr = p * kPageBytes, size = (end - p) * kPageBytes;
            const uint32_t crc = crc32_compute(ram + addr, size);
            write_region(dir, ram + addr, size, crc);
            if (out.s.size() < 65536 - 160) {
                out.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%08X.bin\"}", any ? "," : "", addr,
                        size, crc, crc);
                any = true;
            }
            p = end;
        }
        out.add("]}\n");
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_overlay_loader_status(int id, const char *)
{
    int active = 0, registered = 0, checked_regions = 0, file_found = 0, checked_count = 0;
    char cache_dir[512] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &registered, &checked_regions, cache_dir, sizeof cache_dir, game_id, sizeof game_id,
                              checked, 8, &checked_count, &last_crc, &file_found);
    char dir_text[1024];
    size_t n = 0;
    for (const char *p = cache_dir; *p != '\0' && n + 3 < sizeof dir_text; ++p) {
        if (*p == '\\') dir_text[n++] = '\\';
        dir_text[n++] = *p;
    }
    dir_text[n] = '\0';
    char msg[512];
    n = 0;
    for (const char *p = overlay_loader_last_msg(); p != nullptr && *p != '\0' && n + 3 < 510; ++p) {
        if (*p == '"' || *p == '\\') msg[n++] = '\\';
        msg[n++] = *p;
    }
    msg[n] = '\0';
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
            "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\",",
            id, active, registered, checked_regions, last_crc, file_found, dir_text, game_id, msg);
    if (checked_count > 0) {
        out.add("\"checked\":[");
        for (int i = 0; i < checked_count && i < 8; ++i) out.add("%s\"0x%08X\"", i ? "," : "", checked[i]);
        out.add("],");
    }
    uint32_t loads = 0, invalidations = 0, no_manifest = 0, last_pc = 0, last_addr = 0, last_size = 0, regions = 0, reval = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, &no_manifest, &native, &interp, &stale, &last_pc, &last_addr,
                                &last_size, &regions, &reval);
    out.add("\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
            "\"dispatch_native\":%" PRIu64 ",\"dispatch_interp_fallback\":%" PRIu64 ",\"stale_blocked\":%" PRIu64
            ",\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,",
            loads, loads, invalidations, reval, no_manifest, native, interp, stale, last_pc, last_addr, last_size);
    int32_t valid = 0, candidates = 0, libraries = 0;
    uint64_t selfmod = 0, rehashes = 0, rehash_miss = 0;
    uint32_t crc_live = 0, reval_crc = 0;
    overlay_loader_get_reload_debug(&valid, &selfmod, &candidates, &libraries, &crc_live, &rehashes, &rehash_miss,
                                    &reval_crc);
    out.add("\"r0_valid\":%d,\"r0_writes_since_invalid\":%" PRIu64 ",\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
            "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%" PRIu64 ",\"reval_crc_miss\":%" PRIu64
            ",\"last_reval_crc\":\"0x%08X\",",
            valid, selfmod, uint32_t(candidates), uint32_t(libraries), crc_live, rehashes, rehash_miss, reval_crc);
    out.add("\"gen_fastpath\":%" PRIu64 ",\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
            "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%" PRIu64 ",\"pair_aliases\":%" PRIu64
            ",\"segment_alias_interp\":%" PRIu64 ",\"segment_native\":%" PRIu64 ",",
            overlay_loader_gen_fastpath(), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
            overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
            overlay_loader_candidate_overflow(), overlay_loader_pair_aliases(), overlay_loader_segment_alias_interp(),
            overlay_loader_segment_native());
    uint64_t defer = 0, need = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &need, &none, &sr, &cooldown, &nested);
    out.add("\"irq_need_defer\":%" PRIu64 ",\"irq_need_delivery\":%" PRIu64 ",\"irq_skip_none\":%" PRIu64
            ",\"irq_skip_sr\":%" PRIu64 ",\"irq_skip_cooldown\":%" PRIu64 ",\"irq_skip_nested\":%" PRIu64
            ",\"image_warm_loaded\":%d,\"image_warm_pending\":%d}\n",
            defer, need, none, sr, cooldown, nested, __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED),
            __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED));
    debug_server_send_line(out.s.c_str());
}

void cmd_overlay_candidates(int id, const char *line)
{
    uint32_t pc = 0;
    const bool at = debug_arg_hex(line, "pc", 32, &pc) != 0;
    const bool lazy = debug_arg_int_or(line, "lazy", 0) != 0;
    constexpr size_t kSize = 65536;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    if (!buf) {
        send_error(id, "oom");
        return;
    }
    buf[0] = '\0';
    if (!at) overlay_loader_dump_candidates(buf.get(), kSize);
    else if (!lazy) overlay_loader_dump_candidates_at(pc, buf.get(), kSize);
    else overlay_loader_dump_lazy_at(pc, buf.get(), kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, buf.get());
}

void cmd_overlay_static_entries(int id, const char *)
{
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_native_ring(int id, const char *)
{
    constexpr size_t kSize = size_t(2) << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    if (!buf) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    buf[0] = '\0';
    overlay_loader_dump_native_ring(buf.get(), kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buf.get());
}

void cmd_overlay_irq_suppress_on(int id, const char *)
{
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char *)
{
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%" PRIu64 "}", id, suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char *line)
{
    int32_t n = debug_arg_int_or(line, "n", 1);
    if (n < 2) n = 1;
    overlay_loader_set_irq_suppress(1, static_cast<uint32_t>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char *line)
{
    char mode[32];
    if (json_get_str(line, "mode", mode, sizeof mode) == nullptr) {
        send_error(id, "missing mode (conservative|normal)");
        return;
    }
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_event_ring_dump(int id, const char *line)
{
    char path[256];
    if (json_get_str(line, "path", path, sizeof path) == nullptr) std::snprintf(path, sizeof path, "event_ring.json");
    const int entries = event_ring_dump_file(path);
    if (entries < 0) {
        send_error(id, "event_ring file open failed");
        return;
    }
    char resolved[1024];
    if (!debug_diag_path(path, resolved, sizeof resolved)) std::snprintf(resolved, sizeof resolved, "%s", path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, resolved, entries);
}

void cmd_event_ring_tail(int id, const char *line)
{
    const int32_t n = debug_arg_clamped(line, "n", 64, 1, 4000);
    const size_t size = size_t(n) * 256 + 512;
    std::unique_ptr<char[]> ring(new (std::nothrow) char[size]);
    if (!ring) {
        send_error(id, "alloc failed");
        return;
    }
    event_ring_dump_json(ring.get(), size, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring.get());
}

void cmd_event_ring_clear(int id, const char *)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void cmd_overlay_diff_on(int id, const char *)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void cmd_overlay_diff_off(int id, const char *)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

namespace {

void embed_loader_json(int id, const char *member, size_t size, size_t (*dump)(char *, size_t))
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) {
        send_error(id, "oom");
        return;
    }
    buf[0] = '\0';
    dump(buf.get(), size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, member, buf[0] != '\0' ? buf.get() : "null");
}

} // namespace

void cmd_overlay_shadow_dump(int id, const char *)
{
    embed_loader_json(id, "shadow", 262144, overlay_loader_dump_shadow);
}

void cmd_overlay_shadow_detail(int id, const char *)
{
    embed_loader_json(id, "detail", 8192, overlay_loader_dump_shadow_detail);
}

void cmd_overlay_fp_dump(int id, const char *line)
{
    char path[512], resolved[1024] = "";
    if (json_get_str(line, "path", path, sizeof path) == nullptr) std::snprintf(path, sizeof path, "overlay_fp.json");
    int entries = -1;
    if (debug_diag_path(path, resolved, sizeof resolved)) {
        const uint32_t written = overlay_loader_write_fp_file(resolved);
        entries = written == uint32_t(-1) ? -1 : int(written);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, resolved[0] ? resolved : path,
                          entries);
}

void cmd_overlay_native_on(int id, const char *)
{
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char *)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void cmd_overlay_native_block(int id, const char *line)
{
    if (debug_arg_int_or(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (debug_arg_hex(line, "addr", 32, &addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFFu);
    uint32_t list[64];
    const int count = overlay_loader_native_block_list(list, 64);
    char buf[1200];
    size_t pos = static_cast<size_t>(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%" PRIu64 ",\"blocked\":",
                                                   id, count, overlay_loader_native_block_hits()));
    append_word_array(buf, sizeof buf - 4, &pos, list, static_cast<uint32_t>(count < 0 ? 0 : count));
    std::snprintf(buf + pos, sizeof buf - pos, "}\n");
    debug_server_send_line(buf);
}

void cmd_overlay_cps_probe(int id, const char *line)
{
    uint32_t addr = 0;
    if (debug_arg_hex(line, "addr", 32, &addr)) overlay_loader_cps_probe_set(addr & 0x1FFFFFFFu);
    uint32_t pc = 0, count = 0, chosen = 0, in_range = 0;
    int32_t ci = 0, nranges = 0, matched = 0, outcome = 0;
    overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%u,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
                          "\"chosen_nranges\":%d,\"cands_in_range\":%u,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, count, chosen, ci, nranges, in_range, matched, outcome);
}

void cmd_overlay_capture_dump(int id, const char *)
{
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

void cmd_autocompile_status(int id, const char *)
{
    int enabled = 0, triggers = 0, futile = 0, active = 0, write_state = 0, job = 0, pending = 0, attempts = 0;
    uint64_t pressure = 0;
    uint32_t backoff = 1, job_retries = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_retries, &pending, &attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    compile[0] = '\0';
    autocompile_status_json(compile, sizeof compile);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%d,\"futile_skips\":%d,"
                          "\"backoff_mult\":%u,\"last_pressure\":%" PRIu64 ",\"last_insns_pressure\":%" PRIu64
                          ",\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%" PRIu64
                          ",\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                          "\"provider_pending\":%d,\"provider_attempts\":%d},\"compile\":%s}\n",
                          id, enabled, triggers, futile, backoff, pressure, overlay_autocapture_last_insns_delta(),
                          enabled && since > 30000 ? 1 : 0, overlay_autocapture_gate_name(), since, active, write_state, job,
                          job_retries, pending, attempts, compile[0] ? compile : "{}");
}

void cmd_autocompile_run(int id, const char *)
{
    const CodeProviderOps *provider = code_provider_active();
    const int started = provider && provider->request ? provider->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          provider && provider->name ? provider->name : "none");
}

void cmd_overlay_rescan(int id, const char *)
{
    overlay_loader_rescan();
    send_ok(id);
}
