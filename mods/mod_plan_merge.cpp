// Merging the contributions of all active packages (see merge_plan in mod_plan.h).
//
// Records meet only within one target. A write's guard covers [address, address + expected); its
// written ranges are the whole replacement or each sparse field; an overlay covers its payload.
// Each record is compared with every record kept before it, in plan order: an identical duplicate
// is dropped silently, overlaps that agree byte for byte stay, and the first disagreeing byte
// (ascending within a stretch) is reported against the kept record, whose owner comes second in
// the message, and drops the new one. No index by address: the cost is quadratic in the records.

#include "mods/mod_plan.h"
#include "mods/mod_text.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace VandorielV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// One run of bytes at an address.
struct Stretch {
    uint64_t address;
    const std::vector<uint8_t> *bytes;
    uint64_t end() const
    {
        const uint64_t n = bytes->size();
        return address > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : address + n;
    }
    uint8_t at(uint64_t a) const { return (*bytes)[a - address]; }
};

std::vector<Stretch> written(const Write &w)
{
    if (w.fields.empty()) return {{w.address, &w.bytes}};
    std::vector<Stretch> out;
    for (const Write::Field &f : w.fields) out.push_back({w.address + f.offset, &f.bytes});
    return out;
}

// The first address of [a, b) overlap where differ(address) holds.
template <class Differ>
std::optional<uint64_t> first_difference(const Stretch &a, const Stretch &b, Differ differ)
{
    const uint64_t lo = std::max(a.address, b.address), hi = std::min(a.end(), b.end());
    for (uint64_t x = lo; x < hi; ++x)
        if (differ(x)) return x;
    return std::nullopt;
}

bool valid_write(const Write &w)
{
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.bytes.size() == w.expected.size();
    if (!w.bytes.empty()) return false;
    uint64_t next = 0;
    for (const Write::Field &f : w.fields) {
        if (f.bytes.empty() || f.offset < next || f.offset > w.expected.size() ||
            f.bytes.size() > w.expected.size() - f.offset)
            return false;
        next = f.offset + f.bytes.size();
    }
    return true;
}

bool same_write(const Write &a, const Write &b)
{
    if (a.address != b.address || a.expected != b.expected || a.bytes != b.bytes || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// Reports that the record being added clashes at resource with one kept before it.
template <class Added, class Kept>
void report(ModResolution &plan, const char *verb, const std::string &resource, const Added &added, const Kept &kept)
{
    const std::string message =
        added.package + "/" + added.feature + verb + resource + " with " + kept.package + "/" + kept.feature;
    plan.diagnostics.push_back({message, resource, added.package, added.feature, kept.package, kept.feature});
    plan.errors.push_back(message);
}

// The first byte where w cannot stand beside k, with the kind of the clash; nothing when they agree.
std::optional<std::pair<uint64_t, const char *>> write_clash(const Write &w, const Write &k)
{
    const Stretch wg{w.address, &w.expected}, kg{k.address, &k.expected};
    if (auto x = first_difference(wg, kg, [&](uint64_t a) { return wg.at(a) != kg.at(a); }))
        return std::make_pair(*x, " has an incompatible guard at ");
    const std::vector<Stretch> ws = written(w), ks = written(k);
    // A sparse write against a whole one is scanned field by field of the sparse write; otherwise
    // the kept write's ranges lead.
    const bool w_leads = !w.fields.empty() && k.fields.empty();
    const std::vector<Stretch> &outer = w_leads ? ws : ks, &inner = w_leads ? ks : ws;
    for (const Stretch &o : outer) {
        for (const Stretch &i : inner) {
            const Stretch &wr = w_leads ? o : i, &kr = w_leads ? i : o;
            auto x = first_difference(wr, kr, [&](uint64_t a) { return wr.at(a) != kr.at(a) || wg.at(a) != kg.at(a); });
            if (x) return std::make_pair(*x, " collides at ");
        }
    }
    return std::nullopt;
}

void merge_plugins(ModResolution &plan)
{
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &p : plan.plugins) {
        const auto k = std::find_if(kept.begin(), kept.end(), [&](const auto &x) { return x.id == p.id; });
        if (k == kept.end()) {
            kept.push_back(std::move(p));
            continue;
        }
        if (k->package != p.package || k->feature != p.feature) report(plan, " collides at ", "plugin:" + p.id, p, *k);
    }
    plan.plugins = std::move(kept);
}

void merge_writes(ModResolution &plan)
{
    std::vector<Write> kept;
    for (Write &w : plan.writes) {
        if (!valid_write(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const Write &k : kept) {
            if (k.target != w.target) continue;
            if (same_write(w, k)) {
                keep = false;
                break;
            }
            if (const auto clash = write_clash(w, k)) {
                report(plan, clash->second, byte_resource(w.target, clash->first), w, k);
                keep = false;
                break;
            }
        }
        if (keep) kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
}

void merge_overlays(ModResolution &plan)
{
    std::vector<Overlay> kept;
    for (Overlay &o : plan.overlays) {
        const Stretch os{o.offset, &o.payload};
        bool keep = true;
        for (const Write &w : plan.writes) {
            if (w.target != o.target) continue;
            for (const Stretch &ws : written(w)) {
                if (auto x = first_difference(os, ws, [&](uint64_t a) { return os.at(a) != ws.at(a); })) {
                    report(plan, " collides at ", byte_resource(o.target, *x), o, w);
                    keep = false;
                    break;
                }
            }
            if (!keep) break;
        }
        for (size_t i = 0; keep && i < kept.size(); ++i) {
            const Overlay &k = kept[i];
            const Stretch ks{k.offset, &k.payload};
            if (k.target != o.target || std::max(os.address, ks.address) >= std::min(os.end(), ks.end())) continue;
            if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) {
                keep = false;
                break;
            }
            if (auto x = first_difference(os, ks, [&](uint64_t a) { return os.at(a) != ks.at(a); })) {
                report(plan, " collides at ", byte_resource(o.target, *x), o, k);
                keep = false;
            }
        }
        if (keep) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

} // namespace

void merge_plan(ModResolution &plan)
{
    if (plan.derived_discs.size() > 1) {
        std::string providers;
        for (const ModResolution::DerivedDisc &d : plan.derived_discs)
            providers += (providers.empty() ? "" : ", ") + d.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + providers);
    }
    merge_plugins(plan);
    merge_writes(plan);
    merge_overlays(plan);
}

} // namespace VandorielV4
