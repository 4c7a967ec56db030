// XA-ADPCM decoding (frame counts, a sine's signal-to-noise ratio, history carried across
// sectors) and audio through the controller: XA streams and CD-DA tracks into the CD-audio ring,
// the XA filter, end of file, report mode, the volume matrix.

#include "cdrom/cdrom_xa.h"
#include "cdrom_harness.h"
#include "devices/audio_trace.h"
#include "tests/support/test_disc_builder.h"
#include "xa_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace test_disc;
using Resp = std::vector<uint8_t>;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Interleaved PCM of a sine at `hz` sampled at `rate`, starting at sample `from`; n frames.
std::vector<int16_t> sine(int n, double hz, int rate, int from, bool stereo)
{
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i) {
        const double t = double(from + i) / rate;
        v.push_back(int16_t(std::lround(12000 * std::sin(2 * kPi * hz * t))));
        if (stereo) v.push_back(int16_t(std::lround(8000 * std::sin(2 * kPi * hz * 1.5 * t))));
    }
    return v;
}

double snr_db(const std::vector<double> &want, const std::vector<double> &got)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        sig += want[i] * want[i];
        err += (want[i] - got[i]) * (want[i] - got[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1e-9));
}

// n XA sectors (file 1, channel `ch`) of a continuous sine, in raw Mode 2 Form 2 layout.
Bytes xa_sectors(int n, uint32_t first_lba, uint8_t ch, uint8_t coding, int rate, uint8_t last_submode_extra = 0)
{
    const bool stereo = coding & 1;
    const int per = stereo ? 2016 : 4032;
    xa_test::Channel l, r;
    Bytes out;
    for (int s = 0; s < n; ++s) {
        const auto pcm = sine(per, 440, rate, s * per, stereo);
        const auto groups = xa_test::encode_sector(pcm.data(), stereo, l, r);
        const uint8_t sub = uint8_t(0x64 | (s == n - 1 ? last_submode_extra : 0));
        const Bytes sec = mode2_sector(first_lba + uint32_t(s), 1, ch, sub, coding, groups.data(), groups.size());
        out.insert(out.end(), sec.begin(), sec.end());
    }
    return out;
}

// Mounts `image` and starts ReadS from LBA 0 with `mode`, the XA filter set to file 1, `channel`.
void start_xa_read(const char *image, uint8_t mode, uint8_t channel)
{
    cd::reset(image);
    cd::command(0x0E, {mode});
    cd::take();
    cd::command(0x0D, {1, channel});
    cd::take();
    cd::setloc(0);
    cd::take();
    cd::command(0x1B);
    cd::take();
}

std::vector<int16_t> drain_ring()
{
    std::vector<int16_t> out;
    while (spu_cd_audio_queued()) {
        const uint32_t f = spu_cd_audio_take(1);
        out.push_back(int16_t(f & 0xFFFF));
        out.push_back(int16_t(f >> 16));
    }
    return out;
}

} // namespace

TEST(XaDecode, FrameCountsFollowRateAndChannels)
{
    struct Case { uint8_t coding; int decoded, resampled; } cases[] = {
        {0x01, 2016, 2352}, {0x05, 2016, 4704}, {0x00, 4032, 4704}, {0x04, 4032, 9408}};
    static uint8_t groups[2304];
    static int16_t dec[CDROM_XA_MAX_FRAMES * 2], out[CDROM_XA_MAX_OUTPUT * 2];
    for (const auto &c : cases) {
        int32_t hl[2] = {}, hr[2] = {};
        EXPECT_EQ(cdrom_xa_decode_sector(groups, c.coding, hl, hr, dec), c.decoded);
        const int rate = (c.coding & 0x04) ? 18900 : 37800;
        EXPECT_EQ(cdrom_xa_resample(dec, c.decoded, rate, out), c.resampled) << int(c.coding);
    }
}

TEST(XaDecode, SineSurvivesAndHistoryCarriesAcrossSectors)
{
    for (const bool stereo : {true, false}) {
        const int per = stereo ? 2016 : 4032;
        xa_test::Channel l, r;
        const auto pcm1 = sine(per, 440, 37800, 0, stereo);
        const auto pcm2 = sine(per, 440, 37800, per, stereo);
        const auto g1 = xa_test::encode_sector(pcm1.data(), stereo, l, r);
        const auto g2 = xa_test::encode_sector(pcm2.data(), stereo, l, r);
        const uint8_t coding = stereo ? 0x01 : 0x00;
        static int16_t dec[CDROM_XA_MAX_FRAMES * 2];
        int32_t hl[2] = {}, hr[2] = {};
        cdrom_xa_decode_sector(g1.data(), coding, hl, hr, dec);
        std::vector<double> want, got;
        for (int i = 0; i < per; ++i) {
            want.push_back(pcm1[size_t(i) * (stereo ? 2 : 1)]);
            got.push_back(dec[i * 2]);
        }
        EXPECT_GT(snr_db(want, got), 30.0) << (stereo ? "stereo" : "mono");

        // Sector two decoded with the history sector one left: as good as the first.
        int32_t hl2[2] = {hl[0], hl[1]}, hr2[2] = {hr[0], hr[1]};
        cdrom_xa_decode_sector(g2.data(), coding, hl2, hr2, dec);
        std::vector<double> w2, carried, fresh;
        for (int i = 0; i < 28; ++i) {
            w2.push_back(pcm2[size_t(i) * (stereo ? 2 : 1)]);
            carried.push_back(dec[i * 2]);
        }
        int32_t zl[2] = {}, zr[2] = {};
        cdrom_xa_decode_sector(g2.data(), coding, zl, zr, dec);
        for (int i = 0; i < 28; ++i) fresh.push_back(dec[i * 2]);
        EXPECT_GT(snr_db(w2, carried), 30.0);
        EXPECT_LT(snr_db(w2, fresh), 20.0); // a decoder that forgot the history goes wrong here
    }
}

TEST(CdromXa, StreamDecodesIntoTheCdAudioRingWithoutDataInterrupts)
{
    write_file("xa.bin", xa_sectors(4, 0, 1, 0x01, 37800));
    start_xa_read("xa.bin", 0xC8, 1); // double speed, XA-ADPCM, filter
    cd::advance(451584 + 3 * 225792);
    EXPECT_EQ(cd::irq_flag(), 0); // decoded sectors are not data
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    const auto frames = drain_ring();
    ASSERT_EQ(frames.size(), size_t(4 * 2352 * 2));
    // The 44.1 kHz output is the same sine: compare with it sampled at the output rate, skipping
    // the last frames of each sector (interpolation holds the last input there).
    std::vector<double> want, got;
    for (int i = 0; i < 4 * 2352; ++i) {
        if (i % 2352 > 2340) continue;
        want.push_back(12000 * std::sin(2 * kPi * 440 * double(i) / 44100));
        got.push_back(frames[size_t(i) * 2]);
    }
    EXPECT_GT(snr_db(want, got), 25.0);
}

TEST(CdromXa, FilterMismatchGivesNeitherAudioNorInterrupt)
{
    write_file("xa.bin", xa_sectors(2, 0, 1, 0x01, 37800));
    start_xa_read("xa.bin", 0xC8, 2); // channel 2; the sectors are channel 1
    cd::advance(451584 + 225792);
    EXPECT_EQ(cd::irq_flag(), 0);
    EXPECT_EQ(spu_cd_audio_queued(), 0u);
}

TEST(CdromXa, EightBitSectorsAreDeliveredAsData)
{
    write_file("xa.bin", xa_sectors(2, 0, 1, 0x11, 37800)); // sample width 1: 8-bit
    start_xa_read("xa.bin", 0xC0, 1); // filter off
    EXPECT_EQ(cd::until_irq(), 451584u);
    EXPECT_EQ(cd::take()[0], 1);
    EXPECT_EQ(spu_cd_audio_queued(), 0u);
}

TEST(CdromXa, EndOfFileWithAutoPauseAnswersDataEnd)
{
    write_file("xa.bin", xa_sectors(2, 0, 1, 0x01, 37800, 0x80));
    start_xa_read("xa.bin", 0xCA, 1); // with auto-pause
    EXPECT_EQ(cd::until_irq(), 451584u + 225792u);
    EXPECT_EQ(cd::take(), (Resp{4, 0x22}));
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(spu_cd_audio_queued(), 2u * 2352u);
}

TEST(CdromXa, SilentRunsOfSixtyFourFramesOrMoreGoToTheAudioTrace)
{
    // Sector 0 is silence throughout. Sector 1 is silence but for three samples of value 1, each in
    // a unit with filter 0 and shift 0 (header 0x0C) so it decodes to exactly 1 whatever the
    // history: left at frame 0 and frame 100, right only at frame 150 (a frame is silent only when
    // both sides are). Stereo frame f sits in group f / 112, unit k = (f % 112) / 28, row f % 28.
    std::vector<uint8_t> silent(2304, 0), dotted(2304, 0);
    const auto put = [&](int f, bool right) {
        uint8_t *grp = &dotted[size_t(f / 112) * 128];
        const int k = f % 112 / 28, row = f % 28;
        grp[4 + 2 * k + (right ? 1 : 0)] = 0x0C;
        grp[16 + row * 4 + k] |= right ? 0x10 : 0x01;
    };
    put(0, false);
    put(100, false);
    put(150, true);
    Bytes img = mode2_sector(0, 1, 1, 0x64, 0x01, silent.data(), silent.size());
    const Bytes s1 = mode2_sector(1, 1, 1, 0x64, 0x01, dotted.data(), dotted.size());
    img.insert(img.end(), s1.begin(), s1.end());
    write_file("xa.bin", img);

    audio_trace_init();
    start_xa_read("xa.bin", 0xC8, 1);
    cd::advance(451584 + 225792);
    ASSERT_EQ(spu_cd_audio_queued(), 2u * 2352u);

    // Decoded (37,800 Hz, 2,016 frames): sector 1 is loud at 0, 100 and 150, so its runs are 1-99
    // and 151-2015; 101-149 (49 frames) is too short. Resampled to 2,352 frames, output j
    // interpolates input floor(6j / 7) towards the next with a weight below one, which truncates
    // to nothing at amplitude 1: outputs 0, 1, 117, 175 and 176 are loud, leaving runs 2-116 and
    // 177-2351 (118-174 is 57 frames).
    constexpr uint32_t kResampled = 1u << 28;
    const auto run = [](uint32_t start, uint32_t len) { return len | start << 14; };
    const std::vector<std::pair<int32_t, uint32_t>> want = {
        {0, run(0, 2016)},          {0, run(0, 2352) | kResampled},
        {1, run(1, 99)},            {1, run(151, 1865)},
        {1, run(2, 115) | kResampled}, {1, run(177, 2175) | kResampled}};
    std::vector<AudioTraceEvent> ev(64);
    ev.resize(audio_trace_events_get(ev.data(), uint32_t(ev.size())));
    std::vector<std::pair<int32_t, uint32_t>> got;
    for (const auto &e : ev)
        if (e.kind == AUDIO_TRACE_XA_ZERO) got.emplace_back(e.a, e.b);
    EXPECT_EQ(got, want);
}

namespace {

// Data track of 4 sectors, then an audio track of `seconds` seconds whose 16-bit samples count up
// from 0x1234 (left) and 0x5678 (right) so a byte-order slip shows.
std::string cdda_disc(int seconds)
{
    write_file("d.bin", wrap_mode2_form1(numbered_cooked(4)));
    Bytes a(size_t(seconds) * 75 * 2352);
    for (size_t f = 0; f < a.size() / 4; ++f) {
        const uint16_t l = uint16_t(0x1234 + f), r = uint16_t(0x5678 + f);
        a[f * 4] = uint8_t(l);
        a[f * 4 + 1] = uint8_t(l >> 8);
        a[f * 4 + 2] = uint8_t(r);
        a[f * 4 + 3] = uint8_t(r >> 8);
    }
    write_file("a.bin", a);
    write_text("g.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    return "g.cue";
}

} // namespace

TEST(CdromCdda, PlayStreamsLittleEndianSamplesAtSingleSpeed)
{
    cd::reset(cdda_disc(1).c_str());
    cd::command(0x0E, {0x80}); // double speed is ignored by CD-DA
    cd::take();
    cd::command(0x03, {0x02});
    EXPECT_EQ(cd::take(), (Resp{3, 0x82}));
    cd::advance(451584 * 2);
    const auto frames = drain_ring();
    ASSERT_EQ(frames.size(), size_t(2 * 588 * 2));
    EXPECT_EQ(uint16_t(frames[0]), 0x1234);
    EXPECT_EQ(uint16_t(frames[1]), 0x5678);
    EXPECT_EQ(uint16_t(frames[2]), 0x1235);
    EXPECT_EQ(uint16_t(frames[588 * 2]), uint16_t(0x1234 + 588));
    cd::command(0x11); // GetlocP while playing: track 2, relative 00:00:02
    const Resp loc = cd::take();
    EXPECT_EQ(loc[1], 0x02);
    EXPECT_EQ(loc[5], 0x02);
}

TEST(CdromCdda, ReportModeInterruptsEightTimesPerSecondAlternatingTimes)
{
    cd::reset(cdda_disc(2).c_str());
    cd::command(0x0E, {0x04});
    cd::take();
    cd::command(0x03, {0x02});
    cd::take();
    std::vector<Resp> reports;
    for (int i = 0; i < 75; ++i) {
        cd::advance(451584);
        if (cd::irq_flag() == 1) reports.push_back(cd::take());
    }
    // Play starts at LBA 4 (disc time 154); reports fall on frames 10, 20, ... 70 and 0 of each
    // second: frame 10 (LBA 10) first, relative, then frame 20 (LBA 20) absolute.
    ASSERT_EQ(reports.size(), 8u);
    for (const Resp &r : reports) {
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[2], 0x02); // track
        EXPECT_EQ(r[3], 0x01); // index
    }
    EXPECT_EQ(Resp(reports[0].begin() + 4, reports[0].end()), (Resp{0x00, 0x80, 0x06, 0x47, 0x22}));
    EXPECT_EQ(Resp(reports[1].begin() + 4, reports[1].begin() + 7), (Resp{0x00, 0x02, 0x20}));
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i][5] & 0x80, i % 2 == 0 ? 0x80 : 0) << i;
}

TEST(CdromCdda, VolumeMatrixSilencesOrLeavesSamplesAlone)
{
    for (const bool silence : {true, false}) {
        cd::reset(cdda_disc(1).c_str());
        const uint8_t v = silence ? 0 : 0x80;
        cdrom_write(0x1F801800, 2);
        cdrom_write(0x1F801802, v);    // left to left
        cdrom_write(0x1F801803, 0);    // left to right
        cdrom_write(0x1F801800, 3);
        cdrom_write(0x1F801801, v);    // right to right
        cdrom_write(0x1F801802, 0);    // right to left
        cdrom_write(0x1F801803, 0x20); // apply
        cd::command(0x03, {0x02});
        cd::take();
        cd::advance(451584);
        const auto frames = drain_ring();
        ASSERT_EQ(frames.size(), size_t(588 * 2));
        EXPECT_EQ(uint16_t(frames[0]), silence ? 0 : 0x1234);
        EXPECT_EQ(uint16_t(frames[1]), silence ? 0 : 0x5678);
    }
}
