// PGXP checkpoints (a span of guest code run a second time must leave the precise values as they
// were) and the capture and restore of one word's shadow.

#include <gtest/gtest.h>

#include "core/pgxp.h"
#include "pgxp_rig.h"
#include "tests/support/own_process.h"

using namespace pgxp_test;

namespace {

constexpr uint32_t kA = 0x80030000u, kB = 0x80030004u, kScratch = 0x1F800010u;

bool same(const Value &a, const Value &b)
{
    return a.current == b.current && a.word == b.word && a.flags == b.flags && a.z == b.z && a.x == b.x && a.y == b.y;
}

// After a rollback that could not restore: the two words and r8 carry nothing, PGXP stays active.
void expect_no_precision_left(uint32_t a, uint32_t b)
{
    EXPECT_EQ(mem(a).current, 0);
    EXPECT_EQ(mem(b).current, 0);
    EXPECT_EQ(reg(8).current, 0);
    EXPECT_EQ(pgxp_test_active(), 1);
}

class Checkpoint : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pgxp_set_enabled(1), 1); }
};

TEST_F(Checkpoint, RollbackRestoresWordsAndRegistersAsTheyWereAtTheOutermostBegin)
{
    precise_word(kA, 0x00100010u, fx(16.25), fx(16.5), 700);
    precise_word(kScratch, 0x00200020u, fx(32.25), fx(32.5), 800);
    precise_reg(8, 0x00300030u, fx(48.25), fx(48.5));
    const Value a = mem(kA), s = mem(kScratch), r8 = reg(8), b = mem(kB);
    const uint32_t generation = pgxp_test_generation();

    pgxp_checkpoint_begin();
    store(I(SW, 0, 8, 0), kA, 0x00300030u);                        // first change of kA
    precise_word(kA, 0x00400040u, fx(64.25), fx(64.5));            // second change: nothing more to save
    pgxp_checkpoint_begin();                                       // nested
    precise_word(kScratch, 0x00500050u, fx(80.25), fx(80.5));
    precise_word(kB, 0x00600060u, fx(96.25), fx(96.5));
    alu(I(LUI, 0, 8, 9), 0x00090000u, 0, 0);
    pgxp_invalidate_all();
    pgxp_checkpoint_rollback(); // the inner one: nothing yet
    EXPECT_EQ(mem(kB).word, 0x00600060u);
    EXPECT_NE(pgxp_test_generation(), generation);
    pgxp_checkpoint_rollback();

    EXPECT_TRUE(same(mem(kA), a));
    EXPECT_TRUE(same(mem(kScratch), s));
    EXPECT_TRUE(same(mem(kB), b));
    EXPECT_TRUE(same(reg(8), r8));
    EXPECT_EQ(pgxp_test_generation(), generation);
    EXPECT_EQ(mem(kA).x, fx(16.25));

    pgxp_checkpoint_rollback(); // unbalanced: harmless
    EXPECT_TRUE(same(mem(kA), a));
}

TEST_F(Checkpoint, AGenerationWrappingInsideMakesTheRollbackDropAllPrecision)
{
    precise_word(kA, 0x00100010u, fx(16.25), fx(16.5));
    precise_reg(8, 0x00300030u, fx(48.25), fx(48.5));
    pgxp_checkpoint_begin();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all(); // wraps: every table is cleared, which no journal can undo
    precise_word(kB, 0x00700070u, fx(112.25), fx(112.5));
    pgxp_checkpoint_rollback();
    expect_no_precision_left(kA, kB);
}

TEST_F(Checkpoint, ACapturedShadowIsRestoredOnlyInsideACheckpointOfTheSameGeneration)
{
    precise_word(kA, 0x00100010u, fx(16.25), fx(16.5), 700);
    PGXPWordShadow shadow{};
    ASSERT_EQ(pgxp_capture_word_shadow(kA, 0x00100010u, &shadow), 1);
    EXPECT_EQ(shadow.address, kA & 0x1FFFFFFFu);
    EXPECT_EQ(shadow.has_value, 1u);
    EXPECT_EQ(shadow.x, fx(16.25));
    EXPECT_EQ(shadow.z, 700);
    PGXPWordShadow other{};
    ASSERT_EQ(pgxp_capture_word_shadow(kA, 0x00100011u, &other), 1);
    EXPECT_EQ(other.has_value, 0u) << "the shadow stands for another word";
    EXPECT_EQ(pgxp_capture_word_shadow(kA + 2, 0, &other), 0) << "unaligned";
    EXPECT_EQ(pgxp_capture_word_shadow(0x1F801810u, 0, &other), 0) << "an I/O register has no shadow";

    EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x00100010u, &shadow), 0) << "no checkpoint open";

    store(I(SW, 0, 20, 0), kA, 0x00100010u); // the precision is lost
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kB, 0x00100010u, &shadow), 0) << "another address";
    EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x00100011u, &shadow), 0) << "another word";
    ASSERT_EQ(pgxp_restore_word_shadow(kA, 0x00100010u, &shadow), 1);
    EXPECT_EQ(mem(kA).current, 1);
    EXPECT_EQ(mem(kA).x, fx(16.25));
    ASSERT_EQ(pgxp_restore_relocated_word_shadow(kScratch, 0x00100010u, &shadow), 1);
    EXPECT_EQ(mem(kScratch).y, fx(16.5));
    pgxp_checkpoint_rollback(); // the restores were journaled like any change
    EXPECT_EQ(mem(kA).flags, 0);
    EXPECT_NE(mem(kScratch).word, 0x00100010u);

    pgxp_invalidate_all();
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x00100010u, &shadow), 0) << "captured in another generation";
    pgxp_checkpoint_rollback();
}

// Without tables: the shadow tables, once allocated, are kept for the process, so these run in a
// process of their own.
TEST(CheckpointWithoutTables, SwitchingOnInsideACheckpointMakesItsRollbackDropAllPrecision)
{
    VTEST_IN_OWN_PROCESS();
    pgxp_checkpoint_begin();
    ASSERT_EQ(pgxp_set_enabled(1), 1); // the word table appears inside: its writes go unjournaled
    precise_word(kA, 0x00100010u, fx(16.25), fx(16.5));
    precise_word(kScratch, 0x00200020u, fx(32.25), fx(32.5));
    precise_reg(8, 0x00300030u, fx(48.25), fx(48.5));
    ASSERT_EQ(mem(kA).current, 1);
    pgxp_checkpoint_rollback();
    expect_no_precision_left(kA, kScratch);
}

TEST(CheckpointWithoutTables, OnlyAShadowWithoutValueRestoresWhereNoTableExists)
{
    VTEST_IN_OWN_PROCESS();
    PGXPWordShadow shadow{};
    ASSERT_EQ(pgxp_capture_word_shadow(kA, 0x1234u, &shadow), 1);
    EXPECT_EQ(shadow.has_value, 0u);
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x1234u, &shadow), 1);
    shadow.has_value = 1;
    EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x1234u, &shadow), 0);
    pgxp_checkpoint_rollback();
}

} // namespace
