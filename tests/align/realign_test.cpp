/*
 * Checks the column streams of realign_region and walk_MA against an independent reference and
 * hand-written lists. A recorder collects the columns in a normalised form, and describe turns
 * streams into text for comparison. full_matrix solves a region again over the whole (i, j) plane
 * with the same band and tie rules, and random regions must give equal columns from both. Other
 * helpers check score, coverage and the ban on pairing a letter with itself. Scoring lives in the
 * globals params, gp_matrix and delta, so they must be set, and the matrix rebuilt after a cost
 * change, before anything is traced.
 */
#include "align/realign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "align/xdrop.h"
#include "base/params.h"
#include "hits/walk.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

using test_support::seq;


constexpr std::int64_t tuple_pair = 0;   // recorder's code for a tuple's own pairs

// A column as the consumers see it: the position a code does not use is -1.
struct col {
    std::int64_t code, i, j;
    bool operator==(const col&) const = default;
};

// Whatever position arrives for the sequence that faces a gap is dropped, so a comparison cannot
// depend on it.
col normalised(std::int64_t code, std::int64_t i, std::int64_t j) {
    if (code == GAP1_OPEN || code == GAP1_EXTEND) return {code, i, -1};
    if (code == GAP2_OPEN || code == GAP2_EXTEND) return {code, -1, j};
    return {code, i, j};
}

// The consumer handed to realign_region and walk_MA. A tuple's run of n pairs is unrolled into n
// columns with their own code, so an expected list shows which pairs came from a tuple and which
// were traced.
struct recorder {
    std::vector<col> cols;
    void column(std::int64_t code, std::int64_t i, std::int64_t j) { cols.push_back(normalised(code, i, j)); }
    void pairs(std::int64_t i, std::int64_t j, std::int64_t n) {
        for (std::int64_t k = 0; k < n; ++k) cols.push_back({tuple_pair, i + k, j + k});
    }
};

// Streams are compared as text such as (1,3,3)(1,4,4), so a failed expectation prints both in
// full.
std::string describe(const std::vector<col>& v) {
    std::string s;
    for (const col& c : v) {
        s += '(';
        s += std::to_string(c.code);
        s += ',';
        s += std::to_string(c.i);
        s += ',';
        s += std::to_string(c.j);
        s += ')';
    }
    return s;
}

constexpr walk_texts test_texts = {
    {"", "lead 1", "lead 2", ""}, {"mid()", "mid 1", "mid 2", "mid 3"}, {"tail()", "tail 1", "tail 2", "tail 3"}};

const region_texts& texts_of(region_kind k) {
    return k == region_kind::leading ? test_texts.leading
                                     : k == region_kind::between ? test_texts.between : test_texts.trailing;
}

std::vector<col> realigned(const std::uint8_t* left, const std::uint8_t* right, realign_span span,
                           region_kind kind) {
    recorder r;
    realign_region(left, right, span, kind, texts_of(kind), r);
    return r.cols;
}

// Plain full matrix over (i, j), the band as a filter on t, and the traceback rules written
// in those coordinates, so that the band storage is checked against an independent layout.
class full_matrix {
public:
    // Fills both layers from the origin, M for cells that end in a pair and G for cells that end
    // in a gap. It reads params, gp_matrix and delta at construction, and columns() reads them
    // again, so they must not change in between. With equal lengths the first sequence counts as
    // the long one, which decides ties in the traceback.
    full_matrix(const std::uint8_t* left, const std::uint8_t* right, realign_span s, region_kind kind)
        : left_(left), right_(right), s_(s), kind_(kind), long_first_(!(s.b > s.a)) {
        const std::int64_t diff = std::max(s.a, s.b) - std::min(s.a, s.b);
        // The end cell lies at t = diff. A between region may have any imbalance, so its band is
        // widened by diff to reach that cell: lengths 5 and 2 with delta 1 give t from -2 to 5,
        // with the end at 3. The other kinds get no such widening, so their lengths may differ by
        // delta + 1 at most.
        tmax_ = kind == region_kind::between ? diff + delta + 1 : delta + 1;
        // Cells outside the band keep NEG, so they lose against a reachable path when the maxima
        // are taken.
        M_.assign((s.a + 1) * (s.b + 1), NEG);
        G_.assign((s.a + 1) * (s.b + 1), NEG);
        const std::int64_t go = params.gap_open, ge = params.gap_extend;
        for (std::int64_t i = 0; i <= s.a; ++i) {
            for (std::int64_t j = 0; j <= s.b; ++j) {
                if (!in_band(i, j)) continue;
                if (i == 0 && j == 0) {
                    M(i, j) = 0;
                    continue;
                }
                if (i == 0 || j == 0) {
                    // On a border the i + j letters form one gap run: one opening and the rest
                    // extensions. Three letters at -16 and -4 cost -16 - 2 * 4 = -24. M stays NEG
                    // here because no pair can end on a border.
                    G(i, j) = go + (i + j - 1) * ge;
                    continue;
                }
                // Equal addresses mean the same letter of one buffer, as in a self comparison.
                // Comparing letter values instead would forbid ordinary matches.
                const std::int64_t sc = first(i) == second(j) ? NEG : score(i, j);
                // A diagonal step leaves t unchanged, so the predecessor is in the band whenever
                // this cell is and needs no check.
                M(i, j) = sc + std::max(M(i - 1, j - 1), G(i - 1, j - 1));
                std::int64_t g = NEG;
                // G does not record which sequence faces the gap, so a run may switch from one
                // sequence to the other and still pay only one opening.
                if (in_band(i - 1, j)) g = std::max({g, M(i - 1, j) + go, G(i - 1, j) + ge});
                if (in_band(i, j - 1)) g = std::max({g, M(i, j - 1) + go, G(i, j - 1) + ge});
                G(i, j) = g;
            }
        }
    }

    std::int64_t best_end() const { return std::max(at(M_, s_.a, s_.b), at(G_, s_.a, s_.b)); }

    // Walks from the end cell back to the origin, re-deriving each step from the stored scores.
    // Where several predecessors explain a score, the order of the tests picks one; the tests
    // compare exact columns, so changing this order changes the expected output even at equal
    // score.
    std::vector<col> columns() const {
        std::vector<col> out;
        std::int64_t i = s_.a, j = s_.b;
        // The comparison is strict, so a tie at the end cell starts as a pair.
        bool gap = at(G_, i, j) > at(M_, i, j);
        // The first column of a leading region is a pair whatever the matrix says, so the path
        // need not reach the score of best_end().
        if (kind_ == region_kind::leading) {
            out.push_back({PAIR_AFTER_PAIR, pos1(i), pos2(j)});
            --i;
            --j;
        }
        while (i > 0 && j > 0) {
            if (!gap) {
                const std::int64_t sc = score(i, j);
                if (at(M_, i, j) == sc + at(M_, i - 1, j - 1)) {
                    out.push_back({PAIR_AFTER_PAIR, pos1(i), pos2(j)});
                } else {
                    EXPECT_EQ(at(M_, i, j), sc + at(G_, i - 1, j - 1));
                    out.push_back({PAIR_AFTER_GAP, pos1(i), pos2(j)});
                    gap = true;
                }
                --i;
                --j;
                continue;
            }
            // The long predecessor takes one letter off the long sequence.
            const std::int64_t li = long_first_ ? i - 1 : i, lj = long_first_ ? j : j - 1;
            const std::int64_t si = long_first_ ? i : i - 1, sj = long_first_ ? j - 1 : j;
            const std::int64_t go = params.gap_open, ge = params.gap_extend, g = at(G_, i, j);
            const bool lok = in_band(li, lj), sok = in_band(si, sj);
            // Openings are tried before extensions, and within each the long sequence before the
            // short one. Going backwards, the opening is the last column of a run to be met, so it
            // returns the walk to the pair layer.
            if (lok && g == go + at(M_, li, lj)) {
                out.push_back(gap_col(true, i, j, true));
                gap = false, i = li, j = lj;
            } else if (sok && g == go + at(M_, si, sj)) {
                out.push_back(gap_col(false, i, j, true));
                gap = false, i = si, j = sj;
            } else if (lok && g == ge + at(G_, li, lj)) {
                out.push_back(gap_col(true, i, j, false));
                i = li, j = lj;
            } else {
                EXPECT_TRUE(sok && g == ge + at(G_, si, sj));
                out.push_back(gap_col(false, i, j, false));
                i = si, j = sj;
            }
        }
        // What is left at the origin is one run; its opening is nearest the origin.
        for (; i > 0; --i) out.push_back(i == 1 ? col{GAP1_OPEN, pos1(i), -1} : col{GAP1_EXTEND, pos1(i), -1});
        // The main loop ends with i or j at 0, so at most one of these two loops does any work.
        for (; j > 0; --j) out.push_back(j == 1 ? col{GAP2_OPEN, -1, pos2(j)} : col{GAP2_EXTEND, -1, pos2(j)});
        // A leading region is walked from its left end towards the tuple, so its columns are
        // already in left-to-right order. The other kinds are walked from their right end and must
        // be turned round.
        if (kind_ != region_kind::leading) std::reverse(out.begin(), out.end());
        return out;
    }

private:
    bool in_band(std::int64_t i, std::int64_t j) const {
        if (i < 0 || j < 0 || i > s_.a || j > s_.b) return false;
        // Surplus of letters used from the long sequence over those used from the short one.
        const std::int64_t t = long_first_ ? i - j : j - i;
        return t >= -(delta + 1) && t <= tmax_;
    }
    std::int64_t pos1(std::int64_t i) const {
        // The origin of the matrix sits next to a tuple. For a leading region that is the right
        // end, so positions fall as i grows: with left_start 5 and a = 3, i = 3 is position 5 and
        // i = 1 is position 7. Otherwise i = 1 is left_start itself.
        return kind_ == region_kind::leading ? s_.left_start + s_.a - i : s_.left_start + i - 1;
    }
    std::int64_t pos2(std::int64_t j) const {
        return kind_ == region_kind::leading ? s_.right_start + s_.b - j : s_.right_start + j - 1;
    }
    const std::uint8_t* first(std::int64_t i) const { return left_ + pos1(i); }
    const std::uint8_t* second(std::int64_t j) const { return right_ + pos2(j); }
    std::int64_t score(std::int64_t i, std::int64_t j) const { return gp_matrix[*first(i)][*second(j)]; }
    // The gap column of cell (i, j) holds the cell's own letter of the sequence it advances.
    col gap_col(bool on_long, std::int64_t i, std::int64_t j, bool open) const {
        // The column advances the first sequence when it is long and the long one moves, or when
        // it is short and the short one moves.
        const bool on_first = on_long == long_first_;
        if (on_first) return {open ? GAP1_OPEN : GAP1_EXTEND, pos1(i), -1};
        return {open ? GAP2_OPEN : GAP2_EXTEND, -1, pos2(j)};
    }
    std::int64_t& M(std::int64_t i, std::int64_t j) { return M_[i * (s_.b + 1) + j]; }
    std::int64_t& G(std::int64_t i, std::int64_t j) { return G_[i * (s_.b + 1) + j]; }
    std::int64_t at(const std::vector<std::int64_t>& t, std::int64_t i, std::int64_t j) const {
        return t[i * (s_.b + 1) + j];
    }

    const std::uint8_t* left_;
    const std::uint8_t* right_;
    realign_span s_;
    region_kind kind_;
    bool long_first_;
    std::int64_t tmax_ = 0;
    std::vector<std::int64_t> M_, G_;
};

// Score of a column stream: a run pays gopen once, at its one opening column.
std::int64_t path_score(const std::uint8_t* left, const std::uint8_t* right, const std::vector<col>& v) {
    // Positions index the texts only in the pair branch, since a gap column holds -1 on one side.
    std::int64_t s = 0;
    for (const col& c : v) {
        if (c.code == PAIR_AFTER_PAIR || c.code == PAIR_AFTER_GAP) s += gp_matrix[left[c.i]][right[c.j]];
        else if (c.code == GAP1_OPEN || c.code == GAP2_OPEN) s += params.gap_open;
        else s += params.gap_extend;
    }
    return s;
}

// Every letter of both parts once, left to right.
void expect_covers(const std::vector<col>& v, const realign_span& s) {
    // i and j are the next positions expected. The two final checks catch a stream that stops
    // early, which the loop alone would accept.
    std::int64_t i = s.left_start, j = s.right_start;
    for (const col& c : v) {
        if (c.i >= 0) {
            EXPECT_EQ(c.i, i++);
        }
        if (c.j >= 0) {
            EXPECT_EQ(c.j, j++);
        }
    }
    EXPECT_EQ(i, s.left_start + s.a);
    EXPECT_EQ(j, s.right_start + s.b);
}

// For a sequence compared with itself (left and right the same buffer).
bool pairs_a_letter_with_itself(const std::vector<col>& v) {
    return std::any_of(v.begin(), v.end(), [](const col& c) {
        return (c.code == PAIR_AFTER_PAIR || c.code == PAIR_AFTER_GAP) && c.i == c.j;
    });
}

class Realign : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_scoring(3);
    }
    // The globals outlive the test. The matrix is built from params.costs, so params has to be
    // restored first.
    void TearDown() override {
        params = run_params{};
        build_matrix_from_costs();
        delta = 0;
    }
};

TEST_F(Realign, MatchesFullMatrixOnRandomRegions) {
    std::mt19937_64 rng(20240923);
    const seq pool = encode("ACGTACGTACGTacgtNR");
    struct costs { std::int64_t go, ge; std::array<std::int64_t, 4> c; };
    // The last setting charges the same for opening and extending, which makes equal-scoring paths
    // more frequent and exercises the tie rules.
    const costs settings[] = {{-16, -4, {5, -4, -3, -4}}, {-3, -1, {2, -2, -1, -2}}, {-2, -2, {1, -1, -1, -1}}};
    for (int round = 0; round < 600; ++round) {
        const costs& st = settings[round % 3];
        params.gap_open = st.go;
        params.gap_extend = st.ge;
        params.costs = st.c;
        build_matrix_from_costs();
        delta = static_cast<std::int64_t>(rng() % 4);
        const auto kind = static_cast<region_kind>(rng() % 3);
        std::int64_t a = 1 + static_cast<std::int64_t>(rng() % 12), b;
        if (kind == region_kind::between) {
            // One side may be empty here, and any imbalance is allowed because the band of a
            // between region grows with it.
            b = static_cast<std::int64_t>(rng() % 16);
        } else {
            const std::int64_t w = delta + 1;
            // Keeps the lengths within delta + 1 of each other, so that the end cell is inside the
            // band. For a = 5 and delta = 1, b runs from 3 to 7; the lower limit of 1 leaves a
            // letter for the forced first pair.
            b = std::max<std::int64_t>(1, a - w + static_cast<std::int64_t>(rng() % (2 * w + 1)));
        }
        if (rng() % 2) std::swap(a, b);
        seq one(48), two(48);
        for (auto& x : one) x = pool[rng() % pool.size()];
        // About two letters in three are copied with a shift, two[k] = one[k + 2]. The regions
        // start at 8 and 6, so the copied letters face each other on the starting diagonal.
        for (std::size_t k = 0; k < two.size(); ++k) two[k] = rng() % 3 ? one[(k + 2) % one.size()] : pool[rng() % pool.size()];
        // One round in four compares a sequence with itself near its main diagonal.
        const bool self = round % 4 == 3;
        const std::uint8_t* right = self ? one.data() : two.data();
        // The leading region's first column is the X-drop start, never a letter against itself.
        const std::int64_t shift = kind == region_kind::leading ? (rng() % 2 ? 1 : -1)
                                                                : static_cast<std::int64_t>(rng() % 3) - 1;
        realign_span s{8, a, self ? 8 + shift : 6, b};
        SCOPED_TRACE("round " + std::to_string(round) + " a " + std::to_string(a) + " b " + std::to_string(b) +
                     " delta " + std::to_string(delta) + " kind " + std::to_string(static_cast<int>(kind)));
        const full_matrix ref(one.data(), right, s, kind);
        const std::vector<col> got = realigned(one.data(), right, s, kind);
        ASSERT_EQ(describe(got), describe(ref.columns()));
        expect_covers(got, s);
        // The leading kind is left out because its forced first pair can cost more than the best
        // path. A score near NEG means that no real path reaches the end cell, so there is nothing
        // to compare.
        if (kind != region_kind::leading && ref.best_end() > NEG / 2) {
            EXPECT_EQ(path_score(one.data(), right, got), ref.best_end());
        }
        if (self) {
            EXPECT_FALSE(pairs_a_letter_with_itself(got));
        }
    }
}

TEST_F(Realign, PlantedRegions) {
    const seq x = encode("ACGTTGCAACGTAGGATCCA");
    const seq y = encode("ACGTTGCAACGTAGGATCCA");
    const seq z = encode("CCCCCCCCCCCCCCCCCCCC");
    struct planted {
        const char* name;
        const seq* right;
        realign_span span;
        region_kind kind;
        std::vector<col> want;
    };
    // A span reads left start, left length, right start, right length. In the leading case of one
    // against three, the forced pair uses 5 and 2, then right letter 3 extends and letter 4 opens,
    // because the opening is nearest the tuple.
    const planted cases[] = {
        {"empty region", &y, {4, 0, 4, 0}, region_kind::between, {}},
        {"five second letters", &y, {4, 0, 2, 5}, region_kind::between,
         {{GAP2_OPEN, -1, 2}, {GAP2_EXTEND, -1, 3}, {GAP2_EXTEND, -1, 4}, {GAP2_EXTEND, -1, 5}, {GAP2_EXTEND, -1, 6}}},
        {"two first letters", &y, {4, 2, 2, 0}, region_kind::between, {{GAP1_OPEN, 4, -1}, {GAP1_EXTEND, 5, -1}}},
        {"equal letters pair up", &y, {3, 5, 3, 5}, region_kind::between,
         {{1, 3, 3}, {1, 4, 4}, {1, 5, 5}, {1, 6, 6}, {1, 7, 7}}},
        {"trailing equal letters", &y, {10, 4, 10, 4}, region_kind::trailing, {{1, 10, 10}, {1, 11, 11}, {1, 12, 12}, {1, 13, 13}}},
        // The X-drop start is a pair; the two letters nearest the first tuple face gaps.
        {"leading one against three", &z, {5, 1, 2, 3}, region_kind::leading,
         {{1, 5, 2}, {GAP2_EXTEND, -1, 3}, {GAP2_OPEN, -1, 4}}},
        {"leading equal letters", &y, {2, 3, 2, 3}, region_kind::leading, {{1, 2, 2}, {1, 3, 3}, {1, 4, 4}}},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(realigned(x.data(), c.right->data(), c.span, c.kind)), describe(c.want));
    }
}

TEST_F(Realign, GapRunSwitchingSequenceOpensOnce) {
    params.costs = {5, -30, -30, -30};
    build_matrix_from_costs();
    const seq x = encode("AAAA"), y = encode("CCCC");
    // One first letter and one second letter, both facing gaps: gopen + gext beats the pair.
    const std::vector<col> got = realigned(x.data(), y.data(), {1, 1, 2, 1}, region_kind::between);
    // With equal lengths the first sequence counts as long, so the backward walk takes its letter
    // first, as an extension. The second letter is then left at the origin and becomes the
    // opening, which comes first after the reversal.
    EXPECT_EQ(describe(got), describe({{GAP2_OPEN, -1, 2}, {GAP1_EXTEND, 1, -1}}));
    EXPECT_EQ(path_score(x.data(), y.data(), got), params.gap_open + params.gap_extend);
}

TEST_F(Realign, TieAtTheEndCellStartsAsPair) {
    // A/C scores gopen + gext, exactly what the two-gap path costs.
    params.costs = {5, params.gap_open + params.gap_extend, -3, -4};
    build_matrix_from_costs();
    const seq x = encode("A"), y = encode("C");
    // Both layers hold gopen + gext at the end cell, and the pair must win.
    EXPECT_EQ(describe(realigned(x.data(), y.data(), {0, 1, 0, 1}, region_kind::between)),
              describe({{PAIR_AFTER_PAIR, 0, 0}}));
}

TEST_F(Realign, SelfComparisonNeverPairsALetterWithItself) {
    const seq s = encode("ACACACACACACACACACACACACAC");
    // The spans start one letter apart in a repeat of period two, so the starting diagonal pairs
    // only A with C. The diagonal one step away would match everywhere but pairs letters with
    // themselves, so the path has to use gaps to reach matches elsewhere.
    const std::vector<col> got = realigned(s.data(), s.data(), {4, 10, 5, 10}, region_kind::between);
    expect_covers(got, {4, 10, 5, 10});
    EXPECT_FALSE(pairs_a_letter_with_itself(got));
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const col& c) { return c.code == GAP1_OPEN || c.code == GAP2_OPEN; }));
}

TEST_F(Realign, NegativeLengthIsSkipped) {
    const seq s = encode("ACGTACGT");
    // The three letters of the other side are not reported as a gap run either.
    EXPECT_TRUE(realigned(s.data(), s.data() + 1, {4, -1, 2, 3}, region_kind::between).empty());
}

using chain = test_support::hand_chain;

TEST_F(Realign, WalkVisitsRegionsAndTuplesInOrder) {
    const seq x = encode("ACGTTGCAACGTAGGATCCAGGTCAAGT");
    const seq y = x;
    recorder r;
    // Leading 2/2, tuple, nothing, tuple, two first letters, tuple, trailing 0/2 (skipped).
    chain c(0, 0, 16, 16);
    c.add(2, 2, 3).add(5, 5, 2).add(9, 7, 4);
    c.ma.right_end = 11;
    walk_MA(x.data(), y.data(), 0, c.ma, test_texts, r);
    // The second tuple starts right where the first ends, so no column separates them. Before the
    // third, the left side goes from 6 to 9 and the right from 6 to 7, which leaves first letters
    // 7 and 8 facing a gap.
    const std::vector<col> want = {{1, 0, 0}, {1, 1, 1}, {tuple_pair, 2, 2}, {tuple_pair, 3, 3}, {tuple_pair, 4, 4},
                                   {tuple_pair, 5, 5}, {tuple_pair, 6, 6}, {GAP1_OPEN, 7, -1}, {GAP1_EXTEND, 8, -1},
                                   {tuple_pair, 9, 7}, {tuple_pair, 10, 8}, {tuple_pair, 11, 9}, {tuple_pair, 12, 10}};
    EXPECT_EQ(describe(r.cols), describe(want));
}

TEST_F(Realign, WalkSkipsLeadingWithOneEmptySideAndAddsOffset) {
    const seq x = encode("ACGTTGCAACGTAGGATCCAGGTCAAGT");
    const seq y = encode("GG" "ACGTTGCAACGTAGGATCCAGGTCAAGT");   // y[k + 2] = x[k]
    recorder r;
    // The offset moves the tuple's left side to 1..3; leading lengths 0 and 3: skipped;
    // trailing 2 and 2: traced.
    chain c(1, 0, 6, 8);
    c.add(0, 3, 3);
    walk_MA(x.data(), y.data(), 1, c.ma, test_texts, r);
    // Right letters 0 to 2 get no column at all. An empty side makes a gap run only in a between
    // region.
    const std::vector<col> want = {{tuple_pair, 1, 3}, {tuple_pair, 2, 4}, {tuple_pair, 3, 5}, {1, 4, 6}, {1, 5, 7}};
    EXPECT_EQ(describe(r.cols), describe(want));
}

}  // namespace
}  // namespace zelk
