// Projection capture and replay (see projection_capture.h).
//
// A capture appends into room reserved at creation, so the hook allocates nothing while a frame
// stays within the history's capacity; replay costs one hash lookup and a short walk over the
// records of equal key. A capture that dropped anything is neither matched nor trusted as the
// previous capture of the next one: a missing record would shift the pairing of repeated
// transformations.

#include "framegen/projection_capture.h"

#include "core/clock.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

// Pairs the camera of each projection command with its counterpart in the preceding capture, then
// puts blended cameras into the GTE registers when the same commands run again in a render pass.
// The order is capture begin, commands, capture end, then any number of replay begin and end
// pairs. The command hook works on the one active history, appending records outside a pass and
// looking them up inside one. The index and used marks describe the previous capture while capture
// end pairs records, and the current one afterwards.
struct ProjectionHistory {
    ProjectionHistory *next = nullptr;
    uint32_t capacity = 0;
    std::vector<Projection> current, previous;
    std::unordered_map<uint64_t, std::vector<uint32_t>> index; // hash -> positions, in order
    std::vector<uint8_t> used;
    ProjectionStats stats{};
    uint8_t capturing = 0, replaying = 0, previous_valid = 0;
    double fraction = 1.0;
};

namespace {

ProjectionHistory *s_histories = nullptr;
ProjectionHistory *s_active = nullptr;

constexpr uint32_t kMaxCapacity = 262144;
constexpr double kReplayMaxAngle = 1.2; // radians: a larger turn between frames is a cut, not motion

// Sets the hook and the active history together, so clearing one never leaves the other behind;
// activating a second history displaces the first.
void activate(ProjectionHistory *h)
{
    s_active = h;
    g_psx_projection_command = h ? psx_projection_command : nullptr;
}

// The camera is left out of the hash on purpose: an object that moved must still find its earlier
// record. Equal hashes are only candidates, and same_call settles them.
uint64_t key_of(const Projection &p)
{
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(p.site);
    mix(p.command);
    const int n = (p.command & 0x3F) == 0x30 ? 3 : 1;
    for (int i = 0; i < n; ++i) {
        mix(p.vertices[i].xy);
        mix(p.vertices[i].z);
    }
    return h;
}

// Two rotation halves share a control word, the even index in the low half: m[0] and m[1] come
// from word 0, m[8] from the low half of word 4. Words 5 to 7 hold the translation.
PSXMotionMatrix gte_camera(const CPUState *cpu)
{
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) {
        const uint32_t w = cpu->gte_ctrl[i / 2];
        m.m[i] = int16_t(i % 2 ? w >> 16 : w & 0xFFFF);
    }
    for (int i = 0; i < 3; ++i) m.t[i] = int32_t(cpu->gte_ctrl[5 + i]);
    return m;
}

void set_gte_camera(CPUState *cpu, const PSXMotionMatrix &m)
{
    // The low half goes through uint16_t so that a negative value doesn't spread its sign over the
    // high half: -4096 and 1 pack to 0x0001F000.
    for (int r = 0; r < 4; ++r) cpu->gte_ctrl[r] = uint16_t(m.m[2 * r]) | uint32_t(uint16_t(m.m[2 * r + 1])) << 16;
    cpu->gte_ctrl[4] = uint32_t(int32_t(m.m[8])); // RT33, sign-extended as the GTE reads it back
    for (int i = 0; i < 3; ++i) cpu->gte_ctrl[5 + i] = uint32_t(m.t[i]);
}

Projection record_of(const CPUState *cpu, uint32_t command)
{
    Projection p{};
    // This count must agree with key_of. Vertices beyond it stay zero, which lets same_vertices
    // compare all three for either kind of command.
    const int n = (command & 0x3F) == 0x30 ? 3 : 1;
    for (int i = 0; i < n; ++i) {
        p.vertices[i].xy = cpu->gte_data[2 * i];
        p.vertices[i].z = uint16_t(cpu->gte_data[2 * i + 1]);
    }
    // The return address identifies the caller, and the mask drops the segment bits, so 0x80012340
    // and 0x00012340 count as the same site.
    p.site = cpu->gpr[31] & 0x1FFFFFFF;
    p.command = command;
    p.current = gte_camera(cpu);
    p.hash = key_of(p);
    return p;
}

bool same_vertices(const Projection &a, const Projection &b)
{
    for (int i = 0; i < 3; ++i)
        if (a.vertices[i].xy != b.vertices[i].xy || a.vertices[i].z != b.vertices[i].z) return false;
    return true;
}

bool same_call(const Projection &a, const Projection &b)
{
    return a.site == b.site && a.command == b.command && same_vertices(a, b);
}

// Positions are pushed in ascending order, so repeats of one call are visited in the order they
// were captured. The index holds positions, not records, and is valid only for the vector it was
// built from.
void build_index(ProjectionHistory *h, const std::vector<Projection> &records)
{
    h->index.clear();
    for (uint32_t i = 0; i < records.size(); ++i) h->index[records[i].hash].push_back(i);
    h->used.assign(records.size(), 0);
}

} // namespace

extern "C" {

int same_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b)
{
    for (int i = 0; i < 9; ++i)
        if (a->m[i] != b->m[i]) return 0;
    for (int i = 0; i < 3; ++i)
        if (a->t[i] != b->t[i]) return 0;
    return 1;
}

ProjectionHistory *psx_projection_create(uint32_t capacity)
{
    if (capacity == 0 || capacity > kMaxCapacity) return nullptr;
    ProjectionHistory *h = new (std::nothrow) ProjectionHistory;
    if (!h) return nullptr;
    try {
        // Both vectors need the full room because capture begin swaps them every time.
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        h->index.max_load_factor(1.0f);
    } catch (const std::bad_alloc &) {
        delete h;
        return nullptr;
    }
    h->capacity = capacity;
    h->next = s_histories;
    s_histories = h;
    return h;
}

void psx_projection_invalidate(ProjectionHistory *h)
{
    if (!h) return;
    // Unhooks first, so no command reaches the history while it is emptied. Clearing the vectors
    // keeps their reserved room, and the history can capture again at once.
    if (s_active == h) activate(nullptr);
    h->current.clear();
    h->previous.clear();
    h->index.clear();
    h->used.clear();
    h->stats = ProjectionStats{};
    h->capturing = h->replaying = h->previous_valid = 0;
}

void psx_projection_destroy(ProjectionHistory *h)
{
    if (!h) return;
    psx_projection_invalidate(h);
    // Walking the links rather than the nodes lets the head of the list be unlinked like any other
    // entry.
    for (ProjectionHistory **p = &s_histories; *p; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    delete h;
}

// The histories stay allocated and listed, so pointers held by their owners remain usable.
void psx_projection_reset_session(void)
{
    for (ProjectionHistory *h = s_histories; h; h = h->next) psx_projection_invalidate(h);
    activate(nullptr);
}

void psx_projection_capture_begin(ProjectionHistory *h)
{
    if (!h || g_psx_render_pass_active) return;
    // The last capture becomes the previous one without copying. The index still describes it
    // until capture end rebuilds it.
    std::swap(h->current, h->previous);
    h->current.clear(); // keeps the reserved room
    h->stats = ProjectionStats{};
    h->capturing = 1;
    h->replaying = 0;
    activate(h);
}

void psx_projection_capture_end(ProjectionHistory *h, uint32_t frames, double max_move)
{
    if (!h) return;
    h->capturing = 0;
    if (s_active == h) activate(nullptr);
    ProjectionStats &st = h->stats;
    st.captured = uint32_t(h->current.size());
    h->index.clear();
    if (frames >= 1 && frames <= 8 && h->previous_valid && st.dropped == 0) {
        build_index(h, h->previous);
        // The limit applies to each axis, not to the length: 100 per frame over 2 frames allows
        // 200 on every axis at once. A max_move of 0 lets only an unchanged translation through.
        const double limit = max_move * frames;
        for (Projection &rec : h->current) {
            const auto it = h->index.find(rec.hash);
            int64_t best = -1;
            double best_d = 0;
            if (it != h->index.end())
                for (uint32_t pos : it->second) {
                    const Projection &p = h->previous[pos];
                    if (h->used[pos] || !same_call(p, rec)) continue;
                    double d = 0;
                    for (int i = 0; i < 9; ++i) {
                        // Dividing by 16 puts rotation on a scale comparable with translation: a
                        // full 1.0 (4096) in one element weighs as much as 256 units of movement.
                        const double e = (double(rec.current.m[i]) - p.current.m[i]) / 16.0;
                        d += e * e;
                    }
                    for (int i = 0; i < 3; ++i) {
                        const double e = double(rec.current.t[i]) - p.current.t[i];
                        d += e * e;
                    }
                    // The strict comparison keeps the earliest of equally near candidates, so
                    // identical repeats pair in capture order.
                    if (best < 0 || d < best_d) best = pos, best_d = d;
                }
            if (best < 0) {
                ++st.unmatched;
                continue;
            }
            // Each previous record serves one current record at most, and it stays taken even if
            // the pair is rejected below.
            h->used[size_t(best)] = 1;
            rec.previous = h->previous[size_t(best)].current;
            bool moved_far = false;
            for (int i = 0; i < 3; ++i)
                if (std::abs(double(rec.current.t[i]) - rec.previous.t[i]) > limit) moved_far = true;
            if (moved_far) {
                rec.blendable = 0;
                ++st.rejected;
                continue;
            }
            PSXMotionMatrix mid;
            // A trial blend whose matrix is discarded; only the answer matters, which is 0 when
            // the turn exceeds the replay limit.
            rec.blendable = uint8_t(psx_motion_blend_matrix(&rec.previous, &rec.current, 0.5, kReplayMaxAngle, &mid));
            if (rec.blendable) {
                ++st.paired;
                // Pairs that stood still count as paired but not as changed; replay leaves their
                // camera alone.
                if (!same_matrix(&rec.previous, &rec.current)) ++st.changed;
            } else {
                ++st.rejected;
            }
        }
    } else {
        st.unmatched = st.captured;
    }
    h->previous_valid = st.dropped == 0 && !h->current.empty();
    // Replay looks up the current capture, so the index built over the previous one has to be
    // replaced even when nothing was paired.
    build_index(h, h->current);
}

void psx_projection_replay_begin(ProjectionHistory *h, uint32_t fraction)
{
    if (!h || !g_psx_render_pass_active) return;
    h->capturing = 0;
    h->replaying = 1;
    // Clearing the marks lets one capture be replayed for several in-between images, each starting
    // from the first repeat.
    h->used.assign(h->current.size(), 0);
    // 0 gives the previous camera, 32768 the midpoint and 65536 or more the current one.
    h->fraction = double(std::min<uint32_t>(fraction, 65536)) / 65536.0;
    h->stats.replayed = 0;
    activate(h);
}

void psx_projection_replay_end(ProjectionHistory *h)
{
    if (!h) return;
    h->replaying = 0;
    if (s_active == h) activate(nullptr);
}

void psx_projection_stats(const ProjectionHistory *h, ProjectionStats *out)
{
    if (!out) return;
    *out = h ? h->stats : ProjectionStats{};
}

// Returns 1 only when it has rewritten the camera registers; a capture just records the command
// and returns 0.
int psx_projection_command(CPUState *cpu, uint32_t command)
{
    ProjectionHistory *h = s_active;
    const uint32_t op = command & 0x3F;
    if (!h || (op != 0x01 && op != 0x30)) return 0;
    if (h->replaying && !g_psx_render_pass_active) { // the pass ended: so did the replay
        activate(nullptr);
        h->replaying = 0;
        return 0;
    }
    const Projection rec = record_of(cpu, command);
    if (!g_psx_render_pass_active) {
        if (!h->capturing) return 0;
        if (h->current.size() >= h->capacity)
            ++h->stats.dropped;
        else
            h->current.push_back(rec);
        return 0;
    }
    if (!h->replaying) return 0;
    const auto it = h->index.find(rec.hash);
    if (it == h->index.end()) return 0;
    for (uint32_t pos : it->second) {
        Projection &p = h->current[pos];
        // The camera must match the captured one as well, so a command that differs from the
        // capture keeps its own camera.
        if (h->used[pos] || !same_call(p, rec) || !same_matrix(&p.current, &rec.current)) continue;
        // Marked before the blend test, so an unblendable record is used up too and the next
        // repeat moves on to its own record.
        h->used[pos] = 1;
        if (!p.blendable || same_matrix(&p.previous, &p.current)) return 0;
        PSXMotionMatrix m;
        psx_motion_blend_matrix(&p.previous, &p.current, h->fraction, kReplayMaxAngle, &m);
        set_gte_camera(cpu, m);
        ++h->stats.replayed;
        return 1;
    }
    return 0;
}

} // extern "C"
