// A guest program translated from its PS-X EXE alone (no symbols), run through the dirty-RAM
// dispatcher with the title image installed, as the core's dispatch loop runs it: translated code
// where the image has a row and the text is intact, the interpreter elsewhere. RECOMP_NAME names
// the program (tests/recompiler, build/guest/recompiler_NAME.exe); its ELF gives the tests the
// addresses of its symbols, which the translation never saw.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tools/psexe/elf32.h"
#include "translated/psx_image.h"

#ifndef RECOMP_NAME
#error "RECOMP_NAME names the guest program"
#endif

class ExeProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf.load(VANDORIEL_GUEST_DIR "/recompiler_" RECOMP_NAME ".elf"));
        boot();
    }

    // A fresh machine with the program loaded, its image's bytes registered as the intact text, and
    // the interpreter's executed-word record cleared.
    void boot()
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "recompiler", RECOMP_NAME, &err)) << err;
        const PsxTitleImageRecord *img = psx_title_image();
        ASSERT_NE(nullptr, img);
        text_lo = img->source_lo;
        text_hi = img->source_lo + img->source_size;
        reference.assign(memory_get_ram_ptr() + text_lo, memory_get_ram_ptr() + text_hi);
        dirty_ram_register_text_image(text_lo, reference.data(), uint32_t(reference.size()));
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    }

    // Runs the program to its end; no dispatch may reach unknown code.
    void run()
    {
        const uint64_t unknown = crash_trace_unknown_seq_get();
        uint32_t stopped = 0;
        ASSERT_TRUE(vtest::run_guest(&cpu, 10000000, &stopped)) << std::hex << stopped;
        EXPECT_EQ(unknown, crash_trace_unknown_seq_get()) << "a dispatch reached no code";
    }

    // The end of the run just made (registers, guest RAM, guest cycles) against the interpreter's
    // run of the program from a fresh machine, with no title image to hand over to.
    void expect_interpreter_end()
    {
        const CPUState mixed = cpu;
        const uint64_t cycles = psx_get_cycle_count();
        const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
        boot();
        const PsxTitleImageRecord *img = psx_title_image();
        psx_title_image_install(nullptr);
        uint32_t stopped = 0;
        const bool ended = vtest::run_guest(&cpu, 10000000, &stopped);
        psx_title_image_install(img);
        ASSERT_TRUE(ended) << std::hex << stopped;
        for (int r = 0; r < 32; r++) EXPECT_EQ(cpu.gpr[r], mixed.gpr[r]) << "r" << r;
        EXPECT_EQ(cpu.hi, mixed.hi);
        EXPECT_EQ(cpu.lo, mixed.lo);
        EXPECT_EQ(psx_get_cycle_count(), cycles);
        EXPECT_EQ(0, std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size())) << "guest RAM differs";
    }

    // Since the interpreter's count stood at insns: it ran no instruction, and no word of the text.
    void expect_nothing_interpreted(uint64_t insns)
    {
        EXPECT_EQ(insns, g_dirty_ram_insns_run) << "instructions ran in the interpreter";
        for (uint32_t p = text_lo; p < text_hi; p += 4)
            ASSERT_FALSE(interpreted(p)) << "the interpreter ran the word at " << std::hex << (p | 0x80000000u);
    }

    // Whether the interpreter ran the word at a.
    static bool interpreted(uint32_t a)
    {
        const uint32_t p = a & 0x1FFFFFu;
        return (g_dirty_ram_exec_pc_bitmap[p >> 5] >> ((p >> 2) & 7u)) & 1u;
    }

    uint32_t sym(const char *name)
    {
        uint32_t v = 0;
        EXPECT_TRUE(elf.symbol(name, v)) << name;
        return v;
    }

    guest_elf::Elf elf{"test"};
    CPUState cpu{};
    uint32_t text_lo = 0, text_hi = 0;
    std::vector<uint8_t> reference;
};
