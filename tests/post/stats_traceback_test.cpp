/*
 * Checks the counts that the traceback of an alignment writes into an MA and into the triplet
 * tables of a feature. A test encodes two sequences, describes the alignment as a chain of tuples,
 * and calls run(), which clears and then fills both places. Small cases are compared with numbers
 * worked out by hand; random ones come from plant() and are checked by sums that hold for whatever
 * was drawn. The feature is shared by the suite, so its tables must be read before the next run.
 */
#include "post/stats_traceback.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/params.h"
#include "post/filter.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

using test_support::seq;


using chain = test_support::hand_chain;

// Snapshot of the counters a traceback leaves in an MA. It is an aggregate, so counts{} is all
// zeros and an expected value needs just its non-zero fields set.
struct counts {
    std::int64_t mut_left[3], mut_right[3], ts, tv, indels, il, ir, iol, ior;
};

counts counts_of(const MA& a) {
    return {{a.mut_left[0], a.mut_left[1], a.mut_left[2]},
            {a.mut_right[0], a.mut_right[1], a.mut_right[2]},
            a.transitions, a.transversions, a.indels, a.indel_left, a.indel_right,
            a.indel_open_left, a.indel_open_right};
}

std::string describe(const counts& c) {
    std::string s;
    for (const std::int64_t v : {c.mut_left[0], c.mut_left[1], c.mut_left[2], c.mut_right[0], c.mut_right[1],
                                 c.mut_right[2], c.ts, c.tv, c.indels, c.il, c.ir, c.iol, c.ior})
        s += std::to_string(v) + " ";
    return s;
}

std::int64_t total(const std::int64_t (&t)[64]) { return std::accumulate(t, t + 64, std::int64_t{0}); }

class StatsTraceback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = &test_support::shared_feature();
    }
    void SetUp() override {
        test_support::reset_scoring(3);
    }
    // plant() derives its region lengths from the global delta, so it goes back to 0 after each
    // test.
    void TearDown() override { delta = 0; }

    // Clears first, as the filtering stage does.
    void run(const seq& left, const seq& right, MA& a) {
        clear_MA_stats(a, *work);
        stats_MA(left.data(), right.data(), 0, a, *work);
    }
    std::int64_t pairs_total() const {
        std::int64_t s = 0;
        for (std::int64_t r = 0; r < 64; ++r)
            for (std::int64_t c = 0; c < 64; ++c) s += work->triplet_pairs[r][c];
        return s;
    }

    static inline feature* work = nullptr;
};

TEST_F(StatsTraceback, IdenticalTupleFillsTheFourTables) {
    // Ten letters have 10 - 2 = 8 windows of three, so each table sums to 8. A code is 16 * first
    // + 4 * second + third with A, C, G, T as 0 to 3: ACG is 6.
    const seq x = encode("ACGTACGTAC");
    chain c(0, 0, 10, 10);
    c.add(0, 0, 10);
    run(x, x, c.ma);
    EXPECT_EQ(describe(counts_of(c.ma)), describe(counts{}));
    // ACG CGT GTA TAC, twice each.
    for (const std::int64_t code : {16 * 0 + 4 * 1 + 2, 16 * 1 + 4 * 2 + 3, 16 * 2 + 4 * 3 + 0, 16 * 3 + 4 * 0 + 1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(work->triplet_match[code], 2);
        EXPECT_EQ(work->triplet_left[code], 2);
        EXPECT_EQ(work->triplet_right[code], 2);
        EXPECT_EQ(work->triplet_pairs[code][code], 2);
    }
    EXPECT_EQ(total(work->triplet_match), 8);
    EXPECT_EQ(total(work->triplet_left), 8);
    EXPECT_EQ(total(work->triplet_right), 8);
    EXPECT_EQ(pairs_total(), 8);
}

TEST_F(StatsTraceback, LetterComparison) {
    // U reads as T and a lower-case letter as its capital, so U/C is a transition and u/T no
    // mismatch at all; N against N counts as neither kind.
    struct pair_case { const char* x; const char* y; std::int64_t ts, tv; };
    const pair_case cases[] = {{"A", "G", 1, 0}, {"C", "T", 1, 0}, {"U", "C", 1, 0}, {"A", "C", 0, 1},
                               {"G", "T", 0, 1}, {"a", "A", 0, 0}, {"N", "N", 0, 0}, {"u", "T", 0, 0}};
    for (const pair_case& p : cases) {
        SCOPED_TRACE(std::string(p.x) + "/" + p.y);
        const seq x = encode(p.x), y = encode(p.y);
        chain c(0, 0, 1, 1);
        c.add(0, 0, 1);
        run(x, y, c.ma);
        EXPECT_EQ(c.ma.transitions, p.ts);
        EXPECT_EQ(c.ma.transversions, p.tv);
        // One mismatch adds one on the left and one on the right, and a lone letter at position 0
        // falls in codon position 0: A/G gives 1 + 1 = 2.
        EXPECT_EQ(c.ma.mut_left[0] + c.ma.mut_right[0], 2 * (p.ts + p.tv));
    }
}

TEST_F(StatsTraceback, MismatchCountedByCodonPositionOnEachSide) {
    const seq x = encode("AAAAAAAAACCC"), y = encode("TTTTAAAAAAACAA");
    // Left 5..8 against right 9..12; the one mismatch pairs left 7 with right 11.
    chain c(5, 9, 9, 13);
    c.add(5, 9, 4);
    run(x, y, c.ma);
    counts want{};
    // Codon position is the position in the sequence modulo 3, not the offset in the tuple: 7 % 3
    // = 1 on the left, 11 % 3 = 2 on the right. A against C is a transversion.
    want.mut_left[1] = 1;
    want.mut_right[2] = 1;
    want.tv = 1;
    EXPECT_EQ(describe(counts_of(c.ma)), describe(want));
}

TEST_F(StatsTraceback, MatchWindowRestartsAfterMismatch) {
    const seq x = encode("AACGT"), y = encode("TACGT");
    // The first pair, A/T, is a mismatch. With n = 3 the two matches after it make no triplet;
    // with n = 4 the run ACG makes one. The left table ignores mismatches and has 1 and 2 windows.
    for (const std::int64_t n : {3, 4}) {
        SCOPED_TRACE(n);
        chain c(0, 0, n, n);
        c.add(0, 0, n);
        run(x, y, c.ma);
        EXPECT_EQ(total(work->triplet_match), n - 3);
        EXPECT_EQ(total(work->triplet_left), n - 2);
    }
}

TEST_F(StatsTraceback, GapRunOfThreeFirstLettersWhereverItLies) {
    struct gap_case {
        const char* name;
        const char* x;
        const char* y;
        std::int64_t lb, rb, le, re;
        std::vector<std::array<std::int64_t, 3>> tuples;   // left, right, size
    };
    const gap_case cases[] = {
        {"between tuples", "ACGTTTTACGT", "ACGTACGT", 0, 0, 11, 8, {{0, 0, 4}, {7, 4, 4}}},
        // The X-drop start pairs G with G; the three T's face gaps next to the tuple.
        {"leading", "GTTTACGT", "GACGT", 0, 0, 8, 5, {{4, 1, 4}}},
        {"trailing", "ACGTGTTT", "ACGTG", 0, 0, 8, 5, {{0, 0, 4}}},
    };
    for (const gap_case& g : cases) {
        SCOPED_TRACE(g.name);
        const seq x = encode(g.x), y = encode(g.y);
        chain c(g.lb, g.rb, g.le, g.re);
        for (const auto& t : g.tuples) c.add(t[0], t[1], t[2]);
        run(x, y, c.ma);
        // The three gap letters open a single gap. Comparing the full row also demands that no
        // mismatch and no right-side gap is counted.
        counts want{};
        want.indels = want.il = 3;
        want.iol = 1;
        EXPECT_EQ(describe(counts_of(c.ma)), describe(want));
    }
}

TEST_F(StatsTraceback, WindowsRunAcrossPiecesAndSkipGapLetters) {
    // Tuple AC, a G facing a gap, tuple TA: the rows read ACTA, the match run restarts at T.
    const seq x = encode("ACGTA"), y = encode("ACTA");
    chain c(0, 0, 5, 4);
    c.add(0, 0, 2).add(3, 2, 2);
    run(x, y, c.ma);
    // ACT is 0 + 4 + 3 = 7 and CTA is 16 + 12 + 0 = 28.
    const std::int64_t act = 4 * 1 + 3, cta = 16 * 1 + 4 * 3;
    EXPECT_EQ(work->triplet_left[act], 1);
    EXPECT_EQ(work->triplet_left[cta], 1);
    EXPECT_EQ(work->triplet_right[act], 1);
    EXPECT_EQ(work->triplet_pairs[act][act], 1);
    EXPECT_EQ(work->triplet_pairs[cta][cta], 1);
    EXPECT_EQ(pairs_total(), 2);
    EXPECT_EQ(total(work->triplet_match), 0);
    EXPECT_EQ(c.ma.indel_open_left, 1);

    // The same letters with an identical pair in the region: one unbroken match run.
    const seq z = encode("ACGTA"), zc = z;   // a copy: one buffer would be a self-comparison
    chain d(0, 0, 5, 5);
    d.add(0, 0, 2).add(3, 3, 2);
    run(z, zc, d.ma);
    // Five matching pairs give 5 - 2 = 3 windows. If the run broke at the tuple borders, its
    // pieces of 2, 1 and 2 letters would give none.
    EXPECT_EQ(total(work->triplet_match), 3);
}

TEST_F(StatsTraceback, TripletAAAStaysOutOfThePairTable) {
    const seq x = encode("AAAAC");
    chain c(0, 0, 5, 5);
    c.add(0, 0, 5);
    run(x, x, c.ma);
    // The windows are AAA, AAA and AAC, codes 0, 0 and 1. The one-sequence tables count code 0 but
    // the pair table skips it, so one of the three windows remains there.
    EXPECT_EQ(work->triplet_left[0], 2);
    EXPECT_EQ(work->triplet_right[0], 2);
    EXPECT_EQ(work->triplet_pairs[0][0], 0);
    EXPECT_EQ(work->triplet_pairs[1][1], 1);
    EXPECT_EQ(pairs_total(), 1);
}

// Random alignments planted from runs of copied letters (the tuples) and random regions
// between and around them.
struct planted {
    seq left, right;
    chain c{0, 0, 0, 0};
};

void plant(std::mt19937_64& rng, planted& p) {
    const seq pool = encode("ACGTACGTacgtN");
    auto letter = [&] { return pool[rng() % pool.size()]; };
    auto region = [&](std::int64_t a, std::int64_t b) {
        for (std::int64_t k = 0; k < a; ++k) p.left.push_back(letter());
        for (std::int64_t k = 0; k < b; ++k) p.right.push_back(letter());
    };
    // The outer regions have at least one letter on each side and lengths that differ by at most
    // w. With delta = 0, w is 1, and la = 4 allows 3 to 5 letters on the right.
    const std::int64_t w = delta + 1;
    const std::int64_t la = 1 + static_cast<std::int64_t>(rng() % 6);
    region(la, std::max<std::int64_t>(1, la - w + static_cast<std::int64_t>(rng() % (2 * w + 1))));
    const std::int64_t n = 1 + static_cast<std::int64_t>(rng() % 4);
    for (std::int64_t t = 0; t < n; ++t) {
        if (t > 0) region(static_cast<std::int64_t>(rng() % 5), static_cast<std::int64_t>(rng() % 5));
        const std::int64_t l = static_cast<std::int64_t>(p.left.size());
        const std::int64_t r = static_cast<std::int64_t>(p.right.size());
        const std::int64_t size = 1 + static_cast<std::int64_t>(rng() % 12);
        for (std::int64_t k = 0; k < size; ++k) {
            p.left.push_back(letter());
            // About one right letter in five is drawn anew, so tuples contain mismatches too.
            p.right.push_back(rng() % 5 ? p.left.back() : letter());
        }
        p.c.add(l, r, size);
    }
    const std::int64_t ta = 1 + static_cast<std::int64_t>(rng() % 6);
    region(ta, std::max<std::int64_t>(1, ta - w + static_cast<std::int64_t>(rng() % (2 * w + 1))));
    p.c.ma.left_end = static_cast<std::int64_t>(p.left.size());
    p.c.ma.right_end = static_cast<std::int64_t>(p.right.size());
}

TEST_F(StatsTraceback, EveryLetterOnceInRandomAlignments) {
    std::mt19937_64 rng(7771);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        planted p;
        plant(rng, p);
        run(p.left, p.right, p.c.ma);
        const MA& a = p.c.ma;
        // The alignment begins at 0, so left_end is the number of left letters; those not facing a
        // gap are paired. With 20 left and 18 right letters, 3 left and 1 right gap letters both
        // leave 17 pairs.
        const std::int64_t pairs = a.left_end - a.indel_left;
        EXPECT_EQ(a.right_end - a.indel_right, pairs);
        EXPECT_EQ(a.indels, a.indel_left + a.indel_right);
        // The sequence windows never restart: every pair from the third on ends a trinucleotide.
        EXPECT_EQ(total(work->triplet_left), std::max<std::int64_t>(0, pairs - 2));
        EXPECT_EQ(total(work->triplet_right), std::max<std::int64_t>(0, pairs - 2));
        EXPECT_EQ(a.mut_left[0] + a.mut_left[1] + a.mut_left[2], a.transitions + a.transversions);
        EXPECT_EQ(a.mut_right[0] + a.mut_right[1] + a.mut_right[2], a.transitions + a.transversions);
        EXPECT_LE(a.indel_open_left + a.indel_open_right, a.indels);
        EXPECT_EQ(a.indels > 0, a.indel_open_left + a.indel_open_right > 0);

        // A second traceback after clearing gives the same counts, and so does the count-only
        // walk that grouping re-runs on merged MAs (from stale fields).
        const std::string first = describe(counts_of(a));
        run(p.left, p.right, p.c.ma);
        EXPECT_EQ(describe(counts_of(a)), first);
        // Wrong values on purpose: the recount must replace them, not add to them.
        p.c.ma.transitions = p.c.ma.indel_open_right = 7;
        count_MA_stats(p.left.data(), p.right.data(), p.c.ma);
        EXPECT_EQ(describe(counts_of(a)), first);
    }
}

// The listed pair table gets the counts of the plain one and knows exactly its cells in use;
// the mutual information read from it is the same double, and leaves it clear for the next.
TEST_F(StatsTraceback, ListedPairTableCountsAndReadsAsThePlainOne) {
    std::mt19937_64 rng(4242);
    const auto new_background = [&] {
        for (auto& row : gv_triplet_pair_freq)
            for (double& x : row) x = rng() % 3 == 0 ? 0.0 : static_cast<double>(rng() % 1000 + 1) / 4096.0;
    };
    // One table serves the 200 rounds and is not cleared here, so a cell left over from one round
    // would show up in the next.
    const auto listed = std::make_unique<pair_counts>();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        if (round % 100 == 0) new_background();     // terms kept from the old one must not be used
        planted p;
        plant(rng, p);
        run(p.left, p.right, p.c.ma);
        const std::string plain_counts = describe(counts_of(p.c.ma));
        const std::vector<std::int64_t> plain_match(work->triplet_match, work->triplet_match + 64);
        const double plain_info = triplet_mutual_info(work->triplet_pairs.get());
        p.c.ma.transitions = 99;                              // cleared by the listed run too
        stats_MA_listed(p.left.data(), p.right.data(), p.c.ma, *work, *listed);
        EXPECT_EQ(describe(counts_of(p.c.ma)), plain_counts);
        EXPECT_EQ(std::vector<std::int64_t>(work->triplet_match, work->triplet_match + 64), plain_match);
        for (int r = 0; r < 64; ++r) {
            // Bit r of rows says that row r has a cell in use, bit c of cols[r] that cell [r][c]
            // is non-zero. A single pair of AAC with AAC would set cell [1][1], cols[1] = 2 and
            // rows = 2.
            EXPECT_EQ((listed->rows >> r & 1) != 0, listed->cols[r] != 0);
            for (int c = 0; c < 64; ++c) {
                EXPECT_EQ(listed->cells[r][c], work->triplet_pairs[r][c]);
                EXPECT_EQ((listed->cols[r] >> c & 1) != 0, listed->cells[r][c] != 0);
            }
        }
        // The comparison is exact, so a sum taken in an order that rounds differently would fail.
        // The call also empties the table, so it has to follow the cell checks.
        EXPECT_EQ(triplet_mutual_info(*listed), plain_info);
        EXPECT_EQ(listed->rows, 0u);
        for (int r = 0; r < 64; ++r) {
            EXPECT_EQ(listed->cols[r], 0u);
            for (int c = 0; c < 64; ++c) ASSERT_EQ(listed->cells[r][c], 0);
        }
    }
    // The background is global; zeros keep the random values away from later tests.
    for (auto& row : gv_triplet_pair_freq)
        for (double& x : row) x = 0.0;
}

}  // namespace
}  // namespace zelk
