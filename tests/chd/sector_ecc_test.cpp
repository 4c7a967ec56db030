// EDC/ECC of CD-ROM data sectors, checked against definitions written out here independently:
// the EDC as a bit-at-a-time CRC, the parity by evaluating both Reed-Solomon syndromes of every P
// and Q vector with a shift-and-add GF(2^8) multiply (no tables shared with the code under test).
#include "cdrom/sector_ecc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

uint32_t edc_bitwise(const uint8_t *p, size_t n)
{
    uint32_t r = 0;
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xD8018001u : r >> 1;
    }
    return r;
}

uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

uint8_t gf_pow2(int e)
{
    uint8_t r = 1;
    while (e--) r = gf_mul(r, 2);
    return r;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Bytes 12.. as 16-bit words; word w is bytes 12 + 2w (low) and 13 + 2w (high). In Mode 2 the
// header bytes take part as zero.
uint8_t word_byte(const uint8_t *s, int word, int high)
{
    const int at = 12 + 2 * word + high;
    return (s[15] == 2 && at < 16) ? 0 : s[at];
}

// Both syndromes of one codeword of n data symbols followed by its two parity symbols.
bool syndromes_zero(const std::vector<uint8_t> &v)
{
    const int len = static_cast<int>(v.size());
    uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < len; ++i) {
        s0 ^= v[i];
        s1 ^= gf_mul(v[i], gf_pow2(len - 1 - i));
    }
    return s0 == 0 && s1 == 0;
}

// P: 43 word columns of 24 words (column j holds words j + 43k), parity words 1032 + j and
// 1075 + j. Q: 26 word diagonals of 43 words (diagonal m holds words (44k + 43m) mod 1118),
// parity words 1118 + m and 1144 + m. Each byte half of a word is its own code.
int bad_parity_vectors(const uint8_t *s)
{
    int bad = 0;
    for (int high = 0; high < 2; ++high) {
        for (int j = 0; j < 43; ++j) {
            std::vector<uint8_t> v;
            for (int k = 0; k < 24; ++k) v.push_back(word_byte(s, j + 43 * k, high));
            v.push_back(word_byte(s, 1032 + j, high));
            v.push_back(word_byte(s, 1075 + j, high));
            bad += !syndromes_zero(v);
        }
        for (int m = 0; m < 26; ++m) {
            std::vector<uint8_t> v;
            for (int k = 0; k < 43; ++k) v.push_back(word_byte(s, (44 * k + 43 * m) % 1118, high));
            v.push_back(word_byte(s, 1118 + m, high));
            v.push_back(word_byte(s, 1144 + m, high));
            bad += !syndromes_zero(v);
        }
    }
    return bad;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

struct FormCase {
    SectorForm form;
    size_t user_bytes;
    int edc_from, edc_to;  // bytes covered, [from, to); the EDC is stored at `to`
    bool has_parity;
};

const FormCase kForms[] = {
    {SECTOR_MODE1, 2048, 0, 2064, true},
    {SECTOR_MODE2_FORM1, 2048, 16, 2072, true},
    {SECTOR_MODE2_FORM2, 2324, 16, 2348, false},
};

TEST(SectorEcc, EdcIsTheCdRomCrcWithItsCatalogueCheckValue)
{
    const char *digits = "123456789";
    EXPECT_EQ(sector_edc_update(0, digits, 9), 0x6EC2EDC4u);
    auto data = pattern(3000, 7);
    EXPECT_EQ(sector_edc_update(0, data.data(), data.size()), edc_bitwise(data.data(), data.size()));
    // The register carries across pieces.
    EXPECT_EQ(sector_edc_update(sector_edc_update(0, data.data(), 1000), data.data() + 1000, 2000),
              edc_bitwise(data.data(), data.size()));
}

TEST(SectorEcc, HeaderCarriesSyncBcdDiscTimeAndMode)
{
    struct {
        uint32_t lba;
        uint8_t m, s, f;
    } cases[] = {
        {0, 0x00, 0x02, 0x00},        // two-second lead-in offset
        {74, 0x00, 0x02, 0x74},
        {75, 0x00, 0x03, 0x00},
        {4350, 0x01, 0x00, 0x00},     // 4500 sectors from disc time 0 is one minute
        {333000 - 150 + 37, 0x74, 0x00, 0x37},
    };
    for (const auto &c : cases) {
        uint8_t s[SECTOR_RAW_BYTES] = {};
        sector_write_header(s, c.lba, 2);
        EXPECT_EQ(s[0], 0x00);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(s[i], 0xFF);
        EXPECT_EQ(s[11], 0x00);
        EXPECT_EQ(s[12], c.m) << c.lba;
        EXPECT_EQ(s[13], c.s) << c.lba;
        EXPECT_EQ(s[14], c.f) << c.lba;
        EXPECT_EQ(s[15], 2);
    }
}

TEST(SectorEcc, BuiltSectorsCarryTheirEdcParityAndUserData)
{
    const uint8_t sub[4] = {1, 2, 0x08, 0};
    for (const auto &fc : kForms) {
        SCOPED_TRACE(fc.form);
        const auto user = pattern(fc.user_bytes, 100 + fc.form);
        uint8_t s[SECTOR_RAW_BYTES];
        std::memset(s, 0xAA, sizeof s);
        sector_build(s, 1234, fc.form, sub, user.data());

        const size_t user_at = fc.form == SECTOR_MODE1 ? 16 : 24;
        EXPECT_EQ(std::memcmp(s + user_at, user.data(), fc.user_bytes), 0);
        EXPECT_EQ(le32(s + fc.edc_to), edc_bitwise(s + fc.edc_from, fc.edc_to - fc.edc_from));
        if (fc.form != SECTOR_MODE1) {
            EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0);
            EXPECT_EQ(s[16], 1);
            EXPECT_EQ(s[18] & 0x20, fc.form == SECTOR_MODE2_FORM2 ? 0x20 : 0);
            EXPECT_EQ(sector_form_of(s), fc.form);
        } else {
            for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << i;
        }
        if (fc.has_parity) {
            EXPECT_EQ(bad_parity_vectors(s), 0);
        }
        EXPECT_EQ(sector_check(s), SECTOR_OK);
    }
}

TEST(SectorEcc, ParityOfAModeTwoSectorIgnoresItsHeader)
{
    const auto user = pattern(2048, 5);
    uint8_t a[SECTOR_RAW_BYTES], b[SECTOR_RAW_BYTES], m1[SECTOR_RAW_BYTES];
    sector_build(a, 10, SECTOR_MODE2_FORM1, nullptr, user.data());
    sector_build(b, 200000, SECTOR_MODE2_FORM1, nullptr, user.data());
    EXPECT_EQ(std::memcmp(a + 2076, b + 2076, 276), 0);
    // Mode 1 parity does cover the address.
    sector_build(m1, 10, SECTOR_MODE1, nullptr, user.data());
    uint8_t moved[SECTOR_RAW_BYTES];
    sector_build(moved, 11, SECTOR_MODE1, nullptr, user.data());
    EXPECT_NE(std::memcmp(m1 + 2076, moved + 2076, 276), 0);
    EXPECT_EQ(bad_parity_vectors(m1), 0);
}

TEST(SectorEcc, CheckNamesWhatIsWrong)
{
    const auto user = pattern(2324, 9);
    uint8_t good1[SECTOR_RAW_BYTES], good_f1[SECTOR_RAW_BYTES], good_f2[SECTOR_RAW_BYTES];
    sector_build(good1, 77, SECTOR_MODE1, nullptr, user.data());
    sector_build(good_f1, 77, SECTOR_MODE2_FORM1, nullptr, user.data());
    sector_build(good_f2, 77, SECTOR_MODE2_FORM2, nullptr, user.data());

    struct Case {
        const char *what;
        const uint8_t *base;
        int at;
        uint8_t value;  // XORed into the byte
        SectorCheck expect;
    } cases[] = {
        {"sync byte", good1, 5, 0x01, SECTOR_NO_SYNC},
        {"mode 0", good1, 15, 0x01, SECTOR_BAD_MODE},
        {"mode 1 user byte", good1, 100, 0x40, SECTOR_BAD_EDC},
        {"mode 1 address", good1, 14, 0x01, SECTOR_BAD_EDC},
        {"mode 1 P byte", good1, 2100, 0x01, SECTOR_BAD_ECC},
        {"mode 1 Q byte", good1, 2351, 0x80, SECTOR_BAD_ECC},
        {"form 1 user byte", good_f1, 2000, 0x02, SECTOR_BAD_EDC},
        {"form 1 address", good_f1, 13, 0x01, SECTOR_OK},
        {"form 1 Q byte", good_f1, 2300, 0x10, SECTOR_BAD_ECC},
        {"form 2 user byte", good_f2, 2300, 0x10, SECTOR_BAD_EDC},
    };
    for (const auto &c : cases) {
        uint8_t s[SECTOR_RAW_BYTES];
        std::memcpy(s, c.base, sizeof s);
        s[c.at] ^= c.value;
        EXPECT_EQ(sector_check(s), c.expect) << c.what;
    }

    // Form 2 may leave its EDC out.
    uint8_t f2[SECTOR_RAW_BYTES];
    std::memcpy(f2, good_f2, sizeof f2);
    std::memset(f2 + 2348, 0, 4);
    EXPECT_EQ(sector_check(f2), SECTOR_OK);
}

TEST(SectorEcc, GenerateRestoresClearedParity)
{
    const auto user = pattern(2048, 11);
    for (SectorForm form : {SECTOR_MODE1, SECTOR_MODE2_FORM1}) {
        uint8_t s[SECTOR_RAW_BYTES], copy[SECTOR_RAW_BYTES];
        sector_build(s, 4321, form, nullptr, user.data());
        std::memcpy(copy, s, sizeof s);
        std::memset(copy + 2076, 0, 276);
        EXPECT_FALSE(sector_ecc_matches(copy));
        sector_ecc_generate(copy);
        EXPECT_EQ(std::memcmp(copy, s, sizeof s), 0) << form;
    }
}

} // namespace
