// EDC and ECC of CD-ROM data sectors (see sector_ecc.h for the layout).
//
// The parity is computed byte-wise: the code is defined on 16-bit words, but the low and high bytes
// of a word form two independent codes, so P column c (0-85) is the bytes c + 86·row for rows 0-23,
// and Q diagonal d (0-51) of word diagonal d/2 is byte (d & 1) of words (43·(d/2) + 44·k) mod 1118
// for k = 0-42. Each parity pair (p0, p1) makes both syndromes of its vector zero:
//   sum(v) + p0 + p1 = 0   and   sum(v[i]·α^(n+1-i)) + α·p0 + p1 = 0,
// which solves to p0 = (sum(v[i]·α^(n+1-i)) + sum(v)) / (α + 1) and p1 = p0 + sum(v).
#include "cdrom/sector_ecc.h"

#include <array>
#include <cstring>

namespace {

constexpr int kEdcMode1End = 2064;      // EDC of Mode 1 covers bytes 0-2063
constexpr int kForm1EdcEnd = 2072;      // Form 1: bytes 16-2071
constexpr int kForm2EdcEnd = 2348;      // Form 2: bytes 16-2347
constexpr int kParityBase = 12;         // parity vectors index bytes from here
constexpr int kPOffset = 2076;
constexpr int kQOffset = 2248;
constexpr int kPColumns = 86, kPRows = 24;
constexpr int kQDiagonals = 52, kQLength = 43;

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct Tables {
    std::array<uint32_t, 256> edc{};
    std::array<uint8_t, 256> times_alpha{};        // x·α
    std::array<uint8_t, 256> over_alpha_plus_1{};  // x / (α + 1)
};

constexpr Tables make_tables()
{
    Tables t;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b) r = (r >> 1) ^ ((r & 1) ? 0xD8018001u : 0u);
        t.edc[i] = r;
        const uint32_t m = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
        t.times_alpha[i] = static_cast<uint8_t>(m);
        // (α + 1)·i = m ^ i; every value is reached once because α + 1 is not zero.
        t.over_alpha_plus_1[static_cast<uint8_t>(m ^ i)] = static_cast<uint8_t>(i);
    }
    return t;
}

constexpr Tables kTables = make_tables();

// The byte of the parity source at `index` (counted from byte 12), with the Mode 2 header as zero.
inline uint8_t parity_source(const uint8_t *sector, bool mode2, int index)
{
    return (mode2 && index < 4) ? 0 : sector[kParityBase + index];
}

// Parity pair of one vector whose byte indices `at(k)`, k < n, are given by the caller.
template <typename At>
inline void parity_pair(const uint8_t *sector, bool mode2, int n, At at, uint8_t &p0, uint8_t &p1)
{
    uint8_t weighted = 0, sum = 0;
    for (int k = 0; k < n; ++k) {
        const uint8_t v = parity_source(sector, mode2, at(k));
        weighted = kTables.times_alpha[weighted ^ v];
        sum ^= v;
    }
    // weighted = sum(v[k]·α^(n-k)); one more factor α gives the weights the check equation uses.
    p0 = kTables.over_alpha_plus_1[kTables.times_alpha[weighted] ^ sum];
    p1 = static_cast<uint8_t>(p0 ^ sum);
}

inline int q_index(int diagonal, int k)
{
    return 2 * (((diagonal >> 1) * 43 + k * 44) % 1118) + (diagonal & 1);
}

// Computes (and stores, or compares with) the P and Q parity. Returns true when everything matched.
bool ecc_pass(uint8_t *sector, bool store)
{
    const bool mode2 = sector[15] == 2;
    bool same = true;
    for (int c = 0; c < kPColumns; ++c) {
        uint8_t p0, p1;
        parity_pair(sector, mode2, kPRows, [c](int k) { return c + kPColumns * k; }, p0, p1);
        uint8_t *dst = sector + kPOffset + c;
        if (store) {
            dst[0] = p0;
            dst[kPColumns] = p1;
        } else if (dst[0] != p0 || dst[kPColumns] != p1) {
            same = false;
        }
    }
    // Q reads the P parity just stored (or, when comparing, the P parity as recorded).
    for (int d = 0; d < kQDiagonals; ++d) {
        uint8_t q0, q1;
        parity_pair(sector, mode2, kQLength, [d](int k) { return q_index(d, k); }, q0, q1);
        uint8_t *dst = sector + kQOffset + d;
        if (store) {
            dst[0] = q0;
            dst[kQDiagonals] = q1;
        } else if (dst[0] != q0 || dst[kQDiagonals] != q1) {
            same = false;
        }
    }
    return same;
}

inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t load_le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint8_t bcd(uint32_t v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

} // namespace

extern "C" {

uint32_t sector_edc_update(uint32_t edc, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) edc = (edc >> 8) ^ kTables.edc[(edc ^ p[i]) & 0xFF];
    return edc;
}

void sector_write_header(uint8_t *sector, uint32_t lba, uint8_t mode)
{
    std::memcpy(sector, kSync, sizeof kSync);
    const uint32_t t = lba + 150;
    sector[12] = bcd(t / 4500 % 100);
    sector[13] = bcd(t / 75 % 60);
    sector[14] = bcd(t % 75);
    sector[15] = mode;
}

void sector_ecc_generate(uint8_t *sector)
{
    ecc_pass(sector, true);
}

int sector_ecc_matches(const uint8_t *sector)
{
    // The comparing pass does not write; the cast only lets one routine serve both directions.
    return ecc_pass(const_cast<uint8_t *>(sector), false) ? 1 : 0;
}

void sector_seal(uint8_t *sector, SectorForm form)
{
    switch (form) {
    case SECTOR_MODE1:
        store_le32(sector + kEdcMode1End, sector_edc_update(0, sector, kEdcMode1End));
        std::memset(sector + kEdcMode1End + 4, 0, 8);
        sector_ecc_generate(sector);
        break;
    case SECTOR_MODE2_FORM1:
        store_le32(sector + kForm1EdcEnd, sector_edc_update(0, sector + 16, kForm1EdcEnd - 16));
        sector_ecc_generate(sector);
        break;
    case SECTOR_MODE2_FORM2:
        store_le32(sector + kForm2EdcEnd, sector_edc_update(0, sector + 16, kForm2EdcEnd - 16));
        break;
    }
}

void sector_build(uint8_t *out, uint32_t lba, SectorForm form, const uint8_t *subheader,
                  const uint8_t *user)
{
    sector_write_header(out, lba, form == SECTOR_MODE1 ? 1 : 2);
    if (form == SECTOR_MODE1) {
        std::memcpy(out + 16, user, SECTOR_FORM1_USER_BYTES);
    } else {
        uint8_t sub[4] = {0, 0, 0, 0};
        if (subheader) std::memcpy(sub, subheader, 4);
        sub[2] = static_cast<uint8_t>((sub[2] & ~0x20) | (form == SECTOR_MODE2_FORM2 ? 0x20 : 0));
        std::memcpy(out + 16, sub, 4);
        std::memcpy(out + 20, sub, 4);
        std::memcpy(out + 24, user,
                    form == SECTOR_MODE2_FORM2 ? SECTOR_FORM2_USER_BYTES : SECTOR_FORM1_USER_BYTES);
    }
    sector_seal(out, form);
}

int sector_form_of(const uint8_t *sector)
{
    if (sector[15] == 1) return SECTOR_MODE1;
    if (sector[15] == 2) return (sector[18] & 0x20) ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1;
    return 0;
}

SectorCheck sector_check(const uint8_t *sector)
{
    if (std::memcmp(sector, kSync, sizeof kSync) != 0) return SECTOR_NO_SYNC;
    switch (sector_form_of(sector)) {
    case SECTOR_MODE1:
        if (sector_edc_update(0, sector, kEdcMode1End) != load_le32(sector + kEdcMode1End))
            return SECTOR_BAD_EDC;
        return sector_ecc_matches(sector) ? SECTOR_OK : SECTOR_BAD_ECC;
    case SECTOR_MODE2_FORM1:
        if (sector_edc_update(0, sector + 16, kForm1EdcEnd - 16) != load_le32(sector + kForm1EdcEnd))
            return SECTOR_BAD_EDC;
        return sector_ecc_matches(sector) ? SECTOR_OK : SECTOR_BAD_ECC;
    case SECTOR_MODE2_FORM2: {
        const uint32_t stored = load_le32(sector + kForm2EdcEnd);
        if (stored != 0 && sector_edc_update(0, sector + 16, kForm2EdcEnd - 16) != stored)
            return SECTOR_BAD_EDC;
        return SECTOR_OK;
    }
    default:
        return SECTOR_BAD_MODE;
    }
}

} // extern "C"
