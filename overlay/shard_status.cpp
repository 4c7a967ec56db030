// The shard loader's candidate dumps and its fingerprint log (see shard_loader.h).
//
// Both only read the loader's state; the fingerprint log appends records to a ring of 65,536
// (kept in static storage, so its pages are only touched once logging is on). The dumps run on the
// emulation thread between dispatches, so the candidate table does not change while they read it.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/digest.h"
#include "core/env.h"
#include "core/psx_inline.h"
#include "overlay/shard_internal.h"
#include "overlay/shard_loader.h"

namespace {

// Must stay a power of two, because a sequence number is turned into a slot by masking: record
// 70,000 goes to slot 4,464 and overwrites record 4,464.
constexpr uint32_t kFpRing = 65536;

// in_regs and out_regs hold the 32 general registers, then hi at 32 and lo at 33; in and out are
// their checksums.
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in, out, native;
    uint32_t in_regs[34], out_regs[34];
};
FpRecord s_fp[kFpRing];
uint64_t s_fp_seq = 0;
int s_fp_enabled = -1;

// Skips register 0, which always reads as zero on this CPU, and covers 33 words: registers 1 to
// 31, hi and lo.
uint32_t regs_crc(const uint32_t regs[34]) { return crc32_compute(regs + 1, 33 * sizeof(uint32_t)); }

void regs_of(const CPUState *ctx, uint32_t out[34])
{
    for (int i = 0; i < 32; i++) out[i] = ctx->gpr[i];
    out[32] = ctx->hi;
    out[33] = ctx->lo;
}

// Returns the full length even when it copies less: 10 characters into a buffer of 8 give 7 and a
// terminator, and the result is 10. A null buffer or size 0 only measures.
size_t finish(const std::string &text, char *buf, size_t size)
{
    if (buf && size) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}

// One candidate's members shared by both dumps: state, ranges, CRC, live CRC, match, generations.
void candidate_fields(const shard::OverlayCandidate &c, char *out, size_t cap)
{
    uint32_t live = 0;
    // If ranges_crc reports failure, match is 0 whatever live holds; live starts at 0 so that it
    // is defined when printed.
    const bool usable = shard::ranges_crc(c.range_start, c.range_len, c.range_count, &live);
    const uint32_t gen = shard::ranges_gen(c.range_start, c.range_len, c.range_count);
    std::snprintf(out, cap,
                  "\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,"
                  "\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
                  c.state, c.range_count, c.crc, live, usable && live == c.crc ? 1 : 0, c.val_gen, gen, c.dll,
                  c.diff_passes);
}

} // namespace

extern "C" int overlay_fp_enabled(void)
{
    return psx_env_switch(&s_fp_enabled, "PSX_OVERLAY_FP_LOG", PSX_ENV_DEFAULT_OFF);
}

extern "C" void overlay_regs_snap(const CPUState *ctx, OverlayRegsSnap *snap)
{
    for (int i = 0; i < 32; ++i) snap->gpr[i] = ctx->gpr[i];
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

extern "C" uint32_t overlay_regs_crc(const CPUState *ctx)
{
    uint32_t regs[34];
    regs_of(ctx, regs);
    return regs_crc(regs);
}

// snap must be taken with overlay_regs_snap before the call and ctx passed after it; only then do
// in and out describe the same call. Returns the outgoing checksum, the value overlay_regs_crc
// gives for ctx.
extern "C" uint32_t overlay_fp_log(uint32_t target, const OverlayRegsSnap *snap, const CPUState *ctx, int native)
{
    FpRecord &r = s_fp[s_fp_seq & (kFpRing - 1)];
    r.seq = s_fp_seq++;
    r.cycle = psx_cycle_count;
    r.addr = target & 0x1FFFFFFFu;
    r.native = native ? 1 : 0;
    std::memcpy(r.in_regs, snap->gpr, sizeof snap->gpr);
    r.in_regs[32] = snap->hi;
    r.in_regs[33] = snap->lo;
    regs_of(ctx, r.out_regs);
    r.in = regs_crc(r.in_regs);
    r.out = regs_crc(r.out_regs);
    return r.out;
}

// A null path or a file that cannot be opened gives 0xFFFFFFFF; otherwise the result is the number
// of records gone through.
extern "C" uint32_t overlay_loader_write_fp_file(const char *path)
{
    std::FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return uint32_t(-1);
    const uint64_t n = s_fp_seq < kFpRing ? s_fp_seq : kFpRing;
    std::fputc('[', f);
    for (uint64_t i = 0; i < n; i++) {
        // Walks from the oldest kept record to the newest. After 70,000 records n is 65,536, so i
        // = 0 reads slot 4,464, which holds record 4,464.
        const FpRecord &r = s_fp[(s_fp_seq - n + i) & (kFpRing - 1)];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,\"in_regs\":[",
                     i ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.addr,
                     r.in, r.out, int(r.native));
        for (int k = 0; k < 34; k++) std::fprintf(f, k ? ",\"0x%08X\"" : "\"0x%08X\"", r.in_regs[k]);
        std::fputs("],\"out_regs\":[", f);
        for (int k = 0; k < 34; k++) std::fprintf(f, k ? ",\"0x%08X\"" : "\"0x%08X\"", r.out_regs[k]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return uint32_t(n);
}

extern "C" size_t overlay_loader_dump_candidates(char *buf, size_t size)
{
    std::string out = "[";
    char fields[512], item[640];
    // Stops when 160 bytes or fewer remain. Candidates left out are not in the returned length, so
    // a size of 0 yields 2, the length of an empty list.
    for (int32_t i = 0; i < shard::s_cand_n && out.size() + 160 < size; i++) {
        const shard::OverlayCandidate &c = shard::s_cand[i];
        candidate_fields(c, fields, sizeof fields);
        std::snprintf(item, sizeof item, "%s{\"addr\":\"0x%08X\",%s}", i ? "," : "", c.entry, fields);
        out += item;
    }
    out += "]";
    return finish(out, buf, size);
}

extern "C" size_t overlay_loader_dump_candidates_at(uint32_t address, char *buf, size_t size)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    std::string out = "[";
    char fields[512], item[700];
    bool first = true;
    for (int32_t i = 0; i < shard::s_cand_n && out.size() + 180 < size; i++) {
        const shard::OverlayCandidate &c = shard::s_cand[i];
        // The scan goes on after a match: several candidates may share an entry, and index tells
        // them apart.
        if (c.entry != phys) continue;
        candidate_fields(c, fields, sizeof fields);
        std::snprintf(item, sizeof item, "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",%s,\"device_touch\":%d}",
                      first ? "" : ",", i, c.entry, c.segment, fields, c.device_touch);
        out += item;
        first = false;
    }
    out += "]";
    return finish(out, buf, size);
}
