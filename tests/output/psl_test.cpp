/*
 * Checks the block lists that PSL_MA writes for an alignment: block count, sizes and the starts in
 * both sequences. PSL_MA writes one of these per call, chosen by a selector, so the fixture
 * captures a single call at a time and joins the four results when a whole line is wanted. Planted
 * alignments are compared with literal text. Random ones are compared with the counts that
 * stats_MA derives from the same alignment. Both routes depend on the global scoring matrix, which
 * is set before each test and restored after it.
 */
#include "output/psl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/params.h"
#include "post/stats_traceback.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

using test_support::seq;


using chain = test_support::hand_chain;

// Parses a comma-terminated list: "20,30," yields 20 and 30 and leaves from at 6, the length of
// the text. Digits without a closing comma would leave from short of the end and fail the check.
std::vector<std::int64_t> numbers(const std::string& list) {
    std::vector<std::int64_t> v;
    std::size_t from = 0;
    for (std::size_t at; (at = list.find(',', from)) != std::string::npos; from = at + 1)
        v.push_back(std::strtoll(list.substr(from, at - from).c_str(), nullptr, 10));
    EXPECT_EQ(from, list.size()) << "every entry ends with a comma";
    return v;
}

class Psl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One feature is borrowed for the whole suite. The fixture keeps only its address and does
        // not free it.
        work = &test_support::shared_feature();
    }
    void SetUp() override {
        test_support::reset_scoring(3);
    }
    void TearDown() override {
        // The costs go back to their defaults first, because the matrix is rebuilt from them.
        // Without the rebuild a test that changes the costs would leave its matrix to later tests.
        params = run_params{};
        build_matrix_from_costs();
        delta = 0;
    }

    // What one call writes for `selector`.
    static std::string field(const seq& x, const seq& y, const MA& a, std::int64_t selector) {
        gp_output = std::tmpfile();
        EXPECT_NE(gp_output, nullptr);
        PSL_MA(x.data(), y.data(), 0, a, selector);
        std::fflush(gp_output);
        std::rewind(gp_output);
        std::string s;
        // ch is an int so that EOF stays distinct from all byte values.
        for (int ch; (ch = std::fgetc(gp_output)) != EOF;) s.push_back(static_cast<char>(ch));
        std::fclose(gp_output);
        gp_output = nullptr;
        return s;
    }
    // The blanks between the fields are added here. One block of 30 pairs from 10 and 20 reads "1
    // 30, 10, 20,".
    static std::string line(const seq& x, const seq& y, const MA& a) {
        return field(x, y, a, psl_count) + " " + field(x, y, a, psl_sizes) + " " + field(x, y, a, psl_left_starts) +
               " " + field(x, y, a, psl_right_starts);
    }

    static inline feature* work = nullptr;
};

TEST_F(Psl, PlantedBlocks) {
    const seq x = encode("ACGTTGCAACGTAGGATCCAGGTCAAGTACGTTGCAACGTAGGATCCAGG");
    // Three T's are inserted after the first 20 letters, so left offset 20 pairs with right offset
    // 23.
    const seq gap3 = encode("ACGTTGCAACGTAGGATCCATTTGGTCAAGTACGTTGCAACGTAGGATCCAGG");
    const seq ends = encode("ACGTGTTT"), acgtg = encode("ACGTG");
    const seq copy = x;
    // bounds holds left begin, right begin, left end and right end; a tuple is left start, right
    // start and length. want lists the count, the sizes, the left starts and the right starts.
    struct block_case {
        const char* name;
        const seq* left;
        const seq* right;
        std::array<std::int64_t, 4> bounds;
        std::vector<std::array<std::int64_t, 3>> tuples;
        const char* want;
    };
    const block_case cases[] = {
        {"one tuple", &x, &copy, {10, 20, 40, 50}, {{10, 20, 30}}, "1 30, 10, 20,"},
        {"three second letters between", &x, &gap3, {0, 0, 50, 53}, {{0, 0, 20}, {20, 23, 30}},
         "2 20,30, 0,20, 0,23,"},
        {"region of pairs joins the tuples", &x, &copy, {0, 0, 12, 12}, {{0, 0, 5}, {8, 8, 4}}, "1 12, 0, 0,"},
        {"trailing pairs join the last block", &x, &copy, {0, 0, 9, 9}, {{0, 0, 6}}, "1 9, 0, 0,"},
        // Leading lengths 1 and 3: the X-drop start is a block of its own, then two second
        // letters face gaps.
        {"leading pair then gaps", &x, &copy, {2, 0, 10, 10}, {{3, 3, 7}}, "2 1,7, 2,3, 0,3,"},
        // G/G, then three T's facing gaps: the block closes at the first of them.
        {"alignment ending on gaps", &ends, &acgtg, {0, 0, 8, 5}, {{0, 0, 4}}, "1 5, 0, 0,"},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        chain ch(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
        // Tuples are added from left to right along the alignment, the order in which their blocks
        // are expected.
        for (const auto& t : c.tuples) ch.add(t[0], t[1], t[2]);
        EXPECT_EQ(line(*c.left, *c.right, ch.ma), c.want);
    }
}

TEST_F(Psl, GapRunSwitchingSequenceSeparatesTwoBlocksOnly) {
    params.costs = {5, -30, -30, -30};
    // The new costs have no effect until the matrix is rebuilt.
    build_matrix_from_costs();
    const seq x = encode("ACGTAACGT"), y = encode("ACGTCACGT");
    chain c(0, 0, 9, 9);
    c.add(0, 0, 4).add(5, 5, 4);   // A against C between them: two gap columns beat the pair
    // The A faces a gap and then the C does, so both starts move from 4 to 5. The switch must not
    // leave an empty block between the two gaps: the count is 2, not 3.
    EXPECT_EQ(line(x, y, c.ma), "2 4,4, 0,5, 0,5,");
}

// Random alignments that start with the X-drop pair and end on their last tuple, so that
// the blocks cover the alignment from end to end.
TEST_F(Psl, BlocksAgreeWithTheStatisticsOnRandomAlignments) {
    // The fixed seed repeats the same rounds on each run of a build, so the traced round number
    // identifies a failing alignment.
    std::mt19937_64 rng(4242);
    const seq pool = encode("ACGTACGTacgtN");
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        seq x, y;
        auto letter = [&] { return pool[rng() % pool.size()]; };
        auto region = [&](std::int64_t a, std::int64_t b) {
            for (std::int64_t k = 0; k < a; ++k) x.push_back(letter());
            for (std::int64_t k = 0; k < b; ++k) y.push_back(letter());
        };
        region(2, 4);   // before the alignment
        // The end bounds are not known yet; they are filled in once the sequences have been built.
        chain c(2, 4, 0, 0);
        const std::int64_t la = 1 + static_cast<std::int64_t>(rng() % 5);
        // The right side of the leading region stays within 2 letters of the left and never drops
        // below 1, so both sides have a letter for the starting pair. With la = 5 it is 3 to 7
        // letters long; with la = 1 it is 1 to 3.
        region(la, std::max<std::int64_t>(1, la - 2 + static_cast<std::int64_t>(rng() % 5)));
        const std::int64_t n = 1 + static_cast<std::int64_t>(rng() % 6);
        for (std::int64_t t = 0; t < n; ++t) {
            // The first tuple follows the leading region directly. Later ones come after 0 to 4
            // letters on either side, so neighbouring tuples may touch or be separated on one side
            // only.
            if (t > 0) region(static_cast<std::int64_t>(rng() % 5), static_cast<std::int64_t>(rng() % 5));
            // Taken before the tuple's letters are appended, so these are its start offsets.
            const std::int64_t l = static_cast<std::int64_t>(x.size()), r = static_cast<std::int64_t>(y.size());
            const std::int64_t size = 1 + static_cast<std::int64_t>(rng() % 10);
            for (std::int64_t k = 0; k < size; ++k) {
                x.push_back(letter());
                // Three times in four the letter is copied; otherwise it is drawn afresh and may
                // differ, so tuples contain mismatches too.
                y.push_back(rng() % 4 ? x.back() : letter());
            }
            c.add(l, r, size);
        }
        MA& a = c.ma;
        a.left_end = static_cast<std::int64_t>(x.size());
        a.right_end = static_cast<std::int64_t>(y.size());

        const std::int64_t count = std::strtoll(field(x, y, a, psl_count).c_str(), nullptr, 10);
        const std::vector<std::int64_t> sizes = numbers(field(x, y, a, psl_sizes));
        const std::vector<std::int64_t> ls = numbers(field(x, y, a, psl_left_starts));
        const std::vector<std::int64_t> rs = numbers(field(x, y, a, psl_right_starts));
        ASSERT_EQ(static_cast<std::int64_t>(sizes.size()), count);
        ASSERT_EQ(ls.size(), sizes.size());
        ASSERT_EQ(rs.size(), sizes.size());

        clear_MA_stats(a, *work);
        stats_MA(x.data(), y.data(), 0, a, *work);
        // Left letters that do not face a gap are paired, which makes this the total length of all
        // blocks.
        const std::int64_t pairs = (a.left_end - a.left_begin) - a.indel_left;
        std::int64_t sum = 0, left_gaps = 0, right_gaps = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            EXPECT_GT(sizes[k], 0);
            sum += sizes[k];
            // The first block has no predecessor to measure a gap from, but its size has already
            // been added.
            if (k == 0) continue;
            // Letters skipped between two blocks face gaps. For sizes 20,30 with starts 0,20 and
            // 0,23 this gives dl = 0 and dr = 3.
            const std::int64_t dl = ls[k] - (ls[k - 1] + sizes[k - 1]);
            const std::int64_t dr = rs[k] - (rs[k - 1] + sizes[k - 1]);
            EXPECT_GE(dl, 0);
            EXPECT_GE(dr, 0);
            // Two blocks that touch in both sequences should have been written as one.
            EXPECT_GT(dl + dr, 0);
            left_gaps += dl;
            right_gaps += dr;
        }
        EXPECT_EQ(sum, pairs);
        // The output's pair count, matches + mismatches.
        EXPECT_EQ(sum, ((a.left_end - a.left_begin) + (a.right_end - a.right_begin) - a.indels) / 2);
        EXPECT_EQ(left_gaps, a.indel_left);
        EXPECT_EQ(right_gaps, a.indel_right);
        // Neighbouring blocks are separated by one gap opening, so n blocks go with n - 1
        // openings.
        EXPECT_EQ(count - 1, a.indel_open_left + a.indel_open_right);
        // The first starts and the last ends must meet the bounds; together with the sums above,
        // no letter at either end is left out.
        EXPECT_EQ(ls.front(), a.left_begin);
        EXPECT_EQ(rs.front(), a.right_begin);
        EXPECT_EQ(ls.back() + sizes.back(), a.left_end);
        EXPECT_EQ(rs.back() + sizes.back(), a.right_end);
    }
}

}  // namespace
}  // namespace zelk
