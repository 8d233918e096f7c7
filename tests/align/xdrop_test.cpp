#include "align/xdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/params.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

using test_support::seq;


std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

// Plain full-matrix programme over the same cells (i left, j right letters from the origins),
// with the band as a filter on t = long count - short count, and the self rule by address.
struct region {
    const std::uint8_t* left;
    std::int64_t lo, llim;
    const std::uint8_t* right;
    std::int64_t ro, rlim;
    int step;   // +1 forwards, -1 backwards
};

struct full_dp {
    std::int64_t rows, cols;
    std::vector<std::int64_t> M, G;
    bool long_is_left;
    std::int64_t at(const std::vector<std::int64_t>& t, std::int64_t i, std::int64_t j) const {
        return t[i * cols + j];
    }
};

const std::uint8_t* letter(const std::uint8_t* s, std::int64_t origin, std::int64_t k, int step) {
    return step > 0 ? s + origin + k - 1 : s + origin - k;
}

full_dp reference(const region& g, std::int64_t tmax) {
    full_dp d{g.llim + 1, g.rlim + 1, {}, {}, !(g.rlim > g.llim)};
    d.M.assign(d.rows * d.cols, NEG);
    d.G.assign(d.rows * d.cols, NEG);
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    for (std::int64_t i = 0; i <= g.llim; ++i) {
        for (std::int64_t j = 0; j <= g.rlim; ++j) {
            const std::int64_t t = d.long_is_left ? i - j : j - i;
            if (t < -(delta + 1) || t > tmax) continue;
            std::int64_t& m = d.M[i * d.cols + j];
            std::int64_t& gg = d.G[i * d.cols + j];
            if (i == 0 && j == 0) { m = 0; continue; }
            if (i > 0 && j > 0) {
                const std::uint8_t* x = letter(g.left, g.lo, i, g.step);
                const std::uint8_t* y = letter(g.right, g.ro, j, g.step);
                const std::int64_t s = x == y ? NEG : gp_matrix[*x][*y];
                m = s + std::max(d.at(d.M, i - 1, j - 1), d.at(d.G, i - 1, j - 1));
            }
            std::int64_t best = NEG;
            if (i > 0) best = std::max({best, d.at(d.M, i - 1, j) + go, d.at(d.G, i - 1, j) + ge});
            if (j > 0) best = std::max({best, d.at(d.M, i, j - 1) + go, d.at(d.G, i, j - 1) + ge});
            gg = best;
        }
    }
    return d;
}

struct extension_result {
    std::int64_t best, i, j;   // i, j: letters used; 0, 0 when nothing beat 0
};

// First strict maximum above 0 in row order (row = min(i, j)), then t order.
extension_result reference_extension(const region& g, std::int64_t tmax) {
    const full_dp d = reference(g, tmax);
    const std::int64_t Ls = std::min(g.llim, g.rlim), Ll = std::max(g.llim, g.rlim);
    extension_result out{0, 0, 0};
    for (std::int64_t r = 1; r <= Ls; ++r) {
        for (std::int64_t t = -(Ls - r); t <= Ll - r; ++t) {
            const std::int64_t kl = t >= 0 ? r + t : r, ks = t >= 0 ? r : r - t;
            const std::int64_t i = d.long_is_left ? kl : ks, j = d.long_is_left ? ks : kl;
            if (d.at(d.M, i, j) > out.best) out = {d.at(d.M, i, j), i, j};
        }
    }
    return out;
}

std::int64_t reference_global(const region& g) {
    const full_dp d = reference(g, std::max(g.llim, g.rlim) - std::min(g.llim, g.rlim) + delta + 1);
    return std::max(d.at(d.M, g.llim, g.rlim), d.at(d.G, g.llim, g.rlim));
}

constexpr std::int64_t huge_drop = 1000000;   // no band edge ever falls below it

class Xdrop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = test_support::shared_band();
    }
    void SetUp() override {
        test_support::reset_scoring(3);
        gv_xdrop_fast = true;
    }
    void TearDown() override {
        delta = 0;
        gv_xdrop_fast = true;
    }

    extension_result extend(const region& g, std::int64_t X) {
        std::int64_t best = 0, l = g.lo, r = g.ro;
        if (g.step > 0) {
            xdrop_extend_right(g.left, g.lo, g.llim, g.right, g.ro, g.rlim, X, best, l, r, work, run_scoring());
            return {best, l - g.lo, r - g.ro};
        }
        xdrop_extend_left(g.left, g.lo, g.llim, g.right, g.ro, g.rlim, X, best, l, r, work, run_scoring());
        return {best, g.lo - l, g.ro - r};
    }

    static inline band_buffer work{};
};

// A sequence and a mutated copy (substitutions, insertions, deletions), so that the best
// paths cross diagonals.
struct pair_maker {
    std::mt19937_64 rng{20240611};
    std::uint8_t letter() {
        static const seq pool = encode("ACGTACGTACGTacgtNR");
        return pool[rng() % pool.size()];
    }
    seq random(std::int64_t n) {
        seq s(static_cast<std::size_t>(n));
        for (auto& c : s) c = letter();
        return s;
    }
    seq mutate(const seq& s, std::int64_t n) {
        seq out;
        for (std::size_t k = 0; static_cast<std::int64_t>(out.size()) < n; ++k) {
            const std::uint64_t roll = rng() % 20;
            const std::uint8_t c = k < s.size() ? s[k] : letter();
            if (roll == 0) continue;                               // deletion
            if (roll == 1) out.push_back(letter());                // insertion
            out.push_back(roll == 2 ? letter() : c);               // substitution or copy
        }
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n)); }
    std::int64_t between(std::int64_t lo, std::int64_t hi) { return lo + below(hi - lo + 1); }
    // A, C, G and T alone take the int8 tables and the ACGT lanes of the vector kernels.
    std::uint8_t acgt_letter() {
        static const seq acgt = encode("ACGT");
        return acgt[static_cast<std::size_t>(below(4))];
    }
    seq letters(std::int64_t n, bool plain) {
        seq s = random(n);
        if (plain)
            for (auto& x : s) x = acgt_letter();
        return s;
    }
    void to_plain(seq& s) {
        for (auto& x : s)
            if (x > 3) x = acgt_letter();
    }
};

// A region over fresh arrays holding exactly the letters the limits allow on the reading
// side, so a read past a limit is a heap overflow under AddressSanitizer.
struct owned_region {
    seq left, right;
    region g;
};

owned_region make_region(pair_maker& pm, std::int64_t llim, std::int64_t rlim, int step) {
    const seq base = pm.random(std::max(llim, rlim) + 3);
    seq a(base.begin(), base.begin() + llim);
    seq b = pm.mutate(base, rlim);
    const std::int64_t margin = pm.below(4);
    seq other = pm.random(margin);
    owned_region o;
    if (step > 0) {
        o.left = other;
        o.left.insert(o.left.end(), a.begin(), a.end());
        o.right = b;
        o.g = {nullptr, margin, llim, nullptr, 0, rlim, step};
    } else {
        std::reverse(a.begin(), a.end());
        std::reverse(b.begin(), b.end());
        o.left = a;
        o.right = b;
        o.right.insert(o.right.end(), other.begin(), other.end());
        o.g = {nullptr, llim, llim, nullptr, rlim, rlim, step};
    }
    o.g.left = o.left.data();
    o.g.right = o.right.data();
    return o;
}

struct gap_costs {
    std::int64_t open, extend;
};
constexpr gap_costs gap_table[] = {{-16, -4}, {-5, -2}, {-3, 0}, {0, -3}, {-10, -1}};
constexpr std::int64_t delta_table[] = {0, 1, 2, 3, 5, 8};

TEST_F(Xdrop, BandedRoutinesMatchFullMatrixReference) {
    pair_maker pm;
    for (int n = 0; n < 400; ++n) {
        const gap_costs gc = gap_table[pm.below(std::size(gap_table))];
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        delta = delta_table[pm.below(std::size(delta_table))];
        const std::int64_t llim = pm.below(30), rlim = pm.below(30);
        const int step = pm.below(2) == 0 ? 1 : -1;
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << llim
                                        << "," << rlim << " step " << step << " gaps " << gc.open
                                        << "," << gc.extend);
        owned_region o = make_region(pm, llim, rlim, step);

        const extension_result want = reference_extension(o.g, delta + 1);
        const extension_result got = extend(o.g, huge_drop);
        EXPECT_EQ(got.best, want.best);
        EXPECT_EQ(got.i, want.i);
        EXPECT_EQ(got.j, want.j);
        // A band wide enough for every cell gives the unbanded optimum.
        if (delta + 1 >= std::max(llim, rlim)) {
            EXPECT_EQ(got.best, reference_extension(o.g, 1000).best);
        }

        if (step > 0) {
            const std::int64_t score = connect_tuples(o.g.left, o.g.lo, llim, o.g.right, o.g.ro, rlim,
                                                      huge_drop, work, run_scoring());
            EXPECT_EQ(score, reference_global(o.g));
            if (delta + 1 >= std::min(llim, rlim)) {
                const full_dp full = reference(o.g, 1000);
                EXPECT_EQ(score, std::max(full.at(full.M, llim, rlim), full.at(full.G, llim, rlim)));
            }
        }
    }
}

// One array compared with itself; the repeats of a short unit give the off-diagonal paths
// something to find. When the identity diagonal is the band's middle column the programme
// must match the reference exactly. Elsewhere the identity column is dropped, G values
// included, once it becomes the outermost column that the limits leave (its M is unreachable
// in every row), so the programme may only lose paths: it never beats the reference.
TEST_F(Xdrop, SelfComparisonMatchesReference) {
    pair_maker pm;
    for (int n = 0; n < 300; ++n) {
        delta = delta_table[pm.below(std::size(delta_table))];
        const std::int64_t llim = 1 + pm.below(25), rlim = 1 + pm.below(25);
        const int step = pm.below(2) == 0 ? 1 : -1;
        const std::int64_t shift = n % 2 == 0 || delta == 0 ? 0 : pm.below(2 * delta + 1) - delta;
        const seq unit = pm.random(1 + pm.below(5));
        seq s;
        const std::int64_t size = std::max(llim, rlim) + std::abs(shift) + 2;
        while (static_cast<std::int64_t>(s.size()) < size)
            s.push_back(pm.below(8) == 0 ? pm.letter() : unit[s.size() % unit.size()]);
        region g{s.data(), 0, llim, s.data(), 0, rlim, step};
        if (step > 0) {
            g.lo = shift > 0 ? shift : 0;
            g.ro = shift < 0 ? -shift : 0;
        } else {
            g.lo = size - (shift > 0 ? shift : 0);
            g.ro = size - (shift < 0 ? -shift : 0);
        }
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << llim
                                        << "," << rlim << " step " << step << " shift " << shift);
        const extension_result want = reference_extension(g, delta + 1);
        const extension_result got = extend(g, huge_drop);
        const std::int64_t bridge =
            step > 0 ? connect_tuples(g.left, g.lo, llim, g.right, g.ro, rlim, huge_drop, work, run_scoring()) : 0;
        const std::int64_t bridge_want = step > 0 ? reference_global(g) : 0;
        if (shift == 0) {
            EXPECT_EQ(got.best, want.best);
            EXPECT_EQ(got.i, want.i);
            EXPECT_EQ(got.j, want.j);
            EXPECT_EQ(bridge, bridge_want);
        } else {
            EXPECT_LE(got.best, want.best);
            EXPECT_TRUE(bridge == -huge_drop || bridge <= bridge_want) << bridge;
        }
    }
}

TEST_F(Xdrop, BackwardMirrorsForwardOnReversedCopies) {
    pair_maker pm;
    for (int n = 0; n < 200; ++n) {
        delta = delta_table[pm.below(std::size(delta_table))];
        const std::int64_t X = pm.below(2) == 0 ? 25 : pm.below(40);   // trimming included
        const std::int64_t llim = pm.below(40), rlim = pm.below(40);
        owned_region fwd = make_region(pm, llim, rlim, 1);
        seq left_rev(fwd.left.rbegin(), fwd.left.rend()), right_rev(fwd.right.rbegin(), fwd.right.rend());
        const region back{left_rev.data(), static_cast<std::int64_t>(left_rev.size()) - fwd.g.lo, llim,
                          right_rev.data(), static_cast<std::int64_t>(right_rev.size()) - fwd.g.ro, rlim, -1};
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " X " << X);
        const extension_result f = extend(fwd.g, X), b = extend(back, X);
        EXPECT_EQ(b.best, f.best);
        EXPECT_EQ(b.i, f.i);
        EXPECT_EQ(b.j, f.j);
    }
}

struct extension_case {
    const char* name;
    std::string_view left, right;   // origin at the start (forwards)
    bool same_memory;               // right is the left array itself
    std::int64_t delta, left_limit, right_limit, X;
    std::int64_t best, i, j;        // letters used by the best end (0, 0: the origin)
};
constexpr extension_case extension_cases[] = {
    {"identical, best on the diagonal column", "ACGTTGCAAGCTTACGATCGGCATTAGC", "ACGTTGCAAGCTTACGATCGGCATTAGC",
     false, 3, 20, 20, 25, 100, 20, 20},
    {"first pair -4 and nothing better", "AAAAAAAA", "CCCCCCCC", false, 3, 8, 8, 25, 0, 0, 0},
    {"one mismatching pair", "A", "C", false, 3, 1, 1, 25, 0, 0, 0},
    // X = 0: every off-diagonal cell of row 1 is below 0 in both rows, so both edges close on
    // the diagonal column and the programme stops after its first pair.
    {"X 0 closes the band at row 1", "ACGTTGCAAGCTTACGATCGGCATTAGC", "ACGTTGCAAGCTTACGATCGGCATTAGC",
     false, 3, 20, 20, 0, 5, 1, 1},
    // After the left insertion the diagonal and the columns below it die; the column one
    // letter above carries the alignment to both limits: 50 - 16 + 24 * 5.
    {"one edge closed, the other goes on", "ACGTTGCAAGCGTCGTCGTCGTCGTCGTCGTCGTC",
     "ACGTTGCAAGGTCGTCGTCGTCGTCGTCGTCGTC", false, 1, 35, 34, 25, 154, 35, 34},
    // Two right letters facing gaps, then two mismatches: the outermost column is at -28 < -25
    // in one row only (-24 the row before), so it stays and the run of matches follows.
    {"an edge below -X in one row only stays", "TTACGTTGCAAGCTTAC", "GGAAACGTTGCAAGCTTAC", false, 1, 17, 19,
     25, 47, 17, 19},
    {"the same at the lowest column", "GGAAACGTTGCAAGCTTAC", "TTACGTTGCAAGCTTACCCCC", false, 1, 19, 21, 25, 47,
     19, 17},
    // The diagonal pairs each letter with itself: one gap column, then 19 pairs one letter off.
    {"self: the identity diagonal is never used", "AAAAAAAAAAAAAAAAAAAAAAAA", "", true, 3, 20, 20, 25, 79, 19,
     20},
    {"same letters in other memory", "AAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAA", false, 3, 20, 20,
     25, 100, 20, 20},
    {"delta 0 still follows the diagonal", "ACGTACGTAC", "ACGTACGTAC", false, 0, 10, 10, 25, 50, 10, 10},
};

TEST_F(Xdrop, ExtensionCases) {
    for (const auto& c : extension_cases) {
        SCOPED_TRACE(c.name);
        delta = c.delta;
        const seq left = encode(c.left);
        const seq right = c.same_memory ? seq{} : encode(c.right);
        const std::uint8_t* r = c.same_memory ? left.data() : right.data();
        const extension_result f = extend({left.data(), 0, c.left_limit, r, 0, c.right_limit, 1}, c.X);
        EXPECT_EQ(f.best, c.best);
        EXPECT_EQ(f.i, c.i);
        EXPECT_EQ(f.j, c.j);

        const seq left_rev = encode(reversed(c.left));
        const seq right_rev = c.same_memory ? seq{} : encode(reversed(c.right));
        const std::uint8_t* rr = c.same_memory ? left_rev.data() : right_rev.data();
        const std::int64_t lo = static_cast<std::int64_t>(c.left.size());
        const std::int64_t ro = c.same_memory ? lo : static_cast<std::int64_t>(c.right.size());
        const extension_result b = extend({left_rev.data(), lo, c.left_limit, rr, ro, c.right_limit, -1}, c.X);
        EXPECT_EQ(b.best, c.best);
        EXPECT_EQ(b.i, c.i);
        EXPECT_EQ(b.j, c.j);
    }
}

TEST_F(Xdrop, ExtensionKeepsTheCallersBetterScore) {
    const seq s = encode("ACGTACGTAC");
    const seq t = encode("ACGTACGTAC");
    std::int64_t best = 50, l = 3, r = 4;
    xdrop_extend_right(s.data(), 0, 10, t.data(), 0, 10, 25, best, l, r, work, run_scoring());
    EXPECT_EQ(best, 50);   // 50 is reached only at (10, 10): equal, not better
    EXPECT_EQ(l, 3);
    EXPECT_EQ(r, 4);
}

struct connect_case {
    const char* name;
    std::string_view left, right;
    std::int64_t delta, D, other_cost;   // other_cost: the matrix cost of non-scoring letters
    std::int64_t score;
};
constexpr connect_case connect_cases[] = {
    {"a = 0: one gap run on the right", "", "ACG", 3, 50, -4, -24},
    {"b = 0: one gap run on the left", "ACG", "", 3, 50, -4, -24},
    {"a = b = 0", "", "", 3, 50, -4, 0},
    {"identical stretches of 10", "ACGTTGCAAG", "ACGTTGCAAG", 3, 50, -4, 50},
    {"a = b = 1, one pair", "A", "A", 3, 5, -4, 5},
    // N against N costs -100: the left N facing a gap, then the right N facing a gap, is one
    // run (gopen + gext), and a = b = 1 returns its cell even below -D.
    {"gap run switching sequence", "N", "N", 3, 5, -100, -20},
    {"switching run inside a longer gap", "ANA", "ANA", 3, 1000, -100, -10},
    {"band dies on mismatches", "AAAAAAAAAAAAAAAAAAAA", "CCCCCCCCCCCCCCCCCCCC", 3, 10, -4, -10},
    // The end cell's column is trimmed at row 1 (N pairs cost -100) while the diagonal column
    // lives on: the end cell holds NEG, not -D.
    {"end column dropped", "AAA", "AAANNN", 0, 40, -100, NEG},
};

TEST_F(Xdrop, ConnectTuplesCases) {
    for (const auto& c : connect_cases) {
        SCOPED_TRACE(c.name);
        delta = c.delta;
        params.costs[3] = c.other_cost;
        build_matrix_from_costs();
        const seq left = encode(c.left), right = encode(c.right);
        EXPECT_EQ(connect_tuples(left.data(), 0, static_cast<std::int64_t>(left.size()), right.data(), 0,
                                 static_cast<std::int64_t>(right.size()), c.D, work, run_scoring()),
                  c.score);
    }
}

// The bridge by its rules over the full (i, j) matrix, in cell coordinates rather than band
// columns: the live range of t trims from the outermost existing cell of a row, a trimmed t is
// NEG in that row and the one before, and only trimming down to t = 0 alone gives -D.
struct bridge_reference {
    std::int64_t score;
    std::int64_t end_trimmed_at;   // row whose trim took the end cell's t, or -1
    bool died;
};

bridge_reference reference_bridge(const region& g, std::int64_t D) {
    const std::int64_t a = g.llim, b = g.rlim, go = params.gap_open, ge = params.gap_extend;
    if (a == 0 && b == 0) return {0, -1, false};
    if (a == 0 || b == 0) return {go + (a + b - 1) * ge, -1, false};
    const bool long_is_left = !(b > a);
    const std::int64_t Ll = std::max(a, b), Ls = std::min(a, b);
    const std::int64_t tmin = -(delta + 1), tmax = Ll - Ls + delta + 1;
    std::vector<std::int64_t> M((a + 1) * (b + 1), NEG), G((a + 1) * (b + 1), NEG);
    struct cell { std::int64_t i, j; };
    auto at = [&](std::int64_t r, std::int64_t t) {
        const std::int64_t kl = t >= 0 ? r + t : r, ks = t >= 0 ? r : r - t;
        return long_is_left ? cell{kl, ks} : cell{ks, kl};
    };
    auto exists = [&](cell c) {
        const std::int64_t t = long_is_left ? c.i - c.j : c.j - c.i;
        return c.i >= 0 && c.j >= 0 && c.i <= a && c.j <= b && t >= tmin && t <= tmax;
    };
    auto idx = [&](cell c) { return c.i * (b + 1) + c.j; };
    auto kill = [&](std::int64_t r, std::int64_t t) {
        for (const cell c : {at(r, t), at(r - 1, t)}) M[idx(c)] = G[idx(c)] = NEG;
    };
    for (std::int64_t t = tmin; t <= tmax; ++t)
        if (t != 0 && exists(at(0, t))) G[idx(at(0, t))] = go + (std::abs(t) - 1) * ge;
    M[0] = 0;
    const std::int64_t T = -D, t_end = Ll - Ls;
    std::int64_t lo = tmin, hi = tmax, end_trimmed_at = -1;
    for (std::int64_t r = 1; r <= Ls; ++r) {
        for (std::int64_t t = lo; t <= hi; ++t) {
            const cell c = at(r, t);
            if (!exists(c)) continue;
            const std::uint8_t* x = letter(g.left, g.lo, c.i, 1);
            const std::uint8_t* y = letter(g.right, g.ro, c.j, 1);
            const std::int64_t s = x == y ? NEG : gp_matrix[*x][*y];
            M[idx(c)] = s + std::max(M[idx({c.i - 1, c.j - 1})], G[idx({c.i - 1, c.j - 1})]);
        }
        auto low = [&](std::int64_t t) { return M[idx(at(r, t))] < T && M[idx(at(r - 1, t))] < T; };
        std::int64_t t = lo;
        while (!exists(at(r, t))) ++t;
        if (t < 0 && low(t)) {
            do kill(r, t++); while (t < 0 && low(t));
            lo = t;
        }
        t = hi;
        while (!exists(at(r, t))) --t;
        if (t > 0 && low(t)) {
            do {
                if (t == t_end) end_trimmed_at = r;
                kill(r, t--);
            } while (t > 0 && low(t));
            hi = t;
        }
        if (lo == 0 && hi == 0) return {-D, end_trimmed_at, true};
        // Outwards from t = 0, so that the predecessor in the same row is done.
        for (std::int64_t k = 0; k <= hi - lo; ++k) {
            const std::int64_t t = k <= hi ? k : hi - k;
            const cell c = at(r, t);
            if (!exists(c)) continue;
            std::int64_t best = NEG;
            for (const cell p : {cell{c.i - 1, c.j}, cell{c.i, c.j - 1}})
                if (exists(p)) best = std::max({best, M[idx(p)] + go, G[idx(p)] + ge});
            G[idx(c)] = best;
        }
    }
    return {std::max(M[idx({a, b})], G[idx({a, b})]), end_trimmed_at, false};
}

// Small drops trim the band often: the end cell's column goes before the last row, or the
// band dies, or neither. The vector band and the plain code both follow the rules exactly.
TEST_F(Xdrop, ConnectTuplesTrimmingMatchesReference) {
    pair_maker pm;
    int end_trimmed_early = 0, died = 0, whole = 0;
    for (int n = 0; n < 3000; ++n) {
        const gap_costs gc = gap_table[pm.below(std::size(gap_table))];
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        delta = delta_table[pm.below(std::size(delta_table))];
        const std::int64_t llim = pm.below(30), rlim = n % 3 == 0 ? pm.below(8) : pm.below(30);
        const std::int64_t D = pm.below(40);
        owned_region o = n % 2 == 0 ? make_region(pm, llim, rlim, 1) : make_region(pm, rlim, llim, 1);
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << o.g.llim << ","
                                        << o.g.rlim << " D " << D << " gaps " << gc.open << "," << gc.extend);
        const bridge_reference want = reference_bridge(o.g, D);
        for (const bool fast : {false, true}) {
            gv_xdrop_fast = fast;
            EXPECT_EQ(connect_tuples(o.g.left, o.g.lo, o.g.llim, o.g.right, o.g.ro, o.g.rlim, D, work, run_scoring()),
                      want.score)
                << (fast ? "vector" : "plain");
        }
        if (want.died) ++died;
        else if (want.end_trimmed_at >= 0 && want.end_trimmed_at < std::min(o.g.llim, o.g.rlim)) ++end_trimmed_early;
        else ++whole;
    }
    EXPECT_GT(end_trimmed_early, 100);
    EXPECT_GT(died, 100);
    EXPECT_GT(whole, 100);
}

// Bridges shaped like the chain walk's (delta about 6, gaps up to ~150 letters, lengths within
// a few letters), which take 16-bit lanes, against the plain code: related and unrelated
// letters, drops from trimming at once to never (and thresholds above 0), gap costs of both
// signs, and matrices whose largest cell puts the lengths on either side of the 16-bit bound.
// Then every pair and gap letter at -127 with no drop, where scores far below -2^10 must not
// trim and scores below -2^15 must leave the 16-bit lanes alone.
TEST_F(Xdrop, ShortLaneBridgesMatchPlainCode) {
    if (!xdrop_vector_available()) GTEST_SKIP() << "no vector kernels here";
    pair_maker pm;
    constexpr gap_costs gaps[] = {{-16, -4}, {-5, -2}, {0, 0}, {-3, 0}, {2, 1}, {-60, -60}, {40, -30}};
    constexpr std::int64_t drops[] = {-40, 0, 3, 25, 41, 90, 400, huge_drop};
    auto both = [&](const seq& left, const seq& right, std::int64_t D) {
        const auto a = static_cast<std::int64_t>(left.size()), b = static_cast<std::int64_t>(right.size());
        gv_xdrop_fast = false;
        const std::int64_t plain = connect_tuples(left.data(), 0, a, right.data(), 0, b, D, work, run_scoring());
        gv_xdrop_fast = true;
        const std::int64_t before = xdrop_vector_runs.bridge16;
        EXPECT_EQ(connect_tuples(left.data(), 0, a, right.data(), 0, b, D, work, run_scoring()), plain);
        return xdrop_vector_runs.bridge16 - before;
    };
    std::int64_t short_lanes = 0, near_bound = 0;
    constexpr int cases = 6000;
    for (int n = 0; n < cases; ++n) {
        test_support::reset_scoring(n % 5 == 0 ? pm.below(12) : 6);
        const gap_costs gc = n % 2 == 0 ? gaps[0] : gaps[pm.below(std::size(gaps))];
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        const std::int64_t a = 1 + pm.below(n % 4 == 0 ? 220 : 140);
        const std::int64_t b = std::max<std::int64_t>(1, a + pm.between(-12, 12) * (n % 9 == 0 ? 3 : 1));
        const bool big_cells = pm.below(3) == 0;
        if (big_cells) {
            // Just under or just over the bound on (a + b + 72) P.
            const std::int64_t P = (std::int64_t{1} << 14) / (a + b + 72) + static_cast<std::int64_t>(pm.below(2));
            const std::int64_t top = std::min<std::int64_t>(P, 127);
            for (std::int64_t x = 0; x < 32; ++x)
                for (std::int64_t y = 0; y < 32; ++y) gp_matrix[x][y] = x == y ? top : pm.between(-top, top / 2);
            gp_matrix[0][1] = -top;
        }
        const bool related = pm.below(3) != 0;
        const bool plain_letters = n % 5 != 1;
        const seq left = pm.letters(a, plain_letters);
        seq right = related ? pm.mutate(left, b) : pm.letters(b, plain_letters);
        if (plain_letters) pm.to_plain(right);
        const std::int64_t D = drops[pm.below(std::size(drops))];
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << a << "," << b << " D "
                                        << D << " gaps " << gc.open << "," << gc.extend << " cell " << gp_matrix[0][0]);
        const std::int64_t took = both(left, right, D);
        short_lanes += took;
        if (big_cells) near_bound += took;
    }
    // Most cases take the 16-bit lanes; the rest (wide bands, large cells) the other kernels.
    EXPECT_GT(short_lanes, cases / 2);
    EXPECT_LT(short_lanes, cases);
    EXPECT_GT(near_bound, 300);

    test_support::reset_scoring(6);
    params.gap_open = params.gap_extend = -127;
    for (std::int64_t x = 0; x < 32; ++x)
        for (std::int64_t y = 0; y < 32; ++y) gp_matrix[x][y] = -127;
    // 28 + 29 letters fit the 16-bit lanes (scores near -3700); the longer ones reach -38000.
    for (const std::int64_t a : {5, 28, 29, 150, 300}) {
        SCOPED_TRACE(testing::Message() << "all -127, limits " << a << "," << a + 1);
        const seq left = pm.random(a), right = pm.random(a + 1);
        EXPECT_EQ(both(left, right, huge_drop), a <= 28 ? 1 : 0);
    }
    // Length differences that fill all four vectors a row, so that the top lanes carry the
    // largest per-lane offsets (about 30 gext), with and without trimming.
    for (const auto& [a, b] : {std::pair<std::int64_t, std::int64_t>{6, 30}, {8, 30}, {12, 36}, {30, 8}})
        for (const std::int64_t D : {std::int64_t{300}, huge_drop}) {
            SCOPED_TRACE(testing::Message() << "all -127, limits " << a << "," << b << " D " << D);
            const seq left = pm.random(a), right = pm.random(b);
            EXPECT_EQ(both(left, right, D), 1);
        }
}

// Where only a score above a floor matters: the exact score when it is above, else one no
// higher, and the same number from the plain code and the vector kernels (where they run). Small drops trim the
// end column early; floors around the score, at -D and at NEG decide whether the bridge may
// stop there (it gives NEG then, where the whole run may end in -D).
TEST_F(Xdrop, BridgeAboveAFloor) {
    const xdrop_vector_counts start = xdrop_vector_runs;
    pair_maker pm;
    int stopped = 0, above = 0, end_gone_early = 0;
    for (int n = 0; n < 4000; ++n) {
        // Large cells keep a fifth of the bridges out of the 16-bit lanes.
        const bool big_cells = n % 5 == 4;
        test_support::reset_scoring(6);
        if (big_cells)
            for (std::int64_t x = 0; x < 32; ++x)
                for (std::int64_t y = 0; y < 32; ++y) gp_matrix[x][y] = x == y ? 127 : pm.between(-127, 60);
        const gap_costs gc = gap_table[pm.below(std::size(gap_table))];
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        delta = n % 2 == 0 ? 6 : delta_table[pm.below(std::size(delta_table))];
        const std::int64_t a = 1 + pm.below(60), b = std::max<std::int64_t>(1, a + pm.between(-9, 9));
        const std::int64_t D = big_cells ? pm.below(300) : pm.below(50);
        owned_region o = make_region(pm, a, b, 1);
        const bridge_reference want = reference_bridge(o.g, D);
        const std::int64_t floors[] = {want.score - 1, want.score, want.score + pm.between(1, 30), -D, NEG,
                                       NEG - 1, -D - 1};
        for (const std::int64_t floor : floors) {
            SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << a << "," << b
                                            << " D " << D << " gaps " << gc.open << "," << gc.extend << " floor "
                                            << floor << " exact " << want.score);
            std::int64_t got[2];
            for (const bool fast : {false, true}) {
                gv_xdrop_fast = fast;
                got[fast] = connect_tuples_above(o.g.left, o.g.lo, a, o.g.right, o.g.ro, b, D, floor, work,
                                                 run_scoring());
            }
            EXPECT_EQ(got[1], got[0]);
            if (want.score > floor) {
                EXPECT_EQ(got[0], want.score);
                ++above;
            } else {
                EXPECT_LE(got[0], floor);
            }
            if (got[0] != want.score) ++stopped;
            if (want.end_trimmed_at >= 0 && want.end_trimmed_at < std::min(a, b) && floor >= std::max(NEG, -D))
                ++end_gone_early;
        }
    }
    // Bridges whose band dies after their end column went give NEG for -D.
    EXPECT_GT(end_gone_early, 1000);
    EXPECT_GT(stopped, 30);
    EXPECT_GT(above, 2000);
    if (xdrop_vector_available()) {
        EXPECT_GT(xdrop_vector_runs.band - start.band - (xdrop_vector_runs.bridge16 - start.bridge16), 2000)
            << "bridges in 32-bit lanes";
    }
}

// The vector kernels take the A, C, G, T scores from the scoring record: one built by hand,
// without them, must still give the numbers of the record run_scoring() fills, through the
// kernels' general paths.
TEST_F(Xdrop, RecordWithoutLetterTableGivesTheSameNumbers) {
    pair_maker pm;
    for (int n = 0; n < 200; ++n) {
        test_support::reset_scoring(6);
        const xdrop_scoring full = run_scoring();
        const xdrop_scoring bare{full.cells, full.gap_open, full.gap_extend, full.delta};
        ASSERT_TRUE(full.acgt_fits);
        ASSERT_FALSE(bare.acgt_fits);
        const std::int64_t a = 1 + pm.below(140), b = std::max<std::int64_t>(1, a + pm.between(-6, 6));
        const seq left = pm.letters(a + 2 * delta + 2, true);
        seq right = pm.mutate(left, b + 2 * delta + 2);
        pm.to_plain(right);
        SCOPED_TRACE(testing::Message() << "case " << n << " limits " << a << "," << b);
        EXPECT_EQ(connect_tuples(left.data(), 0, a, right.data(), 0, b, 60, work, bare),
                  connect_tuples(left.data(), 0, a, right.data(), 0, b, 60, work, full));
        for (const bool forwards : {true, false}) {
            std::int64_t got[2][3];
            for (int k = 0; k < 2; ++k) {
                const xdrop_scoring& sc = k == 0 ? bare : full;
                std::int64_t& best = got[k][0] = 0;
                std::int64_t& l = got[k][1] = -1;
                std::int64_t& r = got[k][2] = -1;
                if (forwards)
                    shift_extend_right(left.data(), delta, a, right.data(), delta, b, 25, best, l, r, sc);
                else
                    shift_extend_left(left.data(), a + delta, a, right.data(), b + delta, b, 25, best, l, r, sc);
            }
            for (int v = 0; v < 3; ++v) EXPECT_EQ(got[0][v], got[1][v]) << (forwards ? "forwards" : "backwards");
        }
    }
}

TEST_F(Xdrop, BandTooWideForBuffer) {
    EXPECT_TRUE(xdrop_band_fits(xdrop_max_columns));
    EXPECT_FALSE(xdrop_band_fits(xdrop_max_columns + 1));
    EXPECT_EQ(xdrop_max_columns, 0x100000);

    const seq s = encode("ACGTTGCAAGCTTACGATCGGCATTAGC");
    const std::int64_t widest = (xdrop_max_columns - 3) / 2;   // 524286
    struct band_case {
        std::int64_t delta, best, end;
    } cases[] = {{widest, 100, 20}, {widest + 1, 0, 0}, {std::int64_t{1} << 62, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        delta = c.delta;
        const seq t = s;   // other memory: no self rule
        std::int64_t best = 0, l = 0, r = 0;
        xdrop_extend_right(s.data(), 0, 20, t.data(), 0, 20, 25, best, l, r, work, run_scoring());
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(l, c.end);
        EXPECT_EQ(r, c.end);
    }

    // Too wide a gap difference: -D, without reading a letter (the arrays are one letter).
    delta = 3;
    const seq one = encode("A");
    EXPECT_EQ(connect_tuples(one.data(), 0, 1, one.data(), 0, xdrop_max_columns, 30, work, run_scoring()), -30);
    EXPECT_EQ(connect_tuples(one.data(), 0, 2 * xdrop_max_columns, one.data(), 0, 1, 30, work, run_scoring()), -30);
    // A pure gap needs no band at all.
    EXPECT_EQ(connect_tuples(one.data(), 0, 0, one.data(), 0, 3 * xdrop_max_columns, 30, work, run_scoring()),
              -16 - 4 * (3 * xdrop_max_columns - 1));
    EXPECT_EQ(connect_tuples(one.data(), 0, -1, one.data(), 0, 1, 30, work, run_scoring()), -30);
}

// Shifted runs, computed by hand. After the origin, "deletion" has AAAAA C (GTC)* on the left
// and AAAAA (GTC)* on the right: shift 0 drops below -25 at step 18, shift +1 at step 12, and
// shift -1 restarts at step 4 (25 - 16 - 4 = 5) and runs to the limit.
struct shift_case {
    const char* name;
    std::string left, right;         // forwards: origin after `margin` letters
    bool same_memory;
    std::int64_t delta, limit;
    std::int64_t best, left_end, right_end;   // offsets from the origins
    std::int64_t best_back, left_begin, right_begin;   // the reversed arrays, offsets back
};

std::string repeat(std::string_view unit, std::int64_t n) {
    std::string s;
    for (std::int64_t k = 0; k < n; ++k) s += unit;
    return s;
}

TEST_F(Xdrop, ShiftedExtensionCases) {
    const std::string margin = "TTTT";
    const std::string homopolymer = repeat("A", 24);
    const std::string mixed = "ACGTTGCAAGCTTACGATCGGCATTAGC";
    const shift_case cases[] = {
        {"identical, other memory", mixed, mixed, false, 1, 20, 95, 19, 19, 90, 18, 18},
        // Shift 0 is the identity diagonal and is skipped; shift +1 starts from -16 - 4.
        {"self: unshifted pass skipped", homopolymer, "", true, 1, 20, 75, 19, 20, 70, 18, 19},
        {"deletion found on shift -1", "AAAAAC" + repeat("GTC", 14), "AAAAA" + repeat("GTC", 14), false, 1,
         30, 121, 29, 28, 111, 28, 27},
        {"first pair -4, nothing better", repeat("A", 12), repeat("C", 12), false, 1, 10, 0, 0, 0, 0, 0, 0},
        {"limits within delta: no step", mixed, mixed, false, 5, 5, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delta = c.delta;
        const std::int64_t m = static_cast<std::int64_t>(margin.size());
        const seq left = encode(margin + c.left);
        const seq right = c.same_memory ? seq{} : encode(margin + c.right);
        const std::uint8_t* r = c.same_memory ? left.data() : right.data();
        std::int64_t best = 0, le = m, re = m;
        shift_extend_right(left.data(), m, c.limit, r, m, c.limit, 25, best, le, re, run_scoring());
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(le - m, c.left_end);
        EXPECT_EQ(re - m, c.right_end);

        const seq left_rev = encode(reversed(margin + c.left));
        const seq right_rev = c.same_memory ? seq{} : encode(reversed(margin + c.right));
        const std::uint8_t* rr = c.same_memory ? left_rev.data() : right_rev.data();
        const std::int64_t lo = static_cast<std::int64_t>(left_rev.size()) - m;
        const std::int64_t ro = c.same_memory ? lo : static_cast<std::int64_t>(right_rev.size()) - m;
        std::int64_t bb = 0, lb = lo, rb = ro;
        shift_extend_left(left_rev.data(), lo, c.limit, rr, ro, c.limit, 25, bb, lb, rb, run_scoring());
        EXPECT_EQ(bb, c.best_back);
        EXPECT_EQ(lo - lb, c.left_begin);
        EXPECT_EQ(ro - rb, c.right_begin);
    }
}

// The vector band and the shifted-run shortcuts against the plain int64 code
// (gv_xdrop_fast false), on every result and out-parameter: random pairs, most of them ACGT
// so that the fast paths run, under random matrices (all 32 codes, int8 edges, and cells far
// beyond int32 that only the plain code may take), gap costs, drops and deltas up to 20.
// Each routine reads fresh arrays holding exactly what it may read.
struct matrix_kind {
    const char* name;
    std::int64_t lo, hi;   // cell range of the 32 x 32 block; 0, 0: the default costs
};
constexpr matrix_kind matrix_kinds[] = {
    {"default costs", 0, 0},       {"small, every code", -6, 6},     {"int8 edges", -128, 127},
    {"just past int8", -129, 128}, {"beyond int16", -40000, 40000},
    {"beyond int32", -(std::int64_t{1} << 40), std::int64_t{1} << 40},
};
constexpr gap_costs wide_gap_table[] = {
    {-16, -4}, {-5, -2}, {0, 0}, {-3, 0}, {0, -3}, {2, 1}, {-100000, -100000}, {-(1 << 28), -1},
    {-(std::int64_t{1} << 30), -(std::int64_t{1} << 30)}, {-(std::int64_t{1} << 40), -3}, {2000, 1},
};
constexpr std::int64_t drop_table[] = {0, 5, 25, 60, 1000, std::int64_t{1} << 40};
constexpr std::int64_t start_best_table[] = {0, 0, 0, 7, 40, -10, -1000};

struct fast_case {
    seq left, right;          // left from the origin on; right from its origin, with shift margins
    std::int64_t llim, rlim, margin, X, start_best;
    bool same;                // right is left itself, its origin `margin` letters on
};

struct routine_results {
    std::int64_t connect;
    std::int64_t ext[2][3], shift[2][3];   // [right, left][best, left end, right end]
};

// Letter k of a forward window is at [k]; the backward routines read the same letters reversed,
// so both directions see one pair.
routine_results run_routines(const fast_case& c, band_buffer band) {
    routine_results out{};
    const xdrop_scoring sc = run_scoring();
    const std::int64_t d = delta, lim = std::min(c.llim, c.rlim) - d;
    auto window = [](const seq& s, std::int64_t from, std::int64_t n) {
        return seq(s.begin() + from, s.begin() + from + n);
    };
    auto reversed_seq = [](seq s) {
        std::reverse(s.begin(), s.end());
        return s;
    };
    constexpr std::int64_t untouched = -777;
    if (c.same) {
        // One array: left origin at 0 of `all`, right origin `margin` further (both directions).
        const seq& all = c.left;
        const std::int64_t base = 64, lo = base, ro = base + c.margin;
        std::int64_t b = c.start_best, l = untouched, r = untouched;
        xdrop_extend_right(all.data(), lo, c.llim, all.data(), ro, c.rlim, c.X, b, l, r, band, sc);
        out.ext[0][0] = b, out.ext[0][1] = l, out.ext[0][2] = r;
        b = c.start_best, l = untouched, r = untouched;
        xdrop_extend_left(all.data(), lo + c.llim, c.llim, all.data(), ro + c.rlim, c.rlim, c.X, b, l, r, band, sc);
        out.ext[1][0] = b, out.ext[1][1] = l, out.ext[1][2] = r;
        b = c.start_best, l = untouched, r = untouched;
        shift_extend_right(all.data(), lo, c.llim, all.data(), ro, c.rlim, c.X, b, l, r, sc);
        out.shift[0][0] = b, out.shift[0][1] = l, out.shift[0][2] = r;
        b = c.start_best, l = untouched, r = untouched;
        shift_extend_left(all.data(), lo + c.llim, c.llim, all.data(), ro + c.rlim, c.rlim, c.X, b, l, r, sc);
        out.shift[1][0] = b, out.shift[1][1] = l, out.shift[1][2] = r;
        out.connect = connect_tuples(all.data(), lo, c.llim, all.data(), ro, c.rlim, c.X, band, sc);
        return out;
    }
    {
        const seq a = window(c.left, 0, c.llim), b = window(c.right, d, c.rlim);
        out.connect = connect_tuples(a.data(), 0, c.llim, b.data(), 0, c.rlim, c.X, band, sc);
        std::int64_t best = c.start_best, l = untouched, r = untouched;
        xdrop_extend_right(a.data(), 0, c.llim, b.data(), 0, c.rlim, c.X, best, l, r, band, sc);
        out.ext[0][0] = best, out.ext[0][1] = l, out.ext[0][2] = r;
        const seq ra = reversed_seq(a), rb = reversed_seq(b);
        best = c.start_best, l = untouched, r = untouched;
        xdrop_extend_left(ra.data(), c.llim, c.llim, rb.data(), c.rlim, c.rlim, c.X, best, l, r, band, sc);
        out.ext[1][0] = best, out.ext[1][1] = l, out.ext[1][2] = r;
    }
    if (lim > 0) {
        // Forwards: delta letters before the right origin; backwards: delta after it.
        const seq a = window(c.left, 0, c.llim), b = window(c.right, 0, c.rlim + d);
        std::int64_t best = c.start_best, l = untouched, r = untouched;
        shift_extend_right(a.data(), 0, c.llim, b.data(), d, c.rlim, c.X, best, l, r, sc);
        out.shift[0][0] = best, out.shift[0][1] = l, out.shift[0][2] = r;
        const seq ra = reversed_seq(a), rb = reversed_seq(window(c.right, d, c.rlim + d));
        best = c.start_best, l = untouched, r = untouched;
        shift_extend_left(ra.data(), c.llim, c.llim, rb.data(), c.rlim, c.rlim, c.X, best, l, r, sc);
        out.shift[1][0] = best, out.shift[1][1] = l, out.shift[1][2] = r;
    }
    return out;
}

TEST_F(Xdrop, FastPathsMatchPlainCode) {
    if (!xdrop_vector_available())
        GTEST_SKIP() << "no vector kernels here (no AVX2 on this CPU, or built with ZELK_VECTOR=OFF): "
                        "nothing to hold against the plain code";
    pair_maker pm;
    xdrop_vector_counts vector_calls;
    constexpr int cases = 2500;
    for (int n = 0; n < cases; ++n) {
        const matrix_kind& mk = matrix_kinds[pm.below(std::size(matrix_kinds))];
        const gap_costs gc = n % 3 == 0 ? wide_gap_table[pm.below(std::size(wide_gap_table))] : gap_table[0];
        test_support::reset_scoring(pm.below(21));
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        if (mk.hi != 0)
            for (std::int64_t x = 0; x < 32; ++x)
                for (std::int64_t y = 0; y < 32; ++y) gp_matrix[x][y] = pm.between(mk.lo, mk.hi);
        // Long pairs with a big length difference give the widest bands (more than 64 lanes).
        const std::int64_t most = n % 10 == 0 ? 200 : 60;
        fast_case c;
        c.llim = pm.below(most);
        c.rlim = n % 10 == 0 ? pm.below(12) : pm.below(most);
        if (n % 2 == 0) std::swap(c.llim, c.rlim);
        c.X = drop_table[pm.below(std::size(drop_table))];
        c.start_best = start_best_table[pm.below(std::size(start_best_table))];
        if (n % 40 == 1) {
            // A caller's best far below -X, and gap costs that lift the shifted passes above it.
            params.gap_open = 2000;
            params.gap_extend = 1;
            delta = 1 + pm.below(7);
            c.X = 5;
            c.start_best = -1000;
        }
        c.same = n % 7 == 3;
        c.margin = pm.between(-(delta + 1), delta + 1);
        // Mostly ACGT, so that the int8 tables and the ACGT lanes are used; else every code.
        const bool plain_letters = n % 4 != 0;
        const std::int64_t span = std::max(c.llim, c.rlim) + delta + 2;
        c.left = pm.letters(span, plain_letters);
        c.right = pm.letters(delta, plain_letters);
        const seq copy = pm.mutate(c.left, span);
        c.right.insert(c.right.end(), copy.begin(), copy.end());
        if (plain_letters) pm.to_plain(c.right);
        if (c.same) {
            // One array holding both windows: a repeat so that shifted diagonals score.
            seq all;
            const seq unit = pm.letters(1 + pm.below(6), plain_letters);
            while (static_cast<std::int64_t>(all.size()) < 2 * span + 2 * delta + 100)
                all.push_back(pm.below(9) == 0 ? pm.letters(1, plain_letters)[0] : unit[all.size() % unit.size()]);
            c.left = all;
        }
        SCOPED_TRACE(testing::Message() << "case " << n << " " << mk.name << " gaps " << params.gap_open << ","
                                        << params.gap_extend << " delta " << delta << " limits " << c.llim << ","
                                        << c.rlim << " X " << c.X << " best " << c.start_best
                                        << (c.same ? " self, margin " : "") << (c.same ? c.margin : 0));
        gv_xdrop_fast = false;
        const xdrop_vector_counts before = xdrop_vector_runs;
        const routine_results plain = run_routines(c, work);
        ASSERT_EQ(xdrop_vector_runs.band + xdrop_vector_runs.shift, before.band + before.shift)
            << "a vector kernel ran with the fast paths off";
        gv_xdrop_fast = true;
        const routine_results fast = run_routines(c, work);
        vector_calls.band += xdrop_vector_runs.band - before.band;
        vector_calls.shift += xdrop_vector_runs.shift - before.shift;
        EXPECT_EQ(fast.connect, plain.connect);
        for (int side = 0; side < 2; ++side) {
            for (int v = 0; v < 3; ++v) {
                EXPECT_EQ(fast.ext[side][v], plain.ext[side][v]) << "extension side " << side << " value " << v;
                EXPECT_EQ(fast.shift[side][v], plain.shift[side][v]) << "shifted side " << side << " value " << v;
            }
        }
    }
    // Most cases reach both vector kernels (the band one declines what int32 lanes might get
    // wrong), so that the comparison above is not the plain code against itself.
    EXPECT_GT(vector_calls.band, cases);
    EXPECT_GT(vector_calls.shift, cases);
}

// Left letters A, C, G, T for both limits and delta, and right ones behind delta of margin: a
// copy with `divergence` per cent substituted and one insertion in `insertion` letters.
void acgt_copy(pair_maker& pm, fast_case& c, std::int64_t divergence, std::int64_t insertion) {
    const seq acgt = encode("ACGT");
    const std::int64_t span = std::max(c.llim, c.rlim) + delta + 2;
    c.left.clear();
    for (std::int64_t k = 0; k < span; ++k) c.left.push_back(acgt[pm.below(4)]);
    c.right.clear();
    for (std::int64_t k = 0; k < delta; ++k) c.right.push_back(acgt[pm.below(4)]);
    for (std::int64_t k = 0; k < span; ++k) {
        if (pm.below(insertion) == 0) c.right.push_back(acgt[pm.below(4)]);
        c.right.push_back(pm.below(100) < divergence ? acgt[pm.below(4)] : c.left[k]);
    }
}

// The shifted runs of both directions, with the vector paths and with the plain code.
void expect_shifted_runs_match(const fast_case& c, band_buffer band) {
    gv_xdrop_fast = false;
    const routine_results plain = run_routines(c, band);
    gv_xdrop_fast = true;
    const routine_results fast = run_routines(c, band);
    for (int side = 0; side < 2; ++side)
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(fast.shift[side][v], plain.shift[side][v]) << "shifted side " << side << " value " << v;
}

// The shifted passes take 16 letter pairs at a time over A, C, G, T: long windows at every
// divergence, so that passes end at every place of a block and run on over many, now and
// then another letter (the plain steps take over in the middle of a pass), and bests and
// drops far beyond what int16 offsets from the running sum hold.
TEST_F(Xdrop, ShiftedPassBlocksMatchPlainCode) {
    if (!xdrop_vector_available())
        GTEST_SKIP() << "no vector kernels here (no AVX2 on this CPU, or built with ZELK_VECTOR=OFF)";
    pair_maker pm;
    const seq others = encode("NRn");
    constexpr std::int64_t start_bests[] = {0, 0, 0, 12, 100, 40000, -40000};
    constexpr std::int64_t drops[] = {25, 25, 25, 8, 60, 300, 100000};
    constexpr int cases = 3000;
    for (int n = 0; n < cases; ++n) {
        test_support::reset_scoring(pm.below(9));
        if (n % 6 == 5) params.gap_open = -5, params.gap_extend = -1;
        fast_case c;
        c.llim = 1 + pm.below(320);
        c.rlim = 1 + pm.below(320);
        c.X = drops[pm.below(std::size(drops))];
        c.start_best = start_bests[pm.below(std::size(start_bests))];
        c.same = false;
        c.margin = 0;
        const std::int64_t divergence = pm.below(60);   // per cent of substituted letters
        acgt_copy(pm, c, divergence, 100);
        if (n % 4 == 0) {
            seq& s = pm.below(2) == 0 ? c.left : c.right;
            s[pm.below(static_cast<std::int64_t>(s.size()))] = others[pm.below(3)];
        }
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " limits " << c.llim << ","
                                        << c.rlim << " X " << c.X << " best " << c.start_best << " divergence "
                                        << divergence);
        expect_shifted_runs_match(c, work);
    }
}

// Ungapped sums of every length about the 16-pair blocks, on fresh arrays of exactly n letters,
// under every kind of matrix (the int8 table only where it fits), now and then with a letter
// that is not A, C, G or T in the first block, the overlapping last one or the short tail.
TEST_F(Xdrop, UngappedScoresMatchPlainCode) {
    pair_maker pm;
    const seq others = encode("NRn");
    constexpr std::int64_t lengths[] = {0, 1, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 47, 48, 49, 100};
    for (const matrix_kind& mk : matrix_kinds) {
        test_support::reset_scoring(0);
        if (mk.hi != 0)
            for (std::int64_t x = 0; x < 32; ++x)
                for (std::int64_t y = 0; y < 32; ++y) gp_matrix[x][y] = pm.between(mk.lo, mk.hi);
        const xdrop_scoring sc = run_scoring();
        for (const std::int64_t n : lengths) {
            for (int round = 0; round < 8; ++round) {
                seq l = pm.letters(n, true), r = pm.letters(n, true);
                if (round % 3 == 2 && n > 0) (round % 2 == 0 ? l : r)[pm.below(n)] = others[pm.below(3)];
                SCOPED_TRACE(testing::Message() << mk.name << " length " << n << " round " << round);
                std::int64_t want = 0;
                for (std::int64_t k = 0; k < n; ++k) want += gp_matrix[l[k]][r[k]];
                gv_xdrop_fast = true;
                EXPECT_EQ(ungapped_score(l.data(), r.data(), n, sc), want);
                gv_xdrop_fast = false;
                EXPECT_EQ(ungapped_score(l.data(), r.data(), n, sc), want);
            }
        }
    }
}

// The shifted passes after the first are tried side by side in byte lanes when the best is
// at most 126 above the drop floor: states on both sides of that edge, a floor of 0 (every
// lane starts on its edge), gap costs from none to far below -128 a letter and above 0, the
// int8 score edges, and now and then a letter that is not A, C, G or T inside or beside the
// lanes' window.
TEST_F(Xdrop, ShiftedPassesAtTheByteLaneEdgesMatchPlainCode) {
    if (!xdrop_vector_available())
        GTEST_SKIP() << "no vector kernels here (no AVX2 on this CPU, or built with ZELK_VECTOR=OFF)";
    pair_maker pm;
    const seq others = encode("NRn");
    constexpr std::int64_t above_floor[] = {0, 1, 2, 60, 120, 125, 126, 127, 128, 140};
    constexpr std::int64_t drops[] = {0, 1, 4, 25};
    constexpr gap_costs gaps[] = {{-16, -4}, {0, 0},      {-1, 0},      {0, -1},  {-3, -1},
                                  {-3000, -2000}, {-3000, -20000}, {0, -40000}, {1, 0}, {0, 2}, {2000, 0}};
    constexpr int cases = 4000;
    for (int n = 0; n < cases; ++n) {
        test_support::reset_scoring(1 + pm.below(7));
        const gap_costs gc = gaps[pm.below(std::size(gaps))];
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        const bool edges = n % 3 == 0;
        if (edges)
            for (std::int64_t x = 0; x < 4; ++x)
                for (std::int64_t y = 0; y < 4; ++y) gp_matrix[x][y] = pm.below(3) == 0 ? pm.between(-128, 127)
                                                                       : (x == y ? 127 : -128);
        // Where another letter comes in, it scores high, so that one read as A, C, G or T would
        // hide a rise.
        const bool other = n % 5 == 0;
        if (other)
            for (std::int64_t x = 0; x < 32; ++x)
                for (std::int64_t y = 0; y < 32; ++y)
                    if (x > 3 || y > 3) gp_matrix[x][y] = 30;
        fast_case c;
        c.llim = 1 + pm.below(90);
        c.rlim = 1 + pm.below(90);
        c.X = drops[pm.below(std::size(drops))];
        c.start_best = above_floor[pm.below(std::size(above_floor))] - c.X;
        c.same = false;
        c.margin = 0;
        const std::int64_t divergence = pm.below(80);
        acgt_copy(pm, c, divergence, 30);
        if (other) {
            seq& s = pm.below(2) == 0 ? c.left : c.right;
            s[pm.below(std::min<std::int64_t>(static_cast<std::int64_t>(s.size()), 40))] = others[pm.below(3)];
        }
        SCOPED_TRACE(testing::Message() << "case " << n << " delta " << delta << " gaps " << gc.open << ","
                                        << gc.extend << (edges ? " int8 edges" : "") << " limits " << c.llim
                                        << "," << c.rlim << " X " << c.X << " best " << c.start_best);
        expect_shifted_runs_match(c, work);
    }
}

}  // namespace
}  // namespace zelk
