// The guest cycle profile (see guest_cycle_profile.h).

#include "core/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/exec_phase.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"

// Keeps the newest samples in a ring whose slot is the sequence number modulo the capacity.
// Installation hands gcp_record to the clock as its hook; each call fills one slot, then advances
// s_gcp_total, the next sequence number. Lookup and CSV export work out from that total which
// sequences are still held, so no slot stores its own number.
static_assert(sizeof(GuestCycleProfileSample) == 40, "a profile sample is 40 bytes");

namespace {
GuestCycleProfileSample s_gcp[GUEST_CYCLE_PROFILE_CAPACITY];
uint64_t s_gcp_total = 0;
uint32_t s_period = 0;
} // namespace

extern "C" void gcp_record(uint64_t cycle, uint32_t weight)
{
    GuestCycleProfileSample &s = s_gcp[s_gcp_total % GUEST_CYCLE_PROFILE_CAPACITY];
    s.cycle = cycle;
    s.frame = uint32_t(s_frame_count);
    s.block = psx_last_irq_check_pc();
    s.function = g_psx_last_fn_entry;
    // Before start-up hands over a CPU context there is no ra to read, and the sample records 0.
    s.ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
    s.native = psx_overlay_native_inprogress();
    s.target = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = uint8_t(g_exec_phase);
    s.in_exc = psx_get_in_exception() ? 1 : 0;
    s.reserved[0] = s.reserved[1] = 0;
    s_gcp_total++;
}

extern "C" uint32_t guest_cycle_profile_install(void)
{
    const char *v = std::getenv("PSX_GCP_PERIOD");
    // Text with no leading number, such as "off", parses to 0 and so turns sampling off.
    s_period = (v == nullptr || v[0] == '\0') ? 4096u : uint32_t(std::strtoul(v, nullptr, 0));
    psx_cycle_sample_hook = s_period ? gcp_record : nullptr;
    psx_cycle_sample_period = s_period;
    return s_period;
}

extern "C" uint32_t guest_cycle_profile_period(void) { return s_period; }
extern "C" uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
extern "C" uint32_t guest_cycle_profile_capacity(void) { return GUEST_CYCLE_PROFILE_CAPACITY; }

extern "C" uint64_t guest_cycle_profile_oldest(void)
{
    // At a total of 524,290 the oldest is 2: samples 524,288 and 524,289 have overwritten slots 0
    // and 1.
    return s_gcp_total < GUEST_CYCLE_PROFILE_CAPACITY ? 0 : s_gcp_total - GUEST_CYCLE_PROFILE_CAPACITY;
}

extern "C" int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample *out)
{
    // The first test must come first, since the unsigned subtraction would wrap for a sequence
    // beyond the total. A distance of exactly the capacity is still held: at a total of 524,290,
    // sequence 2 passes and 1 fails.
    if (sequence >= s_gcp_total || s_gcp_total - sequence > GUEST_CYCLE_PROFILE_CAPACITY) return 0;
    if (out) *out = s_gcp[sequence % GUEST_CYCLE_PROFILE_CAPACITY];
    return 1;
}

extern "C" int guest_cycle_profile_write_csv(const char *path, uint32_t first_frame, uint32_t last_frame,
                                             uint64_t *rows, uint64_t *weight)
{
    // A null path fails like an uncreatable file, leaving rows and weight untouched.
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t n = 0, w = 0;
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < s_gcp_total; seq++) {
        const GuestCycleProfileSample &s = s_gcp[seq % GUEST_CYCLE_PROFILE_CAPACITY];
        if (s.frame < first_frame || s.frame > last_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                     (unsigned long long)s.cycle, s.frame, s.weight, unsigned(s.phase), unsigned(s.in_exc), s.block,
                     s.function, s.ra, s.native, s.target);
        n++;
        w += s.weight;
    }
    std::fclose(f);
    if (rows) *rows = n;
    if (weight) *weight = w;
    return 1;
}
