// A translated guest program that ends the run (BREAK, or a system call with no handler): run
// translated and interpreted from the same start, both stop with exit code 1 and the same report,
// naming the address of the instruction that stopped them. Built once per program
// (RECOMP_FOLDER/RECOMP_NAME), with RECOMP_STOP_WORD the stopping instruction and RECOMP_STOP_TEXT
// the report's format for its address.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "translated/psx_image.h"

namespace {

class FatalProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, RECOMP_FOLDER, RECOMP_NAME, &err)) << err;
        const PsxTitleImageRecord *img = psx_title_image();
        ASSERT_NE(nullptr, img);
        text.assign(memory_get_ram_ptr() + img->text_page_lo,
                    memory_get_ram_ptr() + img->text_page_lo + img->text_page_span);
        dirty_ram_register_text_image(img->text_page_lo, text.data(), uint32_t(text.size()));
        uint32_t at = 0;
        for (uint32_t a = 0x80010000u; a < 0x80011000u && !at; a += 4) {
            uint32_t w = 0;
            if (psx_peek_word(a, &w) && w == RECOMP_STOP_WORD) at = a;
        }
        ASSERT_NE(0u, at);
        char buf[128];
        std::snprintf(buf, sizeof buf, RECOMP_STOP_TEXT, at);
        report = buf;
    }

    void run_translated()
    {
        for (uint32_t pc = cpu.pc; pc != vtest::kGuestExit && pc != 0;) {
            cpu.pc = 0;
            if (!psx_dispatch_game_compiled(&cpu, pc)) return;
            pc = cpu.pc;
        }
    }

    CPUState cpu{};
    std::vector<uint8_t> text;
    std::string report;
};

TEST_F(FatalProgram, StopsTranslatedWithTheInterpretersReport)
{
    EXPECT_EXIT(run_translated(), ::testing::ExitedWithCode(1), report);
    psx_title_image_install(nullptr);
    EXPECT_EXIT(vtest::run_guest(&cpu), ::testing::ExitedWithCode(1), report);
}

} // namespace
