/*
 * Checks that tracing MAs while the list still grows, and min_score still rises, does not change
 * what the filter finally keeps. One feature is followed from before its first MA, traced at
 * chosen steps and ended by filter_followed; a second gets the same MAs and thresholds and goes
 * once through filter_MA_list, as the reference. The last test takes an MA out of a followed list
 * and expects filter_followed to decline.
 */
#include "post/follow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/params.h"
#include "hits/tuple.h"
#include "post/filter.h"
#include "sequence/directtable.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"

namespace zelk {
namespace {

// The run of A from offset 34 gives an MA with a single trinucleotide, so 0 bits of entropy.
constexpr std::string_view left_text = "ACGTACGTACGGATCCTTAGCAGTCATGGACTTGAAAAAAAAAA";
constexpr std::string_view right_text = "GGACGTACGTACGGATCCTTAGCAGTCATGGACTTGAAAAAAAAAA";
constexpr std::int64_t chunkstart[1] = {0};

std::vector<std::uint8_t> codes(std::string_view letters) {
    std::vector<std::uint8_t> v;
    for (const char c : letters) v.push_back(static_cast<std::uint8_t>(letter_code[static_cast<unsigned char>(c)]));
    return v;
}

// One MA to append: gapless from left offset lb, `len` pairs; raise: min_score from then on.
struct step {
    std::int64_t lb, len, score;
    bool trace_before = false;   // what came before is traced first
    std::int64_t raise = 0;      // then min_score is raised to this (0: left alone)
};

struct follow_case {
    const char* name;
    // Left empty, the steps are generated in the test body.
    std::vector<step> steps;
};

// The list left by the filter of the followed list against that of filter_MA_list on the same
// MAs under the final threshold: the same survivors, with the same statistics.
class Follow : public ::testing::Test {
protected:
    std::vector<std::uint8_t> left = codes(left_text);
    std::vector<std::uint8_t> right = codes(right_text);

    void SetUp() override {
        // params and the background table are globals: values set by one test would carry over
        // into the next.
        params = run_params{};
        for (auto& row : gv_triplet_pair_freq)
            for (double& x : row) x = 0.0;
    }

    static void add(feature& f, const step& s) {
        const std::int64_t rb = s.lb + 2;
        tuple_list tl;
        tuple* t = CreateTuple(rb + s.len, rb - s.lb, s.len);
        tl.head = t;
        // 6.0 bits is the most that 64 trinucleotides can give, so the traced tables decide the
        // entropy, not this creation value.
        CreateMA(s.lb, rb, s.lb + s.len, rb + s.len, 0, 0, 6.0, tl, nullptr, t, t, s.score, f);
    }

    static void clear(feature& f) {
        for (MA* a = f.ma_head; a != nullptr;) {
            MA* n = a->next;
            free_MA(a);
            a = n;
        }
        f.ma_head = f.ma_tail = nullptr;
    }

    // Plain values, because the two features own different MAs and pointers could not be compared.
    // The floats must match exactly.
    struct summary {
        std::int64_t lb, score, transitions, transversions;
        float entropy, mutual_info;
        bool operator==(const summary&) const = default;
    };
    static std::vector<summary> summarise(const feature& f) {
        std::vector<summary> v;
        for (const MA* a = f.ma_head; a != nullptr; a = a->next)
            v.push_back({a->left_begin, a->score, a->transitions, a->transversions, a->entropy, a->mutual_info});
        return v;
    }
};

TEST_F(Follow, FilterOfTheFollowedListIsThatOfTheListUnderTheFinalThreshold) {
    params.entropy_min = 2.5;
    // With min_score at 50, "no raise" keeps only its first MA: 40 is too low, and the 12 pairs
    // scoring 80 have trinucleotide counts 3, 2, 2, 2, 1, about 2.25 bits, under 2.5.
    const follow_case cases[] = {
        {"no raise", {{0, 30, 60}, {5, 20, 40}, {0, 12, 80}}},
        {"traced, then raised above it", {{0, 30, 55}, {3, 25, 70, true, 60}, {0, 30, 58}}},
        {"raised to exactly its score", {{0, 30, 60}, {0, 20, 61, true, 60}}},
        {"below the threshold when traced", {{0, 30, 45, false}, {0, 30, 90, true, 70}}},
        {"low entropy traced early", {{34, 10, 100}, {0, 30, 100, true, 0}, {34, 10, 99}}},
        {"every MA dropped", {{0, 30, 55}, {0, 25, 56, true, 90}}},
        {"many blocks", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<step> steps = c.steps;
        // The threshold goes 50, 65, 80 at k = 0, 300, 600, and the first trace meets an empty
        // list. The furthest MA ends at 13 + 30 = 43, inside the 44 letters.
        if (steps.empty())
            for (std::int64_t k = 0; k < 700; ++k)
                steps.push_back({k % 14, 20 + k % 11, 50 + k % 40, k % 150 == 0, k % 300 == 0 ? 50 + k / 20 : 0});
        feature followed, plain;
        for (feature* f : {&followed, &plain}) {
            f->triplet_pairs = int_directtable(64, 64, 0);
            f->left_seq = left.data();
            f->min_score.store(50);
        }
        follow_MA_list(followed, right.data(), chunkstart);
        for (const step& s : steps) {
            // Tracing comes before the raise, so an MA scoring 55 can be traced under 50 and must
            // still go once the threshold is 60.
            if (s.trace_before) trace_followed(followed);
            for (feature* f : {&followed, &plain}) {
                if (s.raise > 0) f->min_score.store(s.raise);
                add(*f, s);
            }
        }
        ASSERT_TRUE(filter_followed(followed));
        EXPECT_EQ(followed.follow, nullptr);
        filter_MA_list(plain, left.data(), right.data(), chunkstart);
        EXPECT_EQ(summarise(followed), summarise(plain));
        // When every MA was dropped, last stays null and the tail must be null too.
        const MA* last = nullptr;
        for (const MA* a = followed.ma_head; a != nullptr; a = a->next) last = a;
        EXPECT_EQ(followed.ma_tail, last);
        clear(followed);
        clear(plain);
    }
}

TEST_F(Follow, ListChangedBehindTheFollowerIsLeftToThePlainFilter) {
    feature f;
    f.triplet_pairs = int_directtable(64, 64, 0);
    f.left_seq = left.data();
    follow_MA_list(f, right.data(), chunkstart);
    add(f, {0, 30, 60});
    add(f, {0, 20, 70});
    MA* first = f.ma_head;
    f.ma_head = first->next;   // taken out by other means
    EXPECT_FALSE(filter_followed(f));
    EXPECT_EQ(f.follow, nullptr);
    EXPECT_EQ(f.ma_head, first->next);
    // Already unlinked, so clear would not reach it; freed only after the check above has read its
    // next.
    free_MA(first);
    clear(f);
}

}  // namespace
}  // namespace zelk
