// In-game text translation (see text_xlate.h).
//
// Owns the translation tables read from <root>/translations/*.toml, the capture store of strings
// seen at function entry, and the counters of the report. Calls the memory bus's RAM (read and
// written directly, as a DMA would), code coherence (fixed-address writes over the title's code
// image are blessed so its translated code stays in use), and the renderer facade for VRAM words.
//
// The title's text is Shift-JIS: single bytes for ASCII and half-width katakana, lead + trail byte
// pairs for everything else. Replacement text is UTF-8 in the tables and is written into the guest
// as the title's full-width double-byte codes (the font the title draws has no other Latin
// letters): "A" becomes 0x8260. String arguments get the codes high byte first, as Shift-JIS
// stores them (low byte first with PSX_XLATE_LE=1); the fixed-address tables hold them low byte
// first. Three control pairs stand for the control characters: FE FF a line break, 10 FC a
// carriage return, 30 FC a form feed; FF FF ends a string that is not NUL-terminated.
//
// State is module-level, guarded by one mutex; the two switches, the pending counts and the
// counters are atomics the hooks read first, so an idle hook costs two byte loads.

#include "content/text_xlate.h"

#include "core/coherence.h"
#include "core/host_file.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "core/toml_precheck.h"
#include "core/toml_text.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <toml.hpp>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- Records and module state ----

enum Term : uint32_t { kTermNone = 0, kTermNul = 1, kTermFFFF = 2 };

struct TableEntry {
    std::string text;
    uint32_t term;
};

struct MsgInplace {
    uint32_t ram_addr;
    std::vector<uint8_t> src;
    std::string text;
    uint32_t term;
    bool applied;
};

struct GlyphLabel {
    uint32_t addr, width;
    std::vector<uint8_t> src;
    std::string text;
    bool applied;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, dst;
    uint64_t applied;
};

struct NulSep {
    uint32_t addr;
    bool applied;
};

constexpr size_t kCaptureBytes = 96;
constexpr size_t kCaptureLimit = 60000;

struct CapturedString {
    uint8_t bytes[kCaptureBytes];
    uint8_t stored;
    uint16_t len;
    uint32_t addr, pc, ra;
    uint64_t count;
    uint32_t term;
    bool xl;
};

std::string g_dir;
std::string g_lang = "en";
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<NulSep> g_msg_seps;
std::unordered_map<uint64_t, CapturedString> g_inv;
std::mutex g_mtx;

// Read without the mutex by the hooks as quick tests, and re-checked under it where it matters.
std::atomic<uint8_t> g_capture_on{0};
std::atomic<uint8_t> g_apply_armed{0};
std::atomic<int32_t> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0}, g_vram_patch_n{0};

std::atomic<uint64_t> g_calls{0}, g_hits{0};
constexpr uint32_t kRingSize = 32;
uint32_t g_scratch_ring[kRingSize]; // emulation thread only
std::atomic<uint32_t> g_scratch_pos{0};

// ---- Guest RAM ----

// An address lies in RAM when its physical address is below 8 MiB; bytes repeat through the mask.
struct Ram {
    uint8_t *p;
    uint32_t mask;
};

bool in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
// All n bytes from a lie in one RAM window: counted in 64 bits, so a length from a table cannot
// wrap the end round to an address below the start.
bool range_in_ram(uint32_t a, uint64_t n)
{
    return n > 0 && n <= 0x800000u && uint64_t(a) + n <= 0x100000000ull && in_ram(a) && in_ram(uint32_t(a + n - 1));
}
uint32_t ram_offset(const Ram &r, uint32_t a) { return a & 0x1FFFFFFFu & r.mask; }
uint8_t rd(const Ram &r, uint32_t a) { return in_ram(a) ? r.p[ram_offset(r, a)] : 0; }
void wr(const Ram &r, uint32_t a, uint8_t v)
{
    if (in_ram(a)) r.p[ram_offset(r, a)] = v;
}

bool bytes_at(const Ram &r, uint32_t a, const std::vector<uint8_t> &want)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (rd(r, a + uint32_t(i)) != want[i]) return false;
    return true;
}

// Tells code coherence about n bytes just written from a: each piece that is contiguous in the
// RAM buffer is blessed as the title's reference text.
void bless(const Ram &r, uint32_t a, uint32_t n)
{
    uint32_t i = 0;
    while (i < n) {
        if (!in_ram(a + i)) {
            ++i;
            continue;
        }
        const uint32_t off = ram_offset(r, a + i);
        uint32_t run = 1;
        while (i + run < n && in_ram(a + i + run) && ram_offset(r, a + i + run) == off + run) ++run;
        dirty_ram_text_bless(off, r.p + off, run);
        i += run;
    }
}

// Writes bytes from a (bytes outside RAM are dropped) and blesses what landed.
void write_blessed(const Ram &r, uint32_t a, const std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < out.size(); ++i) wr(r, a + uint32_t(i), out[i]);
    bless(r, a, uint32_t(out.size()));
}

// ---- Shift-JIS byte classes ----

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool is_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
bool is_printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// ---- Shared helpers: hash, hex fields, text conversion ----

// FNV-1a over the bytes, from the start value tools that prepare tables also use.
uint64_t source_hash(const uint8_t *p, size_t n)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, high digit first; a lone last digit is ignored; any other character
// empties the whole result.
std::vector<uint8_t> hex_to_bytes(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// VRAM words, four digits each, low byte first ("3412" is 0x1234).
std::vector<uint16_t> hex_to_halfwords(const std::string &s)
{
    const std::vector<uint8_t> b = hex_to_bytes(s);
    if (b.empty() || b.size() % 2) return {};
    std::vector<uint16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

// The next character of UTF-8 text from t[i] on, folded to ASCII: full-width forms to their ASCII
// letters, the ideographic space to a space, everything else outside ASCII (and DEL) to a space.
// Continuation bytes are not checked; a byte that starts no usable sequence is a space.
uint32_t next_folded(const std::string &t, size_t &i)
{
    const auto at = [&](size_t k) { return uint32_t(uint8_t(t[k])); };
    const uint32_t b = at(i);
    uint32_t cp = 32;
    if (b < 0x80) {
        cp = b;
        i += 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < t.size()) {
        cp = (b & 0x1F) << 6 | (at(i + 1) & 0x3F);
        i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < t.size()) {
        cp = (b & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
        i += 3;
    } else {
        i += 1;
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    else if (cp == 0x3000) cp = 32;
    return cp >= 0x7F ? 32 : cp;
}

// The title's full-width code of an ASCII character; the full-width space for those it lacks.
uint16_t fw_sjis_for_ascii(uint32_t c)
{
    if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
    if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

void put_code(std::vector<uint8_t> &out, uint16_t code, bool low_first)
{
    const uint8_t hi = uint8_t(code >> 8), lo = uint8_t(code);
    out.push_back(low_first ? lo : hi);
    out.push_back(low_first ? hi : lo);
}

uint32_t term_mode(const std::string &s)
{
    if (s == "ffff" || s == "FFFF") return kTermFFFF;
    if (s == "none") return kTermNone;
    return kTermNul;
}

bool env_first_is_1(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

bool switch_le()
{
    static const bool on = env_first_is_1("PSX_XLATE_LE");
    return on;
}

bool switch_allow_nul()
{
    static const bool on = env_first_is_1("PSX_XLATE_ALLOW_NUL");
    return on;
}

// ---- Loading the tables ----

// A table file larger than this is no translation table (a whole script of a title is a few MB).
constexpr uint64_t kMaxTableBytes = 16u << 20;

// Parses one table file; on failure says where on stderr and answers false. The file must lie in
// the translations folder once links are followed.
bool parse_table_file(const fs::path &path, toml::value &doc)
{
    const std::string name = path.string();
    std::string s, why;
    if (!VandorielV4::host_read_file_inside(g_dir, path, kMaxTableBytes, s, &why)) {
        std::fprintf(stderr, "[xlate] %s: cannot be read (%s); skipped\n", name.c_str(), why.c_str());
        return false;
    }
    // TOML is UTF-8 text (toml11's own check of a literal string reads past its buffer when it
    // fails), and deep nesting or a key of thousands of parts would run the parser off its stack.
    if (const VandorielV4::TomlFault fault = VandorielV4::toml_find_fault(s); fault.kind != VandorielV4::TomlFault::none) {
        using VandorielV4::TomlFault;
        const std::string what = fault.kind == TomlFault::not_utf8  ? "not UTF-8 text"
                                 : fault.kind == TomlFault::nesting ? "arrays or tables nested too deep"
                                                                    : VandorielV4::toml_fault_reason(fault.kind);
        std::fprintf(stderr, "[xlate] %s:%u: %s; skipped\n", name.c_str(), fault.line, what.c_str());
        return false;
    }
    try {
        std::istringstream stream(s);
        doc = toml::parse(stream, name);
        return true;
    } catch (const toml::exception &e) {
        // toml11's text: "[error] what went wrong" then a drawing of the place; keep the first line.
        std::string what = e.what();
        what = what.substr(0, what.find('\n'));
        if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
        std::fprintf(stderr, "[xlate] %s:%u: %s; skipped\n", name.c_str(), unsigned(e.location().line()), what.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "[xlate] %s: %s; skipped\n", name.c_str(), e.what());
    }
    return false;
}

// One element of a top-level array of tables, with the line it starts on.
struct Element {
    const toml::table *t;
    uint32_t line;
};

// The elements of a top-level array of tables; an element that is not a table is named and passed
// over.
std::vector<Element> elements(const toml::value &doc, const char *key, const std::string &file)
{
    std::vector<Element> out;
    if (!doc.is_table()) return out;
    const auto &top = doc.as_table();
    const auto it = top.find(key);
    if (it == top.end()) return out;
    if (!it->second.is_array()) {
        std::fprintf(stderr, "[xlate] %s:%u: %s is not an array of tables; skipped\n", file.c_str(),
                     unsigned(it->second.location().line()), key);
        return out;
    }
    for (const toml::value &v : it->second.as_array()) {
        if (v.is_table()) out.push_back(Element{&v.as_table(), uint32_t(v.location().line())});
        else
            std::fprintf(stderr, "[xlate] %s:%u: an element of [[%s]] is not a table; skipped\n", file.c_str(),
                         unsigned(v.location().line()), key);
    }
    return out;
}

// The name of a TOML value's type, as a warning gives it.
const char *type_name(const toml::value &v)
{
    switch (v.type()) {
    case toml::value_t::boolean: return "a boolean";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a float";
    case toml::value_t::string: return "a string";
    case toml::value_t::offset_datetime:
    case toml::value_t::local_datetime: return "a date-time";
    case toml::value_t::local_date: return "a date";
    case toml::value_t::local_time: return "a time";
    case toml::value_t::array: return "an array";
    case toml::value_t::table: return "a table";
    default: return "empty";
    }
}

// Whether an element can load without a field's value: one it needs (a source, the text, an
// address, the VRAM rectangle) read as absent leaves nothing to load.
enum Need : bool { kOptional = false, kNeeded = true };

// The fields of one element. A field that is absent answers its default. Three readings load the
// element on, each named on stderr with the element's file and line and what was assumed, so none
// is silent: an optional field of another type is read as absent (its default), a hex field with
// an odd number of digits loses its last digit, and an integer that does not fit its 32-bit field
// is truncated to it. A field that cannot be used (a field the element needs that has another
// type, hex that is not hex digits, a value out of its bounds) names the element skipped and why,
// and marks it bad, so the loader passes over it instead of using half of it; an element skipped
// is named once, with nothing more said of its other fields.
class Fields {
  public:
    Fields(const Element &e, const char *kind, const std::string &file) : e_(e), kind_(kind), file_(file) {}

    bool bad() const { return bad_; }
    bool has(const char *key) const { return e_.t->count(key) != 0; }

    // False (and the element bad) when the element lacks a field it needs.
    bool need(const char *key)
    {
        if (has(key)) return true;
        return fail(key, "is missing");
    }

    std::string str(const std::string &key, const std::string &def = "", Need need = kOptional,
                    const char *want = "a string")
    {
        const toml::value *v = typed(key.c_str(), toml::value_t::string, want, need, "\"" + def + "\"");
        return v ? v->as_string().str : def;
    }

    // A 32-bit field (an address or a width), truncated from the 64-bit value the file holds;
    // when present, the truncated value must lie within [lo, hi].
    uint32_t u32(const char *key, Need need, uint32_t def, uint32_t lo = 0, uint32_t hi = 0xFFFFFFFFu)
    {
        int64_t v = 0;
        if (!integer(key, need, std::to_string(def), v)) return def;
        const uint32_t t = uint32_t(uint64_t(v));
        if (v < 0 || v > int64_t(0xFFFFFFFFu))
            assume(key, (v < 0 ? std::to_string(v) : hex_text(uint64_t(v))) + " does not fit in 32 bits",
                   "truncated to " + hex_text(t));
        if (t < lo || t > hi) fail(key, ("is out of range (" + std::to_string(t) + ")").c_str());
        return t;
    }

    // The same for a signed 32-bit field (a VRAM coordinate or size, which the element needs).
    int32_t i32(const char *key, int32_t def, int32_t lo, int32_t hi)
    {
        int64_t v = 0;
        if (!integer(key, kNeeded, std::to_string(def), v)) return def;
        const int32_t t = int32_t(uint32_t(uint64_t(v)));
        if (v != t)
            assume(key, std::to_string(v) + " does not fit in 32 bits", "truncated to " + std::to_string(t));
        if (t < lo || t > hi) fail(key, ("is out of range (" + std::to_string(t) + ")").c_str());
        return t;
    }

    // Bytes written as hex digit pairs; "" and absent answer no bytes.
    std::vector<uint8_t> hex(const char *key)
    {
        const std::string text = digits(key);
        std::vector<uint8_t> out = hex_to_bytes(text);
        if (out.size() * 2 != text.size()) return fail(key, "is not hex digits"), std::vector<uint8_t>{};
        return out;
    }

    // VRAM words, four hex digits each, low byte first; "" and absent answer no words.
    std::vector<uint16_t> halfwords(const std::string &key)
    {
        const std::string text = digits(key.c_str());
        if (text.size() % 4) return fail(key.c_str(), "is not whole groups of four hex digits"), std::vector<uint16_t>{};
        std::vector<uint16_t> out = hex_to_halfwords(text);
        if (out.size() * 4 != text.size()) return fail(key.c_str(), "is not hex digits"), std::vector<uint16_t>{};
        return out;
    }

    // The text in the language in force, else the English text, else "".
    std::string chosen_text()
    {
        if (has(g_lang.c_str())) return str(g_lang, "", kNeeded);
        return str("en", "", kNeeded);
    }

  private:
    // The value the file holds for key when it is of the type wanted (named by want); null when it
    // is absent, or of another type: skipping the element when it needs the field, else read as
    // absent (its default, def) and named.
    const toml::value *typed(const char *key, toml::value_t type, const char *want, Need need, const std::string &def)
    {
        const auto it = e_.t->find(key);
        if (it == e_.t->end()) return nullptr;
        if (it->second.type() == type) return &it->second;
        const std::string what = std::string("is ") + type_name(it->second) + ", not " + want;
        if (need == kNeeded)
            fail(key, what.c_str());
        else
            assume(key, what, "read as absent (" + def + ")");
        return nullptr;
    }

    // The integer the file holds for key: false when it is absent or of another type.
    bool integer(const char *key, Need need, const std::string &def, int64_t &v)
    {
        const toml::value *t = typed(key, toml::value_t::integer, "an integer", need, def);
        if (!t) return false;
        v = t->as_integer();
        return true;
    }

    // The digits of a hex field, which the element needs; a last digit without a partner is
    // dropped (and named).
    std::string digits(const char *key)
    {
        std::string text = str(key, "", kNeeded, "a string of hex digits");
        if (text.size() % 2) {
            assume(key, "has an odd number of hex digits", "its last digit is dropped");
            text.pop_back();
        }
        return text;
    }

    static std::string hex_text(uint64_t v)
    {
        char b[24];
        std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
        return b;
    }

    void assume(const char *key, const std::string &what, const std::string &assumed)
    {
        if (bad_) return;
        std::fprintf(stderr, "[xlate] %s:%u: [[%s]] %s %s; %s\n", file_.c_str(), unsigned(e_.line), kind_, key,
                     what.c_str(), assumed.c_str());
    }

    bool fail(const char *key, const char *why)
    {
        if (!bad_)
            std::fprintf(stderr, "[xlate] %s:%u: [[%s]] %s %s; skipped\n", file_.c_str(), unsigned(e_.line), kind_,
                         key, why);
        bad_ = true;
        return false;
    }

    const Element &e_;
    const char *kind_;
    const std::string &file_;
    bool bad_ = false;
};

// A field in RAM is at most all of RAM.
constexpr uint32_t kFieldMax = 0x800000;

void load_tables_locked()
{
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_vram_patch_n = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    for (auto &kv : g_inv) kv.second.xl = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::exists(g_dir, ec)) {
        g_apply_armed = 0;
        return;
    }
    const bool lang_on = !(g_lang.empty() || g_lang == "off" || g_lang == "jp");

    // Files in name order, so a source repeated across files always resolves to the same one.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        // Anything else named *.toml (a FIFO, a link out of the folder) is refused by the reader, by name.
        if (it->path().extension() == ".toml" && !it->is_directory(fec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    size_t n_entries = 0, n_labels = 0, n_patches = 0, n_files = 0;
    for (const fs::path &path : files) {
        toml::value doc;
        if (!parse_table_file(path, doc)) continue;
        const std::string file = path.string();
        for (const Element &e : elements(doc, "entry", file)) {
            Fields f(e, "entry", file);
            if (!f.need("src_hex")) continue;
            std::vector<uint8_t> src = f.hex("src_hex");
            std::string text = f.chosen_text();
            const uint32_t term = term_mode(f.str("term", "nul"));
            const uint32_t at = f.u32("ram_addr", kOptional, 0);
            if (f.bad() || src.empty() || text.empty()) continue;
            if (at) g_msg_inplace.push_back(MsgInplace{at, src, text, term, false});
            g_table[source_hash(src.data(), src.size())] = TableEntry{std::move(text), term};
            ++n_entries;
        }
        if (lang_on) {
            for (const Element &e : elements(doc, "glyph_label", file)) {
                Fields f(e, "glyph_label", file);
                if (!f.need("addr") || !f.need("src_hex")) continue;
                std::vector<uint8_t> src = f.hex("src_hex");
                std::string text = f.chosen_text();
                const uint32_t addr = f.u32("addr", kNeeded, 0, 1);
                const uint32_t width = f.u32("width", kOptional, uint32_t(src.size()), 1, kFieldMax);
                if (f.bad() || !addr || src.empty() || text.empty() || src.size() > width) continue;
                g_glyph_labels.push_back(GlyphLabel{addr, width, std::move(src), std::move(text), false});
                ++n_labels;
            }
            for (const Element &e : elements(doc, "vram_patch", file)) {
                Fields f(e, "vram_patch", file);
                if (!f.need("src_hex")) continue;
                const int32_t x = f.i32("x", -1, 0, 1023), y = f.i32("y", -1, 0, 511);
                const int32_t w = f.i32("w", 0, 1, 1024), h = f.i32("h", 0, 1, 512);
                const std::string lang_key = g_lang + "_hex";
                std::vector<uint16_t> src = f.halfwords("src_hex");
                std::vector<uint16_t> dst = f.has(lang_key.c_str()) ? f.halfwords(lang_key)
                                            : f.has("en_hex")        ? f.halfwords("en_hex")
                                                                     : std::vector<uint16_t>{};
                if (f.bad() || x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > 1024 || int64_t(y) + h > 512)
                    continue;
                const size_t words = size_t(w) * size_t(h);
                if (src.size() != words || dst.size() != words) continue;
                g_vram_patches.push_back(VramPatch{x, y, w, h, std::move(src), std::move(dst), 0});
                ++n_patches;
            }
            for (const Element &e : elements(doc, "msg_sep", file)) {
                Fields f(e, "msg_sep", file);
                if (!f.need("addr")) continue;
                const uint32_t addr = f.u32("addr", kNeeded, 0, 1);
                if (!f.bad() && addr) g_msg_seps.push_back(NulSep{addr, false});
            }
        }
        ++n_files;
    }

    g_glyph_pending = int32_t(g_glyph_labels.size());
    g_vram_patch_n = int32_t(g_vram_patches.size());
    g_msg_inplace_pending = int32_t(g_msg_inplace.size());
    g_msg_sep_pending = int32_t(g_msg_seps.size());
    const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                     !g_msg_inplace.empty() || !g_msg_seps.empty();
    g_apply_armed = lang_on && any ? 1 : 0;
    for (auto &kv : g_inv) kv.second.xl = g_table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 n_entries, n_labels, n_patches, g_msg_inplace.size(), n_files, g_dir.c_str(), g_lang.c_str(),
                 g_apply_armed ? "on" : "off");
}

std::string env_language()
{
    const char *v = std::getenv("PSX_LANG");
    return v && *v ? v : "";
}

// ---- Fixed-address text ----

// The full-width codes of a label's text, low byte first, filling the field's even part with
// full-width spaces; text longer than the field is cut at a character.
std::vector<uint8_t> label_field(const GlyphLabel &l)
{
    const size_t cap = l.width & ~1u;
    std::vector<uint8_t> out;
    size_t i = 0;
    while (out.size() + 2 <= cap && i < l.text.size()) put_code(out, fw_sjis_for_ascii(next_folded(l.text, i)), true);
    while (out.size() + 2 <= cap) put_code(out, 0x8140, true);
    return out;
}

void glyph_labels_patch_locked(const Ram &r)
{
    int32_t pending = 0;
    for (GlyphLabel &l : g_glyph_labels) {
        if (l.applied || l.text.empty() || !l.width) continue;
        if (!range_in_ram(l.addr, l.width) || l.src.size() > l.width || !bytes_at(r, l.addr, l.src)) {
            ++pending;
            continue;
        }
        const std::vector<uint8_t> out = label_field(l);
        if (out.empty()) {
            ++pending;
            continue;
        }
        write_blessed(r, l.addr, out);
        l.applied = true;
    }
    g_glyph_pending = pending;
}

// A message's text in the fixed tables' form: codes low byte first, the control characters as
// their pairs.
std::vector<uint8_t> message_codes(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = next_folded(text, i);
        if (c == 13) out.insert(out.end(), {0x10, 0xFC});
        else if (c == 12) out.insert(out.end(), {0x30, 0xFC});
        else if (c == 10) out.insert(out.end(), {0xFE, 0xFF});
        else put_code(out, fw_sjis_for_ascii(c), true);
    }
    return out;
}

void msg_inplace_patch_locked(const Ram &r)
{
    int32_t pending = 0;
    for (MsgInplace &m : g_msg_inplace) {
        if (m.applied || m.text.empty() || m.src.empty()) continue;
        const uint32_t a = m.ram_addr, len = uint32_t(m.src.size());
        if (!range_in_ram(a, len) || !bytes_at(r, a, m.src)) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> out = message_codes(m.text);
        while (out.size() > len) out.resize(out.size() - 2);
        if (out.empty()) {
            m.applied = true;
            continue;
        }
        if (m.term != kTermNone)
            while (out.size() + 2 <= len) put_code(out, 0x8140, true);
        const uint32_t n = uint32_t(out.size());
        write_blessed(r, a, out);
        // The terminator follows where it lies in RAM. Only bytes written are blessed, so a byte of
        // the title's code past the end keeps its own state.
        uint32_t ends = 0;
        if (m.term == kTermNul && in_ram(a + n)) {
            wr(r, a + n, 0x00);
            ends = 1;
        } else if (m.term == kTermFFFF && in_ram(a + n + 1)) {
            wr(r, a + n, 0xFF);
            wr(r, a + n + 1, 0xFF);
            ends = 2;
        }
        bless(r, a + n, ends);
        m.applied = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(const Ram &r)
{
    int32_t pending = 0;
    for (NulSep &s : g_msg_seps) {
        if (s.applied) continue;
        if (!in_ram(s.addr) || !in_ram(s.addr + 1) || rd(r, s.addr) != 0x40 || rd(r, s.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        write_blessed(r, s.addr, {0xFF, 0xFF});
        s.applied = true;
    }
    g_msg_sep_pending = pending;
}

int32_t vram_patches_apply_locked(int x, int y, int w, int h, bool force)
{
    int32_t written = 0;
    for (VramPatch &p : g_vram_patches) {
        if (!force && (p.x < x || p.y < y || p.x + p.w > x + w || p.y + p.h > y + h)) continue;
        bool match = true;
        for (int32_t row = 0; row < p.h && match; ++row)
            for (int32_t col = 0; col < p.w && match; ++col)
                match = gr_vram_read(p.x + col, p.y + row) == p.src[size_t(row) * size_t(p.w) + size_t(col)];
        if (!match) continue;
        for (int32_t row = 0; row < p.h; ++row)
            for (int32_t col = 0; col < p.w; ++col)
                gr_vram_write(p.x + col, p.y + row, p.dst[size_t(row) * size_t(p.w) + size_t(col)]);
        ++p.applied;
        ++written;
    }
    return written;
}

// ---- String arguments ----

constexpr uint32_t kScanLimit = 512;   // bytes a string may span, terminator included
constexpr uint32_t kScratchSpan = 0x204; // a scratch area: 512 bytes of text and two of terminator
// Each translated argument of one call has its own area, this far below the previous one.
constexpr uint32_t kScratchStride = 0x208;

struct Scan {
    uint8_t buf[kScanLimit + 2]; // a pair may start at the last offset
    uint32_t len = 0;
    uint32_t term = kTermNul;
    uint64_t key = 0;
};

// Whether a points at something that looks like a string of the title's text; fills the scan.
bool scan_string(const Ram &r, uint32_t a, Scan &sc)
{
    if (!in_ram(a)) return false;
    const uint8_t first = rd(r, a);
    if (!(is_printable(first) || is_kana(first) || is_lead(first))) return false;
    for (uint32_t slot : g_scratch_ring)
        if (slot && a - slot < kScratchSpan) return false;
    uint32_t pairs = 0, score = 0, n = 0, i = 0;
    bool ended = false;
    while (i < kScanLimit) {
        const uint32_t at = a + i;
        if (!in_ram(at)) {
            sc.term = kTermNul;
            ended = true;
            break;
        }
        const uint8_t b = rd(r, at), next = rd(r, at + 1);
        if (b == 0x00 || (b == 0xFF && next == 0xFF)) {
            sc.term = b == 0x00 ? kTermNul : kTermFFFF;
            ended = true;
            break;
        }
        if (is_lead(b) && is_trail(next)) {
            sc.buf[n++] = b;
            sc.buf[n++] = next;
            ++pairs;
            ++score;
            i += 2;
            continue;
        }
        sc.buf[n++] = b;
        if (is_kana(b) || is_printable(b)) ++score;
        ++i;
    }
    if (!ended || !(pairs >= 2 || score >= 3)) return false;
    sc.len = n;
    sc.key = source_hash(sc.buf, n);
    return true;
}

// Records a string that looks like Japanese text (mostly common double-byte characters, at least
// two of them kana) and stands at the start of a string in memory.
void capture(const Ram &r, const CPUState *ctx, uint32_t target, uint32_t a, const Scan &sc)
{
    if (in_ram(a - 1)) {
        const uint8_t before = rd(r, a - 1);
        if (!(before == 0x00 || (before == 0xFF && in_ram(a - 2) && rd(r, a - 2) == 0xFF))) return;
    }
    if (sc.len < 4) return;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t j = 0; j + 1 < sc.len;) {
        const uint8_t lead = sc.buf[j], trail = sc.buf[j + 1];
        if (!(is_lead(lead) && is_trail(trail))) {
            ++j;
            continue;
        }
        ++pairs;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) ++common;
        if ((lead == 0x82 && trail >= 0x4F) || lead == 0x83) ++kana;
        j += 2;
    }
    if (kana < 2 || pairs < 1 || 5 * common < 4 * pairs || 4 * common < sc.len) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv.find(sc.key);
    if (it != g_inv.end()) {
        CapturedString &c = it->second;
        ++c.count;
        c.addr = a;
        c.pc = target;
        c.ra = ctx->gpr[31];
        return;
    }
    if (g_inv.size() >= kCaptureLimit) return;
    CapturedString c{};
    c.stored = uint8_t(std::min<uint32_t>(sc.len, kCaptureBytes));
    std::memcpy(c.bytes, sc.buf, c.stored);
    c.len = uint16_t(sc.len);
    c.addr = a;
    c.pc = target;
    c.ra = ctx->gpr[31];
    c.count = 1;
    c.term = sc.term;
    c.xl = g_table.count(sc.key) != 0;
    g_inv.emplace(sc.key, c);
}

// A translation as string-argument bytes: codes high byte first (low first with PSX_XLATE_LE),
// line breaks as FE FF in mode 2 and dropped otherwise, CR and FF as their pairs.
std::vector<uint8_t> argument_codes(const std::string &text, uint32_t mode)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = next_folded(text, i);
        if (c == 10) {
            if (mode == kTermFFFF) out.insert(out.end(), {0xFE, 0xFF});
        } else if (c == 13) {
            out.insert(out.end(), {0x10, 0xFC});
        } else if (c == 12) {
            out.insert(out.end(), {0x30, 0xFC});
        } else {
            put_code(out, fw_sjis_for_ascii(c), switch_le());
        }
    }
    return out;
}

// A NUL-terminated string with stray control bytes is likely binary data that happens to hash
// like a string; only line feeds and 0x10 are text controls of the title.
bool control_bytes_allowed(const Scan &sc)
{
    if (sc.term != kTermNul || switch_allow_nul()) return true;
    for (uint32_t j = 0; j < sc.len;) {
        if (j + 1 < sc.len && is_lead(sc.buf[j]) && is_trail(sc.buf[j + 1])) {
            j += 2;
            continue;
        }
        const uint8_t b = sc.buf[j++];
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
    }
    return true;
}

// Writes the translation of the scanned string at s and points the register there; true when
// it did.
bool replace(const Ram &r, CPUState *ctx, int reg, const Scan &sc, uint32_t s)
{
    std::string text;
    uint32_t term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(sc.key);
        if (it == g_table.end()) return false;
        text = it->second.text;
        term = it->second.term;
    }
    if (!control_bytes_allowed(sc)) return false;
    const uint32_t mode = term == kTermNul ? sc.term : term;
    const std::vector<uint8_t> out = argument_codes(text, mode);
    const uint32_t n = uint32_t(out.size()), sp = ctx->gpr[29];
    if (!n || !in_ram(s) || sp < 0x80001000u || n > 512 || ((s + n + 2) & 0x1800000u)) return false;
    for (uint32_t i = 0; i < n; ++i) wr(r, s + i, out[i]);
    wr(r, s + n, mode == kTermFFFF ? 0xFF : 0x00);
    if (mode == kTermFFFF) wr(r, s + n + 1, 0xFF);
    g_scratch_ring[g_scratch_pos.fetch_add(1) % kRingSize] = s;
    ctx->gpr[reg] = s;
    g_hits.fetch_add(1);
    return true;
}

void run_passes(const Ram &r)
{
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        glyph_labels_patch_locked(r);
    }
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_inplace_patch_locked(r);
    }
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_seps_patch_locked(r);
    }
}

__attribute__((noinline)) void on_dispatch_active(CPUState *ctx, uint32_t target)
{
    uint8_t *ram = memory_get_ram_ptr();
    if (!ram) return;
    const Ram r{ram, g_psx_ram_mask};
    // Counted on this thread alone: a plain increment, not a locked one.
    const uint64_t old = g_calls.load(std::memory_order_relaxed);
    g_calls.store(old + 1, std::memory_order_relaxed);
    const bool armed = g_apply_armed.load(std::memory_order_relaxed) != 0;
    const bool capturing = g_capture_on.load(std::memory_order_relaxed) != 0;
    if (armed && old % 512 == 0) run_passes(r);
    // 2,304 bytes below the 8-aligned stack pointer: past the frames the callee and its callees
    // normally build before they are done with the text.
    const uint32_t s = (ctx->gpr[29] & ~7u) - 0x900;
    uint32_t placed = 0;
    Scan sc;
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t a = ctx->gpr[reg];
        if (!scan_string(r, a, sc)) continue;
        if (capturing) capture(r, ctx, target, a, sc);
        if (armed && replace(r, ctx, reg, sc, s - placed * kScratchStride)) ++placed;
    }
}

// ---- The report ----

// Appends to a caller's buffer, cutting the text where the room runs out; always NUL-terminated.
class Report {
public:
    Report(char *buf, int32_t size) : buf_(buf), size_(size) { buf_[0] = 0; }
    int32_t length() const { return len_; }
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len_ >= size_ - 1) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf_ + len_, size_t(size_ - len_), fmt, ap);
        va_end(ap);
        if (n > 0) len_ = std::min(size_ - 1, len_ + n);
    }
    // A JSON string: quotation marks, backslashes and control characters escaped.
    void put_json(const std::string &s)
    {
        put("\"");
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') put("\\%c", c);
            else if (c < 0x20) put("\\u%04x", c);
            else put("%c", c);
        }
        put("\"");
    }

private:
    char *buf_;
    int32_t size_, len_ = 0;
};

void report_stats(Report &out)
{
    size_t glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel &l : g_glyph_labels) glyph_patched += l.applied;
    for (const MsgInplace &m : g_msg_inplace) msg_patched += m.applied;
    for (const VramPatch &p : g_vram_patches) vram_applied += p.applied;
    out.put("{\"lang\":");
    out.put_json(g_lang);
    out.put(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,\"hits\":%llu,"
            "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,\"vram_applied\":%llu,"
            "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
            g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false", g_table.size(), g_inv.size(),
            (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(), glyph_patched,
            int(g_glyph_pending), g_vram_patches.size(), (unsigned long long)vram_applied, g_msg_inplace.size(),
            msg_patched, int(g_msg_inplace_pending));
}

void report_glyphs(Report &out, int32_t size)
{
    out.put("[");
    bool first = true;
    for (const GlyphLabel &l : g_glyph_labels) {
        if (out.length() > size - 256) break;
        out.put("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", l.addr, l.width,
                l.applied ? "true" : "false");
        out.put_json(l.text);
        out.put("}");
        first = false;
    }
    out.put("]");
}

void report_vram_patches(Report &out, int32_t size)
{
    const int32_t now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    out.put("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch &p : g_vram_patches) {
        if (out.length() > size - 160) break;
        out.put("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                (unsigned long long)p.applied);
        first = false;
    }
    out.put("]}");
}

void report_captured(Report &out, int32_t size, bool todo_only)
{
    out.put("[");
    bool first = true;
    for (const auto &[key, c] : g_inv) {
        if (todo_only && c.xl) continue;
        if (out.length() > size - 512) break;
        out.put("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                first ? "" : ",", (unsigned long long)key, c.addr, c.pc, c.ra, unsigned(c.len),
                (unsigned long long)c.count, c.term == kTermFFFF ? "ffff" : "nul", c.xl ? "true" : "false");
        for (uint32_t i = 0; i < c.stored && out.length() + 4 <= size; ++i) out.put("%02x", c.bytes[i]);
        out.put("\"}");
        first = false;
    }
    out.put("]");
}

} // namespace

extern "C" void text_xlate_vram_upload(int x, int y, int width, int height)
{
    if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, width, height, false);
}

extern "C" void text_xlate_on_dispatch(CPUState *ctx, uint32_t target)
{
    // The two byte loads an idle hook costs; the rest lives out of line.
    if (!(g_capture_on.load(std::memory_order_relaxed) | g_apply_armed.load(std::memory_order_relaxed))) return;
    on_dispatch_active(ctx, target);
}

extern "C" void text_xlate_init(const char *root, const char *language)
{
    const std::string env = env_language();
    const char *capture = std::getenv("PSX_XLATE_CAPTURE");
    gpu_set_cpu_upload_observer(text_xlate_vram_upload);
    std::lock_guard<std::mutex> lock(g_mtx);
    if (!env.empty()) g_lang = env;
    else if (language && *language) g_lang = language;
    if (root && *root) g_dir = (fs::path(root) / "translations").string();
    if (capture && capture[0] == '0') g_capture_on.exchange(0);
    if (capture && capture[0] == '1') g_capture_on.exchange(1);
    load_tables_locked();
}

extern "C" void text_xlate_set_language(const char *language)
{
    const std::string env = env_language();
    const std::string lang = !env.empty() ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (lang == g_lang) return;
    g_lang = lang;
    load_tables_locked();
}

extern "C" const char *text_xlate_language(void) { return g_lang.c_str(); }

extern "C" int32_t text_xlate_debug_json(const char *sub, char *buf, int32_t size)
{
    if (!buf || size < 1) return 0;
    const std::string cmd = sub ? sub : "stats";
    std::lock_guard<std::mutex> lock(g_mtx);
    Report out(buf, size);
    if (cmd == "stats") {
        report_stats(out);
    } else if (cmd == "glyph") {
        report_glyphs(out, size);
    } else if (cmd == "reload") {
        load_tables_locked();
        out.put("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (cmd == "vpatch") {
        report_vram_patches(out, size);
    } else {
        report_captured(out, size, cmd == "todo");
    }
    return out.length();
}
