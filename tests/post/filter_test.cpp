#include "post/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "hits/tuple.h"
#include "sequence/directtable.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"

namespace zelk {
namespace {

std::vector<std::uint8_t> codes(std::string_view letters) {
    std::vector<std::uint8_t> v;
    for (const char c : letters) v.push_back(static_cast<std::uint8_t>(letter_code[static_cast<unsigned char>(c)]));
    return v;
}

void clear_background() {
    for (auto& row : gv_triplet_pair_freq)
        for (double& x : row) x = 0.0;
}

struct entropy_case {
    const char* name;
    std::vector<std::pair<int, std::int64_t>> counts;   // (trinucleotide, count)
    double expected;
};

TEST(TripletEntropy, Values) {
    std::vector<std::pair<int, std::int64_t>> all;
    for (int i = 0; i < 64; ++i) all.push_back({i, 7});
    const entropy_case cases[] = {
        {"empty table", {}, 0.0},
        {"one trinucleotide", {{21, 40}}, 0.0},
        {"two equal counts", {{0, 3}, {63, 3}}, 1.0},
        {"counts 1, 1, 2", {{1, 1}, {2, 1}, {3, 2}}, 1.5},
        {"64 equal counts", all, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t t[64] = {};
        for (const auto& [k, n] : c.counts) t[k] = n;
        EXPECT_NEAR(triplet_entropy(t), c.expected, 1e-12);
    }
}

struct mutual_case {
    const char* name;
    std::vector<std::pair<std::pair<int, int>, std::int64_t>> cells;
    double expected;
};

TEST(TripletMutualInfo, DiagonalFromCountsOffDiagonalFromBackground) {
    clear_background();
    gv_triplet_pair_freq[1][2] = 0.25;
    gv_triplet_pair_freq[5][5] = 0.9;   // never read: the diagonal uses the alignment's counts
    const mutual_case cases[] = {
        {"all zero", {}, 0.0},
        {"one diagonal cell", {{{5, 5}, 9}}, 0.0},
        {"two equal diagonal cells", {{{5, 5}, 4}, {{6, 6}, 4}}, -1.0},
        // Off the diagonal the count only decides whether the cell takes part.
        {"off-diagonal cell", {{{1, 2}, 7}}, -0.5},
        {"off-diagonal cell without background", {{{3, 4}, 2}}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owned<std::int64_t*[]> t = int_directtable(64, 64, 0);
        for (const auto& [rc, n] : c.cells) t[rc.first][rc.second] = n;
        const double v = triplet_mutual_info(t.get());
        EXPECT_FALSE(std::isnan(v));
        EXPECT_NEAR(v, c.expected, 1e-12);
    }
    clear_background();
}

// The second file has two chunks; the MAs below lie in chunk 1, whose copy of the first
// sequence is only found at the right offset.
constexpr std::string_view left_text = "ACGTACGTACGGATCCTTAGCAGTCATGGACTTGA";
constexpr std::string_view right_text =
    "TTTTTTTTTTTTTTTTTTTT"                    // chunk 0
    "GG" "ACGTACGTACGGATCCTTAGCAGTCATGGACTTGA";   // chunk 1
constexpr std::int64_t right_chunkstart[2] = {0, 20};

class Filter : public ::testing::Test {
protected:
    feature f;
    std::vector<std::uint8_t> left = codes(left_text);
    std::vector<std::uint8_t> right = codes(right_text);

    void SetUp() override {
        params = run_params{};
        clear_background();
        f.triplet_pairs = int_directtable(64, 64, 0);
        f.right_chunk = 1;
        f.min_score.store(0);
    }
    void TearDown() override {
        for (MA* a = f.ma_head; a != nullptr;) {
            MA* n = a->next;
            free_MA(a);
            a = n;
        }
        f.ma_head = f.ma_tail = nullptr;
    }

    // One gapless MA of `len` identical pairs from left offset lb (right offset lb + 2 of chunk 1).
    MA* add(std::int64_t lb, std::int64_t len, std::int64_t score, double entropy) {
        const std::int64_t rb = lb + 2;
        tuple_list tl;
        tuple* t = CreateTuple(rb + len, rb - lb, len);
        tl.head = t;
        CreateMA(lb, rb, lb + len, rb + len, 0, 0, entropy, tl, nullptr, t, t, score, f);
        return f.ma_tail;
    }

    void run() { filter_MA_list(f, left.data(), right.data(), right_chunkstart); }

    std::vector<MA*> survivors() {
        std::vector<MA*> v;
        MA* last = nullptr;
        for (MA* a = f.ma_head; a != nullptr && v.size() < 20; a = a->next) {
            v.push_back(a);
            last = a;
        }
        EXPECT_EQ(f.ma_tail, last);
        return v;
    }
};

// 'k' keeps an MA (score above min_score), 'd' drops it (score equal to min_score).
struct relink_case {
    const char* pattern;
};
constexpr relink_case relink_cases[] = {{"ddk"}, {"kdk"}, {"dkd"}, {"ddd"}, {"kkd"}, {"d"}, {"k"}, {"dkkdd"}};

TEST_F(Filter, DropsScoresNotAboveMinScoreAndKeepsTheOrder) {
    params.entropy_min = 0.0;
    for (const auto& c : relink_cases) {
        SCOPED_TRACE(c.pattern);
        f.min_score.store(50);
        std::vector<MA*> kept;
        for (const char* p = c.pattern; *p != '\0'; ++p) {
            MA* a = add(0, 30, *p == 'k' ? 51 : 50, 6.0);
            if (*p == 'k') kept.push_back(a);
        }
        run();
        EXPECT_EQ(survivors(), kept);
        if (f.ma_tail != nullptr) {
            EXPECT_EQ(f.ma_tail->next, nullptr);
        }
        TearDown();
    }
}

TEST_F(Filter, EntropyIsTheSmallestOfFourAndTheThresholdIsStrict) {
    // Identical pairs of a varied sequence: the three tables give about 4.8 bits, so the
    // creation entropy of 2.5 is the smallest.
    struct threshold_case { double entropy_min; bool kept; };
    const threshold_case cases[] = {{2.8, false}, {2.5, true}, {0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entropy_min);
        params.entropy_min = c.entropy_min;
        add(0, 30, 100, 2.5);
        run();
        ASSERT_EQ(f.ma_head != nullptr, c.kept);
        if (c.kept) {
            EXPECT_EQ(f.ma_head->entropy, 2.5f);
        }
        TearDown();
    }
}

TEST_F(Filter, StatisticsAreRecomputedFromClearedFieldsAndTheMAsOwnChunk) {
    params.entropy_min = 0.0;
    MA* a = add(0, 10, 100, 6.0);   // ACGTACGTAC against itself
    a->mut_left[0] = a->transitions = a->indels = 99;
    f.triplet_match[9] = f.triplet_left[9] = f.triplet_right[9] = 1000;
    f.triplet_pairs[9][9] = 1000;
    run();
    ASSERT_EQ(f.ma_head, a);
    EXPECT_EQ(a->mut_left[0], 0);
    EXPECT_EQ(a->transitions, 0);
    EXPECT_EQ(a->transversions, 0);
    EXPECT_EQ(a->indels, 0);
    // ACG, CGT, GTA, TAC twice each: 2 bits on every table; on the diagonal -4 * 1/4 * 2 = -2.
    EXPECT_FLOAT_EQ(a->entropy, 2.0f);
    EXPECT_FLOAT_EQ(a->mutual_info, -2.0f);
    EXPECT_EQ(f.triplet_match[9], 0);
}

TEST_F(Filter, LowComplexityAlignmentIsDroppedAtTheDefaultThreshold) {
    add(0, 10, 100, 6.0);   // 2 bits once traced, below the default 2.8
    add(10, 25, 100, 6.0);  // varied: stays
    MA* varied = f.ma_tail;
    run();
    EXPECT_EQ(survivors(), std::vector<MA*>{varied});
}

}  // namespace
}  // namespace zelk
