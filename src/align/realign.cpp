#include "align/realign.h"

#include <algorithm>
#include <cstdint>

#include "align/xdrop.h"
#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "sequence/directtable.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// A cell (i, j) aligns i first-sequence and j second-sequence letters counted from the
// region's origin (its left end, or for the leading region its right end, counting leftwards).
// With k_long, k_short its counts on the long and short sequence and t = k_long - k_short, it
// is stored in row r = min(i, j), column c = t + d1 (d1 = delta + 1):
//   M(cell) = s(pair) + max(M, G)(row r - 1, column c)
//   G(cell) = max over p in {one long letter back, one short letter back} of
//             max(M(p) + gopen, G(p) + gext)
// For t > 0 the long predecessor is column c - 1 of row r and the short one column c + 1 of
// row r - 1; for t < 0 the short one is column c + 1 of row r and the long one column c - 1 of
// row r - 1; for t = 0 both are in row r - 1.
//
// Row r's cells inside the region are the columns [d1 - (S - r), d1 + (L - r)] (S, L the
// short and long lengths); only those are computed, and every predecessor of such a cell is
// one of them (or a row-0 cell), so the cells outside stay NEG and are never read.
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
        const std::int64_t kl = c >= d1 ? r + c - d1 : r;
        const std::int64_t ks = c >= d1 ? r : r + d1 - c;
        i = long_is_first ? kl : ks;
        j = long_is_first ? ks : kl;
    }
};

inline std::int64_t max2(std::int64_t x, std::int64_t y) { return x > y ? x : y; }

void fill(const band& g) {
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::int64_t d1 = g.d1, W = g.W, S = g.S, L = g.L;
    std::int64_t* const* mat = gp_matrix.get();

    // Row 0: the origin, and a gap run of |t| letters from it everywhere else.
    for (std::int64_t c = 0; c < W; ++c) {
        const std::int64_t t = c > d1 ? c - d1 : d1 - c;
        g.G[0][c] = go + (t - 1) * ge;
    }
    g.M[0][d1] = 0;
    g.G[0][d1] = NEG;

    for (std::int64_t r = 1; r <= S; ++r) {
        const std::int64_t clo = std::max<std::int64_t>(0, d1 - (S - r));
        const std::int64_t chi = std::min(W - 1, d1 + (L - r));
        std::int64_t* const Mr = g.M[r];
        std::int64_t* const Gr = g.G[r];
        const std::int64_t* const Mp = g.M[r - 1];
        const std::int64_t* const Gp = g.G[r - 1];
        for (std::int64_t c = clo; c <= chi; ++c) {
            std::int64_t i, j;
            g.counts(r, c, i, j);
            const std::uint8_t* x = g.left + g.first_pos(i);
            const std::uint8_t* y = g.right + g.second_pos(j);
            // A letter of a self-comparison never pairs with itself.
            const std::int64_t s = x == y ? NEG : mat[*x][*y];
            Mr[c] = s + max2(Mp[c], Gp[c]);
        }
        Gr[d1] = max2(max2(Mp[d1 - 1] + go, Gp[d1 - 1] + ge), max2(Mp[d1 + 1] + go, Gp[d1 + 1] + ge));
        for (std::int64_t c = d1 + 1; c <= chi; ++c) {
            std::int64_t v = max2(Mr[c - 1] + go, Gr[c - 1] + ge);
            if (c + 1 < W) v = max2(v, max2(Mp[c + 1] + go, Gp[c + 1] + ge));
            Gr[c] = v;
        }
        for (std::int64_t c = d1 - 1; c >= clo; --c) {
            std::int64_t v = max2(Mr[c + 1] + go, Gr[c + 1] + ge);
            if (c >= 1) v = max2(v, max2(Mp[c - 1] + go, Gp[c - 1] + ge));
            Gr[c] = v;
        }
    }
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
    const owned<std::int64_t*[]> M = int_directtable(g.S + 1, g.W, NEG);
    const owned<std::int64_t*[]> G = int_directtable(g.S + 1, g.W, NEG);
    g.M = M.get();
    g.G = G.get();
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
