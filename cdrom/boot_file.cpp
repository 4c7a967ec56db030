// The boot file of a disc, by our BIOS's rules (see boot_file.h). Each step names the BIOS routine
// whose rule it keeps; where the BIOS answers a C string or a fixed buffer, the limits are its.

#include "cdrom/boot_file.h"

#include "cdrom/disc_image.h"
#include "core/digest.h"

#include <cctype>
#include <cstring>

namespace VandorielV4 {

namespace {

constexpr uint32_t kHeader = 2048;
constexpr uint32_t kLowKernelEnd = 0x10000u;
constexpr uint32_t kRamEnd = 0x200000u;
static_assert(kBootExeLargestFile == kHeader + kRamEnd);

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// rom_boot.c's cnf_value: the value after "KEY =" on a line (the key in either case after leading
// blanks), copied up to the first blank or line end, at most size - 1 characters.
bool cnf_value(const std::string &cnf, const char *key, size_t size, std::string *out)
{
    const size_t klen = std::strlen(key);
    size_t line = 0;
    while (line < cnf.size()) {
        size_t p = line;
        while (p < cnf.size() && (cnf[p] == ' ' || cnf[p] == '\t')) ++p;
        size_t i = 0;
        while (i < klen && p + i < cnf.size() && upper(cnf[p + i]) == key[i]) ++i;
        if (i == klen) {
            p += klen;
            while (p < cnf.size() && (cnf[p] == ' ' || cnf[p] == '\t')) ++p;
            if (p < cnf.size() && cnf[p] == '=') {
                ++p;
                while (p < cnf.size() && (cnf[p] == ' ' || cnf[p] == '\t')) ++p;
                out->clear();
                while (p < cnf.size() && cnf[p] != '\r' && cnf[p] != '\n' && cnf[p] != ' ' && cnf[p] != '\t' &&
                       out->size() + 1 < size)
                    out->push_back(cnf[p++]);
                return true;
            }
        }
        while (line < cnf.size() && cnf[line] != '\n') ++line;
        if (line < cnf.size()) ++line;
    }
    return false;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 16;
}

// rom_boot.c's cnf_hex over the kernel's strtoul(text, &end, 16): optional blanks and sign, an
// optional 0x before a digit, then hexadecimal digits; the whole value must be used.
bool cnf_hex(const std::string &cnf, const char *key, uint32_t fallback, uint32_t *out)
{
    std::string text;
    if (!cnf_value(cnf, key, 16, &text)) {
        *out = fallback;
        return true;
    }
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n')) ++p;
    bool neg = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) neg = text[p++] == '-';
    if (p + 2 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
        hex_digit(text[p + 2]) < 16)
        p += 2;
    const size_t first = p;
    uint32_t v = 0;
    for (; p < text.size() && hex_digit(text[p]) < 16; ++p) v = v * 16u + uint32_t(hex_digit(text[p]));
    *out = neg ? 0u - v : v;
    return p != first && p == text.size();
}

// kernel_cdrom.c's name_matches: letters in either case, a ";" version on either side ignored, and
// the '.' ISO9660 writes after a name without extension ignored too.
bool name_matches(std::string want, std::string name)
{
    const size_t ws = want.find(';');
    if (ws != std::string::npos) want.resize(ws);
    const size_t ns = name.find(';');
    if (ns != std::string::npos) name.resize(ns);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!want.empty() && want.back() == '.') want.pop_back();
    if (want.size() != name.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (upper(want[i]) != upper(name[i])) return false;
    return true;
}

struct Extent {
    uint32_t lba = 0, size = 0;
    bool dir = false;
};

// kernel_cdrom.c's find_in_dir over dir_record: the records of each sector in turn, a record of
// length 0 (or one crossing its sector's end) ending that sector's; "." and ".." skipped.
// 0 found, -1 not there, -2 a sector that cannot be read.
int find_in_dir(PS1::ISOReader &r, const Extent &dir, const std::string &name, Extent *out)
{
    uint8_t sector[2048];
    uint32_t loaded = 0xFFFFFFFFu;
    uint32_t pos = 0;
    while (pos < dir.size) {
        const uint32_t s = dir.lba + pos / 2048, off = pos % 2048;
        if (loaded != s) {
            if (!r.ReadSector(s, sector)) return -2;
            loaded = s;
        }
        const uint8_t *rec = sector + off;
        const uint32_t len = off + 34 <= 2048 ? rec[0] : 0;
        if (len < 34 || off + len > 2048) {
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        pos += len;
        if (33u + rec[32] > len || (rec[32] == 1 && rec[33] <= 1)) continue;
        if (name_matches(name, std::string(reinterpret_cast<const char *>(rec + 33), rec[32]))) {
            out->lba = le32(rec + 2);
            out->size = le32(rec + 10);
            out->dir = (rec[25] & 2) != 0;
            return 0;
        }
    }
    return -1;
}

// kernel_cdrom.c's k_iso_lookup for a file: components separated by '\' or '/'.
int lookup_file(PS1::ISOReader &r, const Extent &root, const std::string &path, Extent *out)
{
    Extent at = root;
    size_t p = 0;
    for (;;) {
        while (p < path.size() && (path[p] == '\\' || path[p] == '/')) ++p;
        if (p >= path.size()) break;
        size_t end = p;
        while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
        if (!at.dir) return -1;
        const int found = find_in_dir(r, at, path.substr(p, end - p), &at);
        if (found < 0) return found;
        p = end;
    }
    if (at.dir) return -1;
    *out = at;
    return 0;
}

// Up to max bytes of a file's extent.
bool read_extent(PS1::ISOReader &r, const Extent &e, uint32_t max, std::vector<uint8_t> *out)
{
    const uint32_t n = e.size < max ? e.size : max;
    out->assign(n, 0);
    uint8_t sector[2048];
    for (uint32_t done = 0, lba = e.lba; done < n; ++lba) {
        if (!r.ReadSector(lba, sector)) return false;
        const uint32_t take = n - done < 2048 ? n - done : 2048;
        std::memcpy(out->data() + done, sector, take);
        done += take;
    }
    return true;
}

DiscBoot refused(DiscBoot d, BootProblem p, std::string message)
{
    d.problem = p;
    d.message = std::move(message);
    return d;
}

// The refusal of a read that failed: a sector the image holds but cannot give (a hunk that fails its
// CRC, a read error of its file) makes the image unreadable, in the disc reader's words, which name
// the file and the sector; one past the end of a cut-short image is problem p of what the read was
// for, the reader's words after it.
DiscBoot read_failed(DiscBoot d, const PS1::ISOReader &r, BootProblem p, const std::string &what)
{
    const std::string &why = r.GetLastReadError();
    if (!r.LastReadPastEnd()) return refused(std::move(d), BootProblem::CannotOpen, why);
    return refused(std::move(d), p, what + " (" + why + ")");
}

std::string last_component(const std::string &path)
{
    const size_t cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    return name;
}

} // namespace

SystemCnf parse_system_cnf(const std::string &text)
{
    // The BIOS reads at most 2047 bytes and treats them as a C string.
    std::string cnf = text.substr(0, 2047);
    const size_t nul = cnf.find('\0');
    if (nul != std::string::npos) cnf.resize(nul);
    SystemCnf c;
    std::string boot;
    c.has_boot = cnf_value(cnf, "BOOT", 96, &boot) && boot.compare(0, 6, "cdrom:") == 0;
    if (c.has_boot) c.boot = boot;
    std::string boot2;
    c.has_boot2 = cnf_value(cnf, "BOOT2", 96, &boot2);
    c.well_formed = cnf_hex(cnf, "TCB", 4, &c.tcb) && cnf_hex(cnf, "EVENT", 16, &c.events) &&
                    cnf_hex(cnf, "STACK", 0x801FFF00u, &c.stack) && c.tcb != 0 && c.tcb <= 32 && c.events <= 256;
    return c;
}

BootProblem check_boot_exe(const std::vector<uint8_t> &file, const BootRamWindow &reserved, std::string *message)
{
    // kernel_exec.c's open_exe and k_load.
    const auto fail = [message](BootProblem p, std::string why) {
        if (message) *message = std::move(why);
        return p;
    };
    if (file.size() < 128 || std::memcmp(file.data(), "PS-X EXE", 8) != 0)
        return fail(BootProblem::NotExe, "it is not a PS-X EXE (no \"PS-X EXE\" header)");
    const uint32_t t_addr = le32(&file[0x18]), t_size = le32(&file[0x1C]);
    const uint32_t b_addr = le32(&file[0x28]), b_size = le32(&file[0x2C]);
    const auto loadable = [&reserved](uint32_t addr, uint32_t size) {
        const uint32_t p = addr & 0x1FFFFFFFu;
        if (p < kLowKernelEnd || p >= kRamEnd || size > kRamEnd - p) return false;
        return reserved.size == 0 || p + size <= reserved.lo || p >= reserved.lo + reserved.size;
    };
    char where[160];
    if (t_size == 0) return fail(BootProblem::NotExe, "its PS-X EXE header gives no code (a size of 0)");
    if (!loadable(t_addr, t_size)) {
        std::snprintf(where, sizeof where, "its code (0x%08X, %u bytes) does not fit the RAM a program may use", t_addr,
                      t_size);
        return fail(BootProblem::NotLoadable, where);
    }
    if (b_size != 0 && !loadable(b_addr, b_size)) {
        std::snprintf(where, sizeof where, "its BSS (0x%08X, %u bytes) does not fit the RAM a program may use", b_addr,
                      b_size);
        return fail(BootProblem::NotLoadable, where);
    }
    if (file.size() < uint64_t(kHeader) + t_size) {
        std::snprintf(where, sizeof where, "it is truncated: its header gives %u bytes of code, the file holds %llu",
                      t_size, (unsigned long long)(file.size() > kHeader ? file.size() - kHeader : 0));
        return fail(BootProblem::Truncated, where);
    }
    if (message) message->clear();
    return BootProblem::None;
}

BootExeLayout boot_exe_layout(const std::vector<uint8_t> &file)
{
    BootExeLayout l;
    if (file.size() < 0x40) return l;
    l.entry = le32(&file[0x10]);
    l.load = le32(&file[0x18]);
    l.size = le32(&file[0x1C]);
    l.stack = le32(&file[0x30]);
    return l;
}

DiscBoot read_disc_boot(PS1::ISOReader &r, const BootRamWindow &reserved)
{
    DiscBoot d;
    uint8_t pvd[2048];
    // kernel_cdrom.c's k_iso_lookup: sector 16 holds the primary volume descriptor.
    const char kNoVolume[] = "not a PlayStation data disc (no ISO9660 volume on it)";
    if (!r.ReadSector(16, pvd)) return read_failed(d, r, BootProblem::NotDataDisc, kNoVolume);
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return refused(d, BootProblem::NotDataDisc, kNoVolume);
    d.volume_id.assign(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!d.volume_id.empty() && (d.volume_id.back() == ' ' || d.volume_id.back() == '\0')) d.volume_id.pop_back();
    const Extent root{le32(pvd + 156 + 2), le32(pvd + 156 + 10), true};

    Extent cnf_file;
    const int cnf_found = lookup_file(r, root, "SYSTEM.CNF;1", &cnf_file);
    if (cnf_found == -2) return read_failed(d, r, BootProblem::CnfUnreadable, "its root directory cannot be read");
    if (cnf_found == 0) {
        std::vector<uint8_t> bytes;
        if (!read_extent(r, cnf_file, 2047, &bytes))
            return read_failed(d, r, BootProblem::CnfUnreadable, "SYSTEM.CNF cannot be read");
        if (bytes.empty()) return refused(d, BootProblem::CnfUnreadable, "SYSTEM.CNF cannot be read");
        d.cnf = parse_system_cnf(std::string(bytes.begin(), bytes.end()));
        d.from_system_cnf = true;
        if (!d.cnf.has_boot && d.cnf.has_boot2)
            return refused(d, BootProblem::Ps2Disc,
                           "a PlayStation 2 disc (its SYSTEM.CNF names a BOOT2 executable), not a PlayStation disc");
        if (!d.cnf.has_boot) return refused(d, BootProblem::CnfNoBoot, "SYSTEM.CNF names no cdrom: BOOT executable");
        if (!d.cnf.well_formed) return refused(d, BootProblem::CnfMalformed, "SYSTEM.CNF is malformed (TCB, EVENT or STACK)");
        d.boot_path = d.cnf.boot;
    } else {
        d.boot_path = "cdrom:\\PSX.EXE;1";
    }
    d.file_name = last_component(d.boot_path);

    // "cdrom:" then the path from the root (the boot has no current directory yet).
    Extent exe;
    const int found = lookup_file(r, root, d.boot_path.substr(6), &exe);
    if (found == -2)
        return read_failed(d, r, BootProblem::BootMissing, "the directory of " + d.boot_path + " cannot be read");
    if (found < 0) {
        if (!d.from_system_cnf)
            return refused(d, BootProblem::NoBootFile, "no SYSTEM.CNF and no PSX.EXE: it names no executable to boot");
        return refused(d, BootProblem::BootMissing, "SYSTEM.CNF boots " + d.boot_path + ", which is not on the disc");
    }
    if (!read_extent(r, exe, kBootExeLargestFile, &d.exe))
        return read_failed(d, r, BootProblem::BootMissing, "the boot executable " + d.boot_path + " cannot be read");
    std::string why;
    const BootProblem p = check_boot_exe(d.exe, reserved, &why);
    if (p != BootProblem::None) return refused(d, p, "the boot executable " + d.file_name + " cannot be loaded: " + why);
    return d;
}

DiscBoot read_disc_boot(const std::string &disc, const BootRamWindow &reserved)
{
    PS1::ISOReader r;
    if (!r.Open(disc)) {
        DiscBoot d;
        return refused(d, BootProblem::CannotOpen,
                       r.GetLastError().empty() ? "it cannot be opened as a disc image" : r.GetLastError());
    }
    return read_disc_boot(r, reserved);
}

std::string title_id_for_boot(const std::string &file_name, const std::vector<uint8_t> &exe)
{
    const std::string &n = file_name;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (n.size() == 11 && letter(n[0]) && letter(n[1]) && letter(n[2]) && letter(n[3]) && n[4] == '_' && digit(n[5]) &&
        digit(n[6]) && digit(n[7]) && n[8] == '.' && digit(n[9]) && digit(n[10])) {
        std::string id;
        for (int i = 0; i < 4; ++i) id += upper(n[size_t(i)]);
        return id + "-" + n.substr(5, 3) + n.substr(9, 2);
    }
    const size_t dot = n.rfind('.');
    std::string stem;
    for (char c : n.substr(0, dot))
        if (letter(c) || digit(c)) stem += upper(c);
    if (stem.empty()) stem = "TITLE";
    return stem + "-" + exe_tag(exe);
}

std::string exe_tag(const std::vector<uint8_t> &exe)
{
    uint8_t sha[32];
    psx_sha256_compute(exe.data(), exe.size(), sha);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", sha[0], sha[1], sha[2], sha[3]);
    return hex;
}

std::string title_id_exe_tag(const std::string &id)
{
    const size_t dash = id.find('-');
    if (dash == 0 || dash == std::string::npos || id.size() != dash + 9) return {};
    for (size_t i = 0; i < dash; ++i)
        if (!std::isalnum(static_cast<unsigned char>(id[i]))) return {};
    std::string tag;
    for (size_t i = dash + 1; i < id.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return {};
        tag += upper(id[i]);
    }
    return tag;
}

std::string region_from_exe_header(const std::vector<uint8_t> &exe)
{
    // The licence text at 0x4C: "Sony Computer Entertainment Inc. for North America area" and its
    // Japan and Europe forms.
    if (exe.size() < kHeader) return {};
    std::string text(reinterpret_cast<const char *>(exe.data()) + 0x4C, kHeader - 0x4C);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    if (text.find("North America") != std::string::npos) return "NTSC-U";
    if (text.find("Japan") != std::string::npos) return "NTSC-J";
    if (text.find("Europe") != std::string::npos) return "PAL";
    return {};
}

} // namespace VandorielV4
