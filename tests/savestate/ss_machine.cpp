// The save-state tests' machine and image reader (see ss_machine.h).

#include "tests/savestate/ss_machine.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "cdrom/cdrom.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/cd_audio.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "overlay/fntrace.h"

namespace sstest {

namespace {

// Going through memcpy lets p sit at any alignment. The word is read in host byte order, and the
// caller must have checked that four bytes are readable.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// bytes() sizes the buffer and write() fills it. The one spare byte gives write() a valid pointer
// even when bytes() returns 0; it is dropped afterwards, so the result has exactly the reported
// size.
template <typename Bytes, typename Write>
std::vector<uint8_t> device(Bytes bytes, Write write)
{
    std::vector<uint8_t> out(size_t(bytes()) + 1, 0);
    write(out.data());
    out.pop_back();
    return out;
}

} // namespace

void boot_full_machine(CPUState *cpu)
{
    psx_mod_set_main_ram_8mb(0); // a test that switched to 8 MB does not leak into the next
    vtest::boot_machine(cpu);
    gpu_init();
    mdec_init();
    spu_init();
    cdrom_init(nullptr);
    sio_set_pad_connected(0, 1);
}

// Everything is copied, so a record stays valid while the machine runs on or is restored, and two
// records can be compared later.
MachineRecord record_machine(const CPUState &cpu)
{
    MachineRecord r;
    const auto *c = reinterpret_cast<const uint8_t *>(&cpu);
    // The copy runs from the first byte of CPUState to the end of gte_ctrl. A member declared
    // after gte_ctrl stays out of the record, and one inserted before it enters the comparison.
    r.cpu.assign(c, c + offsetof(CPUState, gte_ctrl) + sizeof cpu.gte_ctrl);
    // GTE data register 31 (LZCR) is not state of its own: it follows register 30 (LZCS), and
    // images keep the derived value.
    const uint32_t lzcs = cpu.gte_data[30];
    // LZCR counts how many leading bits equal the sign bit. All zeros or all ones give 32 without
    // a loop; 0x00FFFFFF matches on bits 31 to 24 and stops at bit 23, giving 8.
    uint32_t lzcr = 32;
    if (lzcs != 0 && lzcs != 0xFFFFFFFFu) {
        lzcr = 0;
        // bit is unsigned, so stepping below 0 would wrap to a huge value; bit < 32 ends the loop
        // in that case.
        for (uint32_t bit = 31; bit < 32 && ((lzcs >> bit) & 1u) == (lzcs >> 31); --bit) ++lzcr;
    }
    // Only the copy is patched; the caller's CPUState keeps whatever register 31 held.
    std::memcpy(r.cpu.data() + offsetof(CPUState, gte_data) + 31 * 4, &lzcr, 4);
    r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    r.scratchpad.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    // VRAM is addressed as 16-bit pixels but its size is given in bytes, so the pointer is cast
    // before the size is added.
    const auto *v = reinterpret_cast<const uint8_t *>(gpu_get_vram());
    r.vram.assign(v, v + gpu_get_vram_bytes());
    r.spu_ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const auto *ic = reinterpret_cast<const uint8_t *>(g_psx_icache_tv);
    r.icache.assign(ic, ic + sizeof g_psx_icache_tv);
    r.gpu = device(gpu_snapshot_bytes, [](uint8_t *b) { gpu_snapshot_write(b); });
    r.spu = device(spu_snapshot_bytes, spu_snapshot_write);
    r.cdrom = device(cdrom_snapshot_bytes, cdrom_snapshot_write);
    r.dma = device(dma_snapshot_bytes, dma_snapshot_write);
    r.sio = device(sio_snapshot_bytes, sio_snapshot_write);
    r.mdec = device(mdec_snapshot_bytes, mdec_snapshot_write);
    r.cd_audio = device(spu_cd_snapshot_bytes, spu_cd_snapshot_write);
    uint16_t value[3], target[3];
    uint32_t mode[3], latch[3], frac[3];
    timers_get_snapshot(value, mode, target, latch, frac);
    // Each field is widened to 32 bits and stored low byte first, timer by timer: 3 timers of 5
    // words make 60 bytes. A value of 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 3; ++i)
        for (uint32_t w : {uint32_t(value[i]), mode[i], uint32_t(target[i]), latch[i], frac[i]})
            for (int b = 0; b < 4; ++b) r.timers.push_back(uint8_t(w >> (8 * b)));
    r.istat = i_stat;
    r.imask = i_mask;
    r.since_vblank = interrupts_get_cycles_since_vblank();
    // The sum is recorded, so two machines at the same cycle compare equal however the cycles are
    // split between the counter and the batch.
    r.clock = psx_cycle_count + g_psx_cyc_batch;
    r.game_started = fntrace_is_game_started();
    return r;
}

// Names are joined by commas without spaces, as in "ram,irq". The defaulted operator== picks up a
// new MachineRecord field by itself, but this list does not, so a field missing here could make
// unequal records give an empty string.
std::string record_diff(const MachineRecord &a, const MachineRecord &b)
{
    std::string out;
    auto note = [&](bool differs, const char *name) {
        if (!differs) return;
        if (!out.empty()) out += ",";
        out += name;
    };
    note(a.cpu != b.cpu, "cpu");
    note(a.ram != b.ram, "ram");
    note(a.scratchpad != b.scratchpad, "scratchpad");
    note(a.vram != b.vram, "vram");
    note(a.spu_ram != b.spu_ram, "spu_ram");
    note(a.icache != b.icache, "icache");
    note(a.gpu != b.gpu, "gpu");
    note(a.spu != b.spu, "spu");
    note(a.cdrom != b.cdrom, "cdrom");
    note(a.dma != b.dma, "dma");
    note(a.sio != b.sio, "sio");
    note(a.mdec != b.mdec, "mdec");
    note(a.cd_audio != b.cd_audio, "cd_audio");
    note(a.timers != b.timers, "timers");
    note(a.istat != b.istat || a.imask != b.imask || a.since_vblank != b.since_vblank, "irq");
    note(a.clock != b.clock, "clock");
    note(a.game_started != b.game_started, "game_started");
    return out;
}

// Nine header words take 36 bytes, and header[7] is the section count; no other header word is
// checked. Parsing fills a local Image that is moved out at the end, so *out is untouched on
// failure.
bool parse_image(const std::vector<uint8_t> &bytes, Image *out)
{
    if (bytes.size() < 36) return false;
    Image img;
    for (int i = 0; i < 9; ++i) img.header[i] = get32(bytes.data() + 4 * i);
    size_t pos = 36;
    for (uint32_t i = 0; i < img.header[7]; ++i) {
        // pos never passes the end of bytes, so this subtraction cannot wrap.
        if (bytes.size() - pos < 16) return false;
        Section s;
        s.id = get32(bytes.data() + pos);
        s.flags = get32(bytes.data() + pos + 4);
        uint64_t len;
        std::memcpy(&len, bytes.data() + pos + 8, 8);
        pos += 16;
        // Comparing with what remains, instead of adding len to pos, keeps a huge 64-bit length
        // from wrapping past the check. With 8 bytes left, a length of 8 passes and 9 fails.
        if (len > bytes.size() - pos) return false;
        s.payload.assign(bytes.begin() + long(pos), bytes.begin() + long(pos + len));
        pos += len;
        img.sections.push_back(std::move(s));
    }
    // Bytes left over after the last counted section also make the image invalid.
    if (pos != bytes.size()) return false;
    *out = std::move(img);
    return true;
}

// A caller that adds or removes sections must update header[7] itself. With a count too low,
// parse_image finds trailing bytes; with one too high, it runs out of bytes; it rejects both.
std::vector<uint8_t> build_image(const Image &image)
{
    std::vector<uint8_t> out(36);
    std::memcpy(out.data(), image.header, 36);
    for (const Section &s : image.sections) {
        uint8_t h[16];
        const uint64_t len = s.payload.size();
        std::memcpy(h, &s.id, 4);
        std::memcpy(h + 4, &s.flags, 4);
        std::memcpy(h + 8, &len, 8);
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

// Only a flags value of exactly 1 means compressed; any other payload is returned as stored. A
// zlib error, or an inflated size that differs from the stored length, gives an empty vector.
std::vector<uint8_t> plain_payload(const Section &s)
{
    if (s.flags != 1) return s.payload;
    std::vector<uint8_t> out(get32(s.payload.data()));
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, s.payload.data() + 4, uLong(s.payload.size() - 4)) != Z_OK || n != out.size())
        out.clear();
    return out;
}

Section compressed_section(uint32_t id, const std::vector<uint8_t> &plain)
{
    Section s;
    s.id = id;
    s.flags = 1;
    // compressBound gives the worst-case size to allocate. compress2 then sets n to the size it
    // used, and the second resize trims the payload to that.
    uLongf n = compressBound(uLong(plain.size()));
    s.payload.resize(4 + n);
    const uint32_t len = uint32_t(plain.size());
    std::memcpy(s.payload.data(), &len, 4);
    compress2(s.payload.data() + 4, &n, plain.data(), uLong(plain.size()), 1);
    s.payload.resize(4 + n);
    return s;
}

// Returns the first section with this id. The pointer refers into image.sections, so adding or
// removing sections can invalidate it.
Section *find_section(Image &image, uint32_t id)
{
    for (Section &s : image.sections)
        if (s.id == id) return &s;
    return nullptr;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The same seed and RAM size give the same values, because one generator feeds every fill in a
// fixed order; an extra next() call shifts all values after it. pc and cop0 are not touched, so a
// test that needs them set must do so itself.
void fill_machine(CPUState *cpu, uint32_t seed)
{
    // Adding 1 keeps seed 0 from starting the xorshift at zero, a state it could never leave.
    uint32_t x = seed * 2654435761u + 1u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    uint8_t *ram = memory_get_ram_ptr();
    // The first 64 KB keep what boot left there. Beyond that, one word changes in each 4096-byte
    // block.
    for (uint32_t i = 0x10000; i < memory_get_ram_bytes(); i += 4096) {
        const uint32_t v = next();
        std::memcpy(ram + i, &v, 4);
    }
    for (uint32_t i = 0; i < 1024; i += 4) {
        const uint32_t v = next();
        std::memcpy(memory_get_scratchpad_ptr() + i, &v, 4);
    }
    uint16_t *vram = gpu_get_vram();
    for (uint32_t i = 0; i < 1024 * 512; i += 97) vram[i] = uint16_t(next());
    uint8_t *spu = spu_get_ram_ptr();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); i += 512) spu[i] = uint8_t(next());
    // Register 0 is skipped because it always reads as zero on MIPS.
    for (int r = 1; r < 32; ++r) cpu->gpr[r] = next();
    cpu->hi = next();
    cpu->lo = next();
    // Random words break the tie between derived registers and their sources, such as 31 and 30,
    // so the canonicalising call has to come after both loops.
    for (int r = 0; r < 32; ++r) cpu->gte_data[r] = next();
    for (int r = 0; r < 32; ++r) cpu->gte_ctrl[r] = next();
    gte_canonicalize_cpu_state(cpu); // the words the GTE derives from others
}

} // namespace sstest
