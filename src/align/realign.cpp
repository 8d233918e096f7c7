#include "align/realign.h"

#include <algorithm>
#include <cstdint>

#include "align/band.h"
#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// The band of band.h over a region, every row kept for the trace: a cell counts its letters
// from the region's origin (its left end, or for the leading region its right end, counting
// leftwards). Only the cells inside the region are computed, so the cells outside stay NEG and
// are never read.
struct band {
    const std::uint8_t* left;
    const std::uint8_t* right;
    std::int64_t ls, rs, a, b;
    bool forward;          // letters counted rightwards from the starts (between, trailing)
    bool long_is_first;
    std::int64_t S, L, W, d1;
    std::int64_t long_open, long_extend, short_open, short_extend;
    std::int64_t* const* M;
    std::int64_t* const* G;

    std::int64_t first_pos(std::int64_t i) const { return forward ? ls + i - 1 : ls + a - i; }
    std::int64_t second_pos(std::int64_t j) const { return forward ? rs + j - 1 : rs + b - j; }
    void counts(std::int64_t r, std::int64_t c, std::int64_t& i, std::int64_t& j) const {
        const cell_counts k = band_cell_counts(r, c, d1, long_is_first);
        i = k.i;
        j = k.j;
    }
};

// The two tables of a region, reused by the thread's next region: large regions would
// otherwise cost a fresh mapping and its page faults each time. Cells start undefined; the
// fill writes every cell of rows 1..S and NEG outside the band, so the trace reads no other.
struct band_table {
    owned<std::int64_t*[]> rows;
    owned<std::int64_t[]> cells;
    std::int64_t row_cap = 0;
    std::int64_t cell_cap = 0;
};
thread_local band_table scratch_tables[2];

std::int64_t* const* band_rows(band_table& t, std::int64_t rows, std::int64_t cols) {
    if (rows > t.row_cap) {
        t.rows.reset(static_cast<std::int64_t**>(
            checked_malloc(static_cast<std::size_t>(rows) * sizeof(std::int64_t*), "itable", "int_directtable()")));
        t.row_cap = rows;
    }
    if (rows * cols > t.cell_cap) {
        t.cells.reset();
        t.cells.reset(static_cast<std::int64_t*>(checked_malloc(
            static_cast<std::size_t>(rows * cols) * sizeof(std::int64_t), "itable", "int_directtable()")));
        t.cell_cap = rows * cols;
    }
    for (std::int64_t i = 0; i < rows; ++i) t.rows[i] = t.cells.get() + i * cols;
    return t.rows.get();
}

// G(c) = max(a(c), G(c - dir) + ge) for c = from, from + dir, ... up to `to` (excluded), from
// G(from - dir). Four cells per step: their a-chain does not wait for G, and G moves on by
// one max: max(x, y) + k = max(x + k, y + k) holds exactly on these integers.
template <class A>
inline void gap_chain(std::int64_t* G, std::int64_t from, std::int64_t to, std::int64_t dir, std::int64_t ge,
                      A a) {
    std::int64_t g = G[from - dir];
    std::int64_t c = from;
    const std::int64_t n = (to - from) * dir;
    for (std::int64_t k = 0; k + 4 <= n; k += 4, c += 4 * dir) {
        const std::int64_t p0 = a(c);
        const std::int64_t p1 = max2(a(c + dir), p0 + ge);
        const std::int64_t p2 = max2(a(c + 2 * dir), p1 + ge);
        const std::int64_t p3 = max2(a(c + 3 * dir), p2 + ge);
        G[c] = max2(p0, g + ge);
        G[c + dir] = max2(p1, g + 2 * ge);
        G[c + 2 * dir] = max2(p2, g + 3 * ge);
        g = G[c + 3 * dir] = max2(p3, g + 4 * ge);
    }
    for (; c != to; c += dir) g = G[c] = max2(a(c), g + ge);
}

// The rows of M walk the two sequences in straight lines: in a row, the columns below d1 hold
// the long sequence's letter still and step the short one, those from d1 on hold the short
// one and step the long one. `Forward` and `LongFirst` fix the directions and which side is
// the first sequence, so the inner loops are plain pointer walks.
template <bool Forward, bool LongFirst>
void fill_rows(const band& g) {
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::int64_t d1 = g.d1, W = g.W, S = g.S, L = g.L;
    std::int64_t* const* mat = gp_matrix.get();
    constexpr std::int64_t step = Forward ? 1 : -1;
    const std::uint8_t* const long_seq = LongFirst ? g.left : g.right;
    const std::uint8_t* const short_seq = LongFirst ? g.right : g.left;
    // Letter k (k >= 1) of each side, counted from the region's origin.
    const std::uint8_t* const long_at = Forward ? long_seq + (LongFirst ? g.ls : g.rs) - 1
                                                : long_seq + (LongFirst ? g.ls + g.a : g.rs + g.b);
    const std::uint8_t* const short_at = Forward ? short_seq + (LongFirst ? g.rs : g.ls) - 1
                                                 : short_seq + (LongFirst ? g.rs + g.b : g.ls + g.a);
    const auto score = [&](const std::uint8_t* lp, const std::uint8_t* sp) {
        // A letter of a self-comparison never pairs with itself.
        if (lp == sp) return NEG;
        return LongFirst ? mat[*lp][*sp] : mat[*sp][*lp];
    };

    // Row 0: the origin, and a gap run of |t| letters from it everywhere else.
    for (std::int64_t c = 0; c < W; ++c) {
        const std::int64_t t = c > d1 ? c - d1 : d1 - c;
        g.G[0][c] = go + (t - 1) * ge;
        g.M[0][c] = NEG;
    }
    g.M[0][d1] = 0;
    g.G[0][d1] = NEG;

    for (std::int64_t r = 1; r <= S; ++r) {
        const std::int64_t clo = band_row_first(r, S, d1);
        const std::int64_t chi = band_row_last(r, L, d1, W);
        std::int64_t* const Mr = g.M[r];
        std::int64_t* const Gr = g.G[r];
        const std::int64_t* const Mp = g.M[r - 1];
        const std::int64_t* const Gp = g.G[r - 1];
        std::fill(Mr, Mr + clo, NEG);
        std::fill(Gr, Gr + clo, NEG);
        std::fill(Mr + chi + 1, Mr + W, NEG);
        std::fill(Gr + chi + 1, Gr + W, NEG);
        // Columns c < d1: long letter r, short letter r + d1 - c.
        {
            const std::uint8_t* lp = long_at + step * r;
            const std::uint8_t* sp = short_at + step * (r + d1 - clo);
            for (std::int64_t c = clo; c < d1; ++c, sp -= step) Mr[c] = score(lp, sp) + max2(Mp[c], Gp[c]);
        }
        // Columns c >= d1: long letter r + c - d1, short letter r.
        {
            const std::uint8_t* lp = long_at + step * r;
            const std::uint8_t* sp = short_at + step * r;
            for (std::int64_t c = d1; c <= chi; ++c, lp += step) Mr[c] = score(lp, sp) + max2(Mp[c], Gp[c]);
        }
        Gr[d1] = max2(max2(Mp[d1 - 1] + go, Gp[d1 - 1] + ge), max2(Mp[d1 + 1] + go, Gp[d1 + 1] + ge));
        // G(c) = max(A(c), G(c -+ 1) + ge), A(c) from M of this row and the row before: the
        // chain through G is the only serial part, so it is taken four cells at a time.
        const auto a_up = [&](std::int64_t c) {
            const std::int64_t v = Mr[c - 1] + go;
            return c + 1 < W ? max2(v, max2(Mp[c + 1] + go, Gp[c + 1] + ge)) : v;
        };
        const auto a_down = [&](std::int64_t c) {
            const std::int64_t v = Mr[c + 1] + go;
            return c >= 1 ? max2(v, max2(Mp[c - 1] + go, Gp[c - 1] + ge)) : v;
        };
        gap_chain(Gr, d1 + 1, chi + 1, 1, ge, a_up);
        gap_chain(Gr, d1 - 1, clo - 1, -1, ge, a_down);
    }
}

void fill(const band& g) {
    if (g.forward)
        g.long_is_first ? fill_rows<true, true>(g) : fill_rows<true, false>(g);
    else
        g.long_is_first ? fill_rows<false, true>(g) : fill_rows<false, false>(g);
}

// One move into the current cell (r > 0): its column's code, and the cell and state moved
// to. 0 when no move matches (nothing changes). The order of the tests settles ties.
std::int64_t trace_step(const band& g, std::int64_t& r, std::int64_t& c, bool& in_gap) {
    if (!in_gap) {
        std::int64_t i, j;
        g.counts(r, c, i, j);
        // The plain matrix value: a trace never enters a self pair in state M, since its
        // M lies near NEG while every G around it is finite.
        const std::int64_t s = gp_matrix[g.left[g.first_pos(i)]][g.right[g.second_pos(j)]];
        const std::int64_t m = g.M[r][c];
        std::int64_t code;
        if (m == s + g.M[r - 1][c]) {
            code = PAIR_AFTER_PAIR;
        } else if (m == s + g.G[r - 1][c]) {
            code = PAIR_AFTER_GAP;
            in_gap = true;
        } else {
            return 0;
        }
        --r;
        return code;
    }
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::int64_t t = c - g.d1;
    const bool has_long = c >= 1, has_short = c < g.W - 1;
    const std::int64_t lr = t >= 1 ? r : r - 1, lc = c - 1;
    const std::int64_t sr = t >= 0 ? r - 1 : r, sc = c + 1;
    const std::int64_t v = g.G[r][c];
    std::int64_t code, nr, nc;
    if (has_long && v == go + g.M[lr][lc]) {
        code = g.long_open, nr = lr, nc = lc, in_gap = false;
    } else if (has_short && v == go + g.M[sr][sc]) {
        code = g.short_open, nr = sr, nc = sc, in_gap = false;
    } else if (has_long && v == ge + g.G[lr][lc]) {
        code = g.long_extend, nr = lr, nc = lc;
    } else if (has_short && v == ge + g.G[sr][sc]) {
        code = g.short_extend, nr = sr, nc = sc;
    } else {
        return 0;
    }
    r = nr;
    c = nc;
    return code;
}

// Traces from (r, c) down to row 0 and appends the codes with `emit`, in trace order; then
// the gap run left at row 0, its opening last. False after a warning (the trace stops).
template <class Emit>
bool trace(const band& g, std::int64_t r, std::int64_t c, bool in_gap, const region_texts& texts,
           Emit&& emit) {
    while (r > 0) {
        const bool was_gap = in_gap;
        const std::int64_t code = trace_step(g, r, c, in_gap);
        if (code == 0) {
            warning(was_gap ? texts.warning2 : texts.warning1);
            return false;
        }
        emit(code);
    }
    const std::int64_t t = c - g.d1;
    const std::int64_t n = t > 0 ? t : -t;
    for (std::int64_t k = 1; k < n; ++k) emit(t > 0 ? g.long_extend : g.short_extend);
    if (n > 0) emit(t > 0 ? g.long_open : g.short_open);
    return true;
}

// Hands columns on with the running positions of both sequences.
struct cursor {
    column_action action;
    void* context;
    std::int64_t i, j;
    void put(std::int64_t code) {
        action(context, code, i, j);
        if (code == PAIR_AFTER_PAIR || code == PAIR_AFTER_GAP) {
            ++i;
            ++j;
        } else if (code == GAP1_OPEN || code == GAP1_EXTEND) {
            ++i;
        } else {
            ++j;
        }
    }
};

// A region with one empty side is one gap run; no table is needed to trace it.
void gap_run(const realign_span& span, region_kind kind, cursor& out) {
    const bool first = span.a > 0;
    const std::int64_t n = first ? span.a : span.b;
    const std::int64_t open = first ? GAP1_OPEN : GAP2_OPEN;
    const std::int64_t extend = first ? GAP1_EXTEND : GAP2_EXTEND;
    if (n == 0) return;
    if (kind != region_kind::leading) out.put(open);
    for (std::int64_t k = 1; k < n; ++k) out.put(extend);
    if (kind == region_kind::leading) out.put(open);
}

}  // namespace

void realign_region(const std::uint8_t* left, const std::uint8_t* right, const realign_span& span,
                    region_kind kind, const region_texts& texts, column_action action,
                    void* context) {
    const std::int64_t a = span.a, b = span.b;
    if (a < 0 || b < 0) return;
    cursor out{action, context, span.left_start, span.right_start};
    if (a == 0 || b == 0) {
        gap_run(span, kind, out);
        return;
    }

    band g{};
    g.left = left;
    g.right = right;
    g.ls = span.left_start;
    g.rs = span.right_start;
    g.a = a;
    g.b = b;
    g.forward = kind != region_kind::leading;
    g.long_is_first = !(b > a);
    g.S = std::min(a, b);
    g.L = std::max(a, b);
    g.d1 = delta + 1;
    const std::int64_t diff = g.L - g.S;
    const std::int64_t tmax =
        kind == region_kind::between || diff > delta + 1 ? diff + delta + 1 : delta + 1;
    g.W = tmax + delta + 2;
    g.long_open = g.long_is_first ? GAP1_OPEN : GAP2_OPEN;
    g.long_extend = g.long_is_first ? GAP1_EXTEND : GAP2_EXTEND;
    g.short_open = g.long_is_first ? GAP2_OPEN : GAP1_OPEN;
    g.short_extend = g.long_is_first ? GAP2_EXTEND : GAP1_EXTEND;
    g.M = band_rows(scratch_tables[0], g.S + 1, g.W);
    g.G = band_rows(scratch_tables[1], g.S + 1, g.W);
    fill(g);

    const std::int64_t end_c = diff + g.d1;
    const bool end_in_gap = g.G[g.S][end_c] > g.M[g.S][end_c];   // ties go to M

    if (kind == region_kind::leading) {
        // Traced from the alignment's start towards the first tuple: the columns come out
        // left to right, and the first one is the pair that the extension ended on.
        out.put(PAIR_AFTER_PAIR);
        trace(g, g.S - 1, end_c, end_in_gap, texts, [&](std::int64_t code) { out.put(code); });
        return;
    }

    // Traced from the right end: the codes are kept and replayed backwards. Entry 0 holds
    // the starting state and is not a column.
    const owned<std::uint32_t[]> bk(static_cast<std::uint32_t*>(
        checked_malloc(static_cast<std::size_t>(a + b + 1) * sizeof(std::uint32_t), "bk",
                       texts.bk_function)));
    std::int64_t n = 0;
    bk[n++] = end_in_gap ? 2 : 1;
    if (!trace(g, g.S, end_c, end_in_gap, texts,
               [&](std::int64_t code) { bk[n++] = static_cast<std::uint32_t>(code); }))
        return;
    const std::int64_t left_stop = span.left_start + a, right_stop = span.right_start + b;
    for (std::int64_t k = n - 1; k >= 1; --k) {
        if (out.i == left_stop && out.j == right_stop) break;
        const std::uint32_t code = bk[k];
        if (code < 1 || code > 6) {
            warning(texts.warning3);
            continue;
        }
        out.put(code);
    }
}

}  // namespace zelk
