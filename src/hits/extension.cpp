#include "hits/extension.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "align/xdrop.h"
#include "base/diag.h"
#include "base/params.h"
#include "hits/ma.h"
#include "seeds/seed_pattern.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"

namespace zelk {

// Tuples of the lists handed to the extension are no longer written by the scan (or are only
// read, for the active test), so relaxed accesses are enough throughout. The thresholds have
// one writer, the thread running the extension; the scan only reads them.

namespace {

constexpr auto rlx = std::memory_order_relaxed;

tuple* next_of(const tuple* t) { return t->next.load(rlx); }

struct box {
    std::int64_t lb, le, rb, re;   // left begin/end, right begin/end
};

box box_of(const tuple& t, std::int64_t off) {
    const std::int64_t pos = t.pos.load(rlx), size = t.size.load(rlx);
    const std::int64_t le = pos - t.diag + off;
    return {le - size, le, pos - size, pos};
}

// The DP rows of the thread extending a chain: chains are extended on any thread, and the
// rows are scratch, so each thread keeps its own for its whole life.
feature& dp_rows() {
    thread_local feature rows;
    if (!rows.buffer01) initialise_aligment(band_buffer_cells, rows);
    return rows;
}

// Everything one chain_to_MA call reads besides the chain.
struct chain_ctx {
    tuple_list& tl;
    const std::uint8_t* left;
    std::int64_t left_len;
    const std::uint8_t* right;
    std::int64_t right_len;
    feature& f;                   // DP rows only
    std::int64_t off;
    std::int64_t threshold;       // every score test of the walk
    extension_result& out;
    xdrop_scoring sc;

    std::int64_t score(const tuple& t) const {
        const box b = box_of(t, off);
        return ungapped_score(left + b.lb, right + b.rb, b.re - b.rb, sc);
    }

    // Overlapping tuples are charged twice the largest matrix value per shared letter, so an
    // overlap never looks cheaper than the letters it repeats.
    // floor: a bridge may give any score up to floor in place of one not above it (each
    // caller tests only whether the gap is above its floor, and reads it exactly when it is).
    std::int64_t gap(const tuple& a, const tuple& b, std::int64_t drop_score, std::int64_t floor) const {
        const box A = box_of(a, off), B = box_of(b, off);
        const std::int64_t gl = B.lb - A.le, gr = B.rb - A.re;
        if (gl < 0 || gr < 0)
            return params.gap_open + params.gap_extend * std::abs(gl - gr) +
                   2 * max_abs_cost * std::min(gl, gr);
        return connect_tuples_above(left, A.le, gl, right, A.re, gr, params.xdrop + drop_score, floor, band_of(f), sc);
    }

    bool within_rho(const tuple& a, const tuple& b) const {
        const box A = box_of(a, off), B = box_of(b, off);
        return B.lb - A.le <= rho && B.rb - A.re <= rho;
    }
};

// Trims a and b apart when b starts inside a. Returns false, after the warning, when b does
// not come after a at all; the caller then removes a tuple and starts the chain over.
bool resolve_overlaps(tuple& a, tuple& b, std::int64_t off) {
    const box A = box_of(a, off), B = box_of(b, off);
    if (B.re < A.rb || B.le < A.lb) {
        warning({}, "negative gap size in RESOLVE_OVERLAPS", dump_tuple(a) + dump_tuple(b));
        return false;
    }
    if (B.lb < A.le || B.rb < A.re) {
        // At least a seed span goes, so the two never share the letters of one seed hit.
        const std::int64_t ov = std::max({A.le - B.lb, A.re - B.rb, gv_motif_span_min});
        b.size.store(std::max<std::int64_t>(0, b.size.load(rlx) - ov), rlx);
        const std::int64_t a_size = a.size.load(rlx) - ov;
        if (a_size < 0) {
            a.pos.store(A.rb, rlx);
            a.size.store(0, rlx);
        } else {
            a.pos.store(a.pos.load(rlx) - ov, rlx);
            a.size.store(a_size, rlx);
        }
    }
    return true;
}

// Unlinks the tuple after `before` (never the head) and frees it.
void free_after(tuple* before) {
    tuple* t = next_of(before);
    before->next.store(next_of(t), rlx);
    free_tuple(t);
}

// The run first..last (with `before` its predecessor in the list, or null) scored S: extends
// it at both ends and makes an MA of it, or frees its tuples when it does not pass; either way
// the record says what the commit needs to judge it again.
void close_run(chain_ctx& c, tuple* before, tuple* first, tuple* last, std::int64_t S,
               bool prechecked) {
    const box F = box_of(*first, c.off), L = box_of(*last, c.off);
    const std::int64_t W = gv_chain_window, X = params.xdrop;
    const std::int64_t back_l = std::min(W, F.lb), back_r = std::min(W, F.rb);
    const std::int64_t fwd_l = std::min(W, std::max<std::int64_t>(0, c.left_len - L.le));
    const std::int64_t fwd_r = std::min(W, std::max<std::int64_t>(0, c.right_len - L.re));
    const bool far = F.lb >= W && F.rb >= W && c.left_len - L.le >= W && c.right_len - L.re >= W;

    std::int64_t ls = 0, lb = F.lb, rb = F.rb, rs = 0, le = L.le, re = L.re;
    if (far) {
        shift_extend_left(c.left, F.lb, back_l, c.right, F.rb, back_r, X, ls, lb, rb, c.sc);
        shift_extend_right(c.left, L.le, fwd_l, c.right, L.re, fwd_r, X, rs, le, re, c.sc);
    } else {
        xdrop_extend_left(c.left, F.lb, back_l, c.right, F.rb, back_r, X, ls, lb, rb, band_of(c.f), c.sc);
        xdrop_extend_right(c.left, L.le, fwd_l, c.right, L.re, fwd_r, X, rs, le, re, band_of(c.f), c.sc);
    }
    std::int64_t total = ls + S + rs;
    close_record& rec = c.out.closes.emplace_back();
    rec.S = S;
    rec.total = total;
    rec.prechecked = prechecked;
    rec.text_before = c.out.messages.size();
    if (total <= c.threshold) {
        drop_tuple_run(c.tl, before, first, last);
        return;
    }
    const double el = segment_entropy(c.left, lb, le - lb);
    const double er = segment_entropy(c.right, rb, re - rb);
    if (el <= params.entropy_min || er <= params.entropy_min) {
        drop_tuple_run(c.tl, before, first, last);
        return;
    }
    if (far) {
        // The shifted estimate only decides; the kept bounds come from the real programme.
        ls = 0, lb = F.lb, rb = F.rb, rs = 0, le = L.le, re = L.re;
        xdrop_extend_left(c.left, F.lb, back_l, c.right, F.rb, back_r, X, ls, lb, rb, band_of(c.f), c.sc);
        xdrop_extend_right(c.left, L.le, fwd_l, c.right, L.re, fwd_r, X, rs, le, re, band_of(c.f), c.sc);
        total = ls + S + rs;
    }
    rec.ma = make_MA(lb, rb, le, re, ls, rs, std::min(el, er), c.tl, before, first, last, total, c.off);
}

void close_or_drop(chain_ctx& c, tuple* before, tuple* first, tuple* last, std::int64_t S) {
    if (S > c.threshold)
        close_run(c, before, first, last, S, true);
    else
        drop_tuple_run(c.tl, before, first, last);
}

bool is_active(const tuple_list& l, std::int64_t horizon) {
    for (const tuple* t = l.head; t != nullptr; t = next_of(t))
        if (t->pos.load(rlx) >= horizon) return true;
    return false;
}

// The run of one walk: its first tuple is always the list's head, since tuples that leave the
// run are closed, freed or trimmed into it.
struct chain_run {
    tuple* cur = nullptr;       // the run's last tuple
    tuple* prev = nullptr;      // the tuple before cur in the run, or null
    std::int64_t RS = 0;        // score of head .. cur, gaps included
    std::int64_t PS = 0;        // score of head .. prev
};

// The next tuple H = cur->next with its score, its gap from cur and m.
struct candidate {
    tuple* t;
    std::int64_t s, g, m;
};

enum class step { not_taken, taken, violation };

// Frees the tuples of the list's head that score below 1 and starts the run at the first
// that is left; false when none is.
bool start_run(chain_ctx& c, chain_run& r) {
    std::int64_t head_score = 0;
    while (c.tl.head != nullptr && (head_score = c.score(*c.tl.head)) < 1) {
        tuple* t = c.tl.head;
        c.tl.head = next_of(t);
        free_tuple(t);
    }
    if (c.tl.head == nullptr) return false;
    r = {c.tl.head, nullptr, head_score, 0};
    return true;
}

// After an order violation in a join or a skip towards b: cur goes when it has a predecessor
// and is not longer than b, otherwise the tuple right after cur.
void drop_for_violation(const chain_run& r, const tuple& b) {
    if (r.prev != nullptr && b.size.load(rlx) >= r.cur->size.load(rlx))
        free_after(r.prev);
    else
        free_after(r.cur);
}

// The look-ahead of a join: a later tuple M that cur reaches better directly than through H.
tuple* look_ahead(const chain_ctx& c, const chain_run& r, const candidate& h) {
    for (tuple* M = next_of(h.t); M != nullptr && c.within_rho(*r.cur, *M); M = next_of(M)) {
        const std::int64_t sM = c.score(*M);
        if (h.s >= sM) continue;
        // Each gap is read exactly only where its test turns on it: above -sM for via_direct,
        // at or above the margin for the path through H.
        const std::int64_t via_direct = c.gap(*r.cur, *M, sM, -sM) + sM;
        if (via_direct <= 0) continue;
        const std::int64_t margin = via_direct - h.g - h.s - sM;
        if (c.gap(*h.t, *M, sM, margin - 1) < margin) return M;
    }
    return nullptr;
}

step join(chain_ctx& c, chain_run& r, const candidate& h) {
    if (h.g + h.s + r.RS <= h.m) return step::not_taken;
    if (tuple* M = look_ahead(c, r, h)) {
        if (!resolve_overlaps(*r.cur, *M, c.off)) {
            drop_for_violation(r, *M);
            return step::violation;
        }
        while (next_of(r.cur) != M) free_after(r.cur);
        return step::taken;
    }
    if (!resolve_overlaps(*r.cur, *h.t, c.off)) {
        drop_for_violation(r, *h.t);
        return step::violation;
    }
    r = {h.t, r.cur, h.g + h.s + r.RS, r.RS};
    return step::taken;
}

step replace(chain_ctx& c, chain_run& r, const candidate& h) {
    if (r.prev == nullptr || !c.within_rho(*r.prev, *h.t)) return step::not_taken;
    const std::int64_t e = h.s + r.PS + c.gap(*r.prev, *h.t, h.s, h.m - h.s - r.PS - 1);
    if (e < h.m) return step::not_taken;
    const bool ordered = resolve_overlaps(*r.prev, *h.t, c.off);
    free_after(r.prev);                 // cur, in both cases
    if (!ordered) return step::violation;
    r.cur = h.t;
    r.RS = e;
    return step::taken;
}

step skip(chain_ctx& c, chain_run& r, const candidate& h) {
    tuple* G = next_of(h.t);
    if (G == nullptr || !c.within_rho(*r.cur, *G)) return step::not_taken;
    const std::int64_t sG = c.score(*G);
    // Bridged with the drop of the tuple it replaces.
    const std::int64_t e = c.gap(*r.cur, *G, h.s, std::max(r.RS, sG) - sG - r.RS - 1) + sG + r.RS;
    if (e < std::max(r.RS, sG)) return step::not_taken;
    if (!resolve_overlaps(*r.cur, *G, c.off)) {
        drop_for_violation(r, *G);
        return step::violation;
    }
    free_after(r.cur);
    r = {G, r.cur, e, r.RS};
    return step::taken;
}

// PS is kept for a new run: it is read only once prev exists again.
void close_or_drop_step(chain_ctx& c, chain_run& r, const candidate& h) {
    if (h.s < r.RS) {
        close_or_drop(c, r.cur, h.t, h.t, h.s);
        return;
    }
    close_or_drop(c, nullptr, c.tl.head, r.cur, r.RS);
    r.cur = h.t;
    r.prev = nullptr;
    r.RS = h.s;
}

// Walks the run to the end of the list; false after an order violation.
bool grow_run(chain_ctx& c, chain_run& r) {
    while (tuple* H = next_of(r.cur)) {
        const std::int64_t sn = c.score(*H);
        // Only a join reads the gap, and only once g + sn + RS beats m.
        const std::int64_t m = std::max(r.RS, sn);
        const candidate h{H, sn, c.gap(*r.cur, *H, sn, m - sn - r.RS), m};
        step s = join(c, r, h);
        if (s == step::not_taken) s = replace(c, r, h);
        if (s == step::not_taken) s = skip(c, r, h);
        if (s == step::not_taken) close_or_drop_step(c, r, h);
        if (s == step::violation) return false;
    }
    return true;
}

void walk_chain(chain_ctx& c) {
    chain_run r;
    while (start_run(c, r)) {
        if (!grow_run(c, r)) continue;
        close_run(c, nullptr, c.tl.head, r.cur, r.RS, false);
        return;
    }
}

// What the walk of a chain reads first: its tuples, their letters and the letters the end
// extensions start on. The chains of a hand-over lie at random places of both sequences and
// their tuples at random places of the pool, so without this each chain waits for these lines
// one after the other. This fetches a tuple's letters and 32 on each side, where the shifted
// passes mostly end; chain_to_MA_all runs the fetches in stages, each on what the one before
// brought in.
void prefetch_letters(const tuple* t, const std::uint8_t* left, const std::uint8_t* right,
                      std::int64_t off) {
    constexpr std::int64_t margin = 32, line = 64;
    const box b = box_of(*t, off);
    // Addresses as numbers: the margins may lie outside the sequence, and a fetch never faults.
    const auto lines = [](const std::uint8_t* seq, std::int64_t from, std::int64_t to) {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(seq);
        const std::uintptr_t end = base + static_cast<std::uintptr_t>(to);
        for (std::uintptr_t p = (base + static_cast<std::uintptr_t>(from)) & ~std::uintptr_t{line - 1}; p < end;
             p += line)
            __builtin_prefetch(reinterpret_cast<const void*>(p));
    };
    lines(left, b.lb - margin, b.le + margin);
    lines(right, b.rb - margin, b.re + margin);
}

}  // namespace

std::int64_t tuple_score(const tuple& t, const std::uint8_t* left, const std::uint8_t* right,
                         std::int64_t left_offset) {
    const box b = box_of(t, left_offset);
    // The matrix block alone: the walk scores with its run's letter table.
    xdrop_scoring sc;
    sc.cells = gp_matrix[0];
    return ungapped_score(left + b.lb, right + b.rb, b.re - b.rb, sc);
}

// chain_to_MA walks a chain once from its head, growing a run (head .. cur) while joining the
// next tuple H pays. sX is tuple_score, gap(A, B) the score of bridging A to B with the drop
// X + sB unless said otherwise, m = max(RS, sH). Each step is tried in turn; a step whose
// condition holds but whose score test fails hands over to the next one.
//
//   step           taken when                                    then
//   (start)        the head scores < 1                           the head freed, again; the run
//                                                                is the head, RS = its score
//   join           gap(cur, H) + sH + RS > m                     look-ahead; if it finds no M:
//                                                                prev = cur, cur = H, RS += gap + sH
//   look-ahead     in a join: the first later M within rho of    free H .. the tuple before M;
//   skip           cur with sH < sM, gap(cur, M) + sM > 0 and    M is the next H
//                  gap(cur, H) + sH + gap(H, M) + sM < gap(cur, M) + sM
//   replace        prev, H within rho of prev, and               free cur; cur = H, RS = e
//                  e = sH + PS + gap(prev, H) >= m
//   skip           G after H within rho of cur, and              free H; prev = cur, cur = G,
//                  e = gap(cur, G; drop X + sH) + sG + RS        RS = e
//                  >= max(RS, sG)
//   close or drop  none of the above: sH < RS                    H alone closed if sH passes the
//                                                                ungapped threshold, else freed
//                  sH >= RS                                      the run closed if RS passes it,
//                                                                else freed; a new run at H
//   (end)          no H                                          the run closed, no pre-check
//   order          B of a join, look-ahead skip, replace or      warning; one tuple removed (cur
//   violation      skip is not after A                           after a replace, else see
//                                                                drop_for_violation), start over
void chain_to_MA(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                 const std::uint8_t* right, std::int64_t right_len, feature& f) {
    extension_result r;
    chain_to_MA_deferred(tl, left, left_len, right, right_len, f,
                         f.ungapped_threshold.load(std::memory_order_acquire), r);
    commit_extension(r, f);
}

void chain_to_MA_deferred(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                          const std::uint8_t* right, std::int64_t right_len, const feature& f,
                          std::int64_t threshold, extension_result& out) {
    chain_ctx c{tl, left, left_len, right, right_len, dp_rows(), f.left_offset, threshold,
                out, run_scoring()};
    // Messages met while extending go to the record, to be written when it is committed.
    const message_capture capture(out.messages);
    walk_chain(c);
}

void chain_to_MA_all(std::span<tuple* const> heads, const std::uint8_t* left,
                     std::int64_t left_len, const std::uint8_t* right, std::int64_t right_len,
                     const feature& f, std::int64_t threshold, extension_result& out) {
    constexpr std::size_t head_ahead = 8, letters_ahead = 4, second_ahead = 2;
    const std::size_t n = heads.size();
    const std::int64_t off = f.left_offset;
    const auto fetch = [&](std::size_t k) {
        if (k + head_ahead < n) __builtin_prefetch(heads[k + head_ahead]);
        if (k + letters_ahead < n) {
            const tuple* h = heads[k + letters_ahead];
            prefetch_letters(h, left, right, off);
            if (const tuple* second = next_of(h)) __builtin_prefetch(second);
        }
        if (k + second_ahead < n)
            if (const tuple* second = next_of(heads[k + second_ahead]))
                prefetch_letters(second, left, right, off);
    };
    // The stages of the first chains, as if the walk had come from before them.
    for (std::size_t k = 0; k < head_ahead && k < n; ++k) __builtin_prefetch(heads[k]);
    for (std::size_t k = 0; k < letters_ahead && k < n; ++k) {
        prefetch_letters(heads[k], left, right, off);
        if (const tuple* second = next_of(heads[k])) __builtin_prefetch(second);
    }
    // Most chains close one run each, at their end (and the growth stays geometric).
    if (const std::size_t want = out.closes.size() + n; want > out.closes.capacity())
        out.closes.reserve(std::max(want, 2 * out.closes.capacity()));
    // One context for all: the walk of a chain starts from the list alone.
    tuple_list tl;
    chain_ctx c{tl, left, left_len, right, right_len, dp_rows(), off, threshold, out, run_scoring()};
    // Messages met while extending go to the record, to be written when it is committed.
    const message_capture capture(out.messages);
    for (std::size_t k = 0; k < n; ++k) {
        fetch(k);
        tl.head = heads[k];
        walk_chain(c);
    }
}

double segment_entropy(const std::uint8_t* seq, std::int64_t start, std::int64_t n) {
    if (n < 3) return 0.0;
    std::int64_t count[64] = {};
    const std::uint8_t* s = seq + start;
    std::int64_t cls = code_to_base[s[0]] * 4 + code_to_base[s[1]];
    for (std::int64_t k = 2; k < n; ++k) {
        cls = ((cls << 2) | code_to_base[s[k]]) & 63;
        ++count[cls];
    }
    const double total = static_cast<double>(n - 2);
    double h = 0.0;
    for (const std::int64_t x : count) {
        if (x == 0) continue;
        const double p = static_cast<double>(x) / total;
        h -= p * std::log(p);
    }
    return h / 0.6931471805599453;
}

void check_O_limit(feature& f, std::int64_t score) {
    const std::int64_t bits = score > 0 ? std::bit_width(static_cast<std::uint64_t>(score)) : 0;
    const std::int64_t b = static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
    const std::int64_t c = f.TUcount[bits];
    f.TUcount[bits] = c + 1;
    if (c < params.nb_ungapped_max || f.ungapped_threshold.load(rlx) >= b) return;

    f.ungapped_threshold.store(b, rlx);
    const std::int64_t ms = std::max(f.min_score.load(rlx), b);
    f.min_score.store(ms, rlx);
    char line[160];
    std::snprintf(line, sizeof line,
                  "  the ungapped score threshold is now set to %ld, the minimal alignment score "
                  "is %ld\n",
                  static_cast<long>(b), static_cast<long>(ms));
    warning("\n", "-O limit reached => increasing score threshold", line);
}

namespace {

// One record judged against the thresholds as they are now.
void commit_record(bool prechecked, std::int64_t S, std::int64_t total, MA* ma, feature& f) {
    if (prechecked && S <= f.ungapped_threshold.load(rlx)) {
        if (ma != nullptr) free_MA(ma);
        return;
    }
    check_O_limit(f, total);
    if (ma == nullptr) return;
    if (total > f.ungapped_threshold.load(rlx))
        append_MA(ma, f);
    else
        free_MA(ma);
}

// Writes messages[written, end) and moves `written` on.
void write_messages(const std::string& messages, std::size_t& written, std::size_t end) {
    if (end > written) message(std::string_view(messages).substr(written, end - written));
    written = std::max(written, end);
}

// The code byte of an early record.
constexpr std::uint8_t code_ma = 0x80, code_prechecked = 0x40, code_bits = 0x3f;

// The bit length of the score that the -O rule counts, which is all that it reads of it.
std::int64_t score_bits(std::int64_t total) {
    return total > 0 ? std::bit_width(static_cast<std::uint64_t>(total)) : 0;
}

// A placeholder list holds a header tuple and then one marker tuple per run of chains taken
// early, in list order. Both have pos marker_pos, below every horizon, so a placeholder is
// never active; the header's size is -1 and its diag names the last marker, a marker's size is
// its run in its block and its diag names the block.
constexpr std::int64_t marker_pos = std::numeric_limits<std::int64_t>::min();

bool is_placeholder(const tuple_list& l) {
    return l.head != nullptr && l.head->pos.load(rlx) == marker_pos;
}

template <class T>
T* named_by(const tuple& t) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(t.diag));
}
std::int64_t name_of(const void* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Moves the chain of l, or the runs its markers name, to `out`, and empties l.
void take_items(tuple_list& l, walk_taken& out) {
    if (l.head == nullptr) return;
    if (!is_placeholder(l)) {
        out.chains.push_back(l.head);
        l.head = nullptr;
        return;
    }
    for (tuple* t = l.head; t != nullptr;) {
        tuple* const next = next_of(t);
        if (t != l.head) out.runs.push_back({out.chains.size(), named_by<early_block>(*t), t->size.load(rlx)});
        free_tuple(t);
        t = next;
    }
    l.head = nullptr;
}

// Appends the markers first .. last to placeholder ph.
void append_markers(tuple_list& ph, tuple* first, tuple* last) {
    tuple* const header = ph.head;
    named_by<tuple>(*header)->next.store(first, rlx);
    header->diag = name_of(last);
}

// Takes the list after prev (never the tail) out of the list and frees its node.
void unlink_list(tuple_list* prev, tuple_list* l) {
    prev->next.store(l->next.load(rlx), rlx);
    l->head = nullptr;
    free_tuple_list_node(l);
}

// The walk from the list after `prev` up to the tail: every chain that ends before the bound of
// its stretch (below[k] after k pins) goes to `early`, a placeholder in its place.
// With `walked`, a stretch closed by a pin that a walk went through under a bound at least its
// present one is passed over: its lists were then all active under it or placeholders, they
// stay so (tuples only grow), and no list joins a closed stretch. Each stretch walked through
// gets its bound there.
void take_early_from(tuple_list* prev, tuple_list* tail, std::span<tuple_list* const> pins,
                     std::span<const std::int64_t> below, std::vector<early_take>& early,
                     std::vector<std::size_t>* segment, std::span<std::int64_t> walked = {}) {
    std::size_t pin = 0;
    while (pin < pins.size() && pins[pin] == prev) ++pin;
    const auto pass_walked = [&] {
        while (pin < walked.size() && pin < pins.size() && pins[pin] != tail && below[pin] <= walked[pin]) {
            prev = pins[pin];
            while (pin < pins.size() && pins[pin] == prev) ++pin;
        }
    };
    pass_walked();
    tuple_list* cur = prev->next.load(rlx);
    tuple_list* ph = nullptr;   // prev, when it is a placeholder of this segment
    tuple* run = nullptr;       // ph's last marker, when it was made for the chain before cur
    while (cur != nullptr && cur != tail) {
        tuple_list* next = cur->next.load(rlx);
        const bool pinned = pin < pins.size() && pins[pin] == cur;
        if (pinned) {
            ph = nullptr;
            run = nullptr;
        }
        if (is_placeholder(*cur)) {
            if (ph != nullptr) {
                tuple* const header = cur->head;
                append_markers(*ph, next_of(header), named_by<tuple>(*header));
                free_tuple(header);
                unlink_list(prev, cur);
            } else {
                ph = prev = cur;
            }
            run = nullptr;
        } else if (cur->head == nullptr || is_active(*cur, below[pin])) {
            ph = nullptr;
            run = nullptr;
            prev = cur;
        } else {
            tuple* const chain = cur->head;
            if (ph == nullptr) {
                run = CreateTuple(marker_pos, 0, 0);
                tuple* const header = CreateTuple(marker_pos, name_of(run), -1);
                header->next.store(run, rlx);
                cur->head = header;
                ph = prev = cur;
            } else {
                if (run == nullptr) {
                    run = CreateTuple(marker_pos, 0, 0);
                    append_markers(*ph, run, run);
                }
                unlink_list(prev, cur);
            }
            early.push_back({chain, run, ph->head});
            if (segment != nullptr) segment->push_back(pin);
        }
        if (pinned) {
            for (; pin < pins.size() && pins[pin] == cur; ++pin)
                if (pin < walked.size()) walked[pin] = below[pin];
            ph = nullptr;
            run = nullptr;
            const std::size_t at = pin;
            pass_walked();
            if (pin != at) next = prev->next.load(rlx);
        }
        cur = next;
    }
}

}  // namespace

void early_marker_set(tuple& marker, early_block* block, std::int64_t run) {
    marker.diag = name_of(block);
    marker.size.store(run, rlx);
}

tuple* early_marker_split(tuple& marker, tuple& header) {
    tuple* const m = CreateTuple(marker_pos, 0, 0);
    m->next.store(next_of(&marker), rlx);
    marker.next.store(m, rlx);
    if (named_by<tuple>(header) == &marker) header.diag = name_of(m);
    return m;
}

void keep_early(early_block& b, extension_result& r, std::int64_t threshold) {
    const std::size_t text0 = b.messages.size();
    std::size_t text_at = text0;
    for (close_record& rec : r.closes) {
        const std::int64_t bits = score_bits(rec.total);
        if (rec.ma == nullptr && !rec.prechecked && (std::int64_t{1} << bits) - 1 <= threshold) {
            ++b.counted[bits];   // its messages, if any, go before the next record kept
            continue;
        }
        if (text0 + rec.text_before > text_at) {
            text_at = text0 + rec.text_before;
            b.texts.emplace_back(b.codes.size(), text_at);
        }
        if (rec.ma != nullptr) {
            b.codes.push_back(code_ma);
            b.full.push_back(rec);
            continue;
        }
        b.codes.push_back(static_cast<std::uint8_t>((rec.prechecked ? code_prechecked : 0) | bits));
        if (rec.prechecked) b.values.push_back(rec.S);
    }
    b.messages += r.messages;
    r.closes.clear();
    r.messages.clear();
}

void commit_early_counts(early_block& b, feature& f) {
    for (std::size_t i = 0; i < 64; ++i) f.TUcount[i] += std::exchange(b.counted[i], 0);
}

void drop_early_block(early_block& b) {
    for (close_record& rec : b.full)
        if (rec.ma != nullptr) free_MA(rec.ma);
    b = early_block{};
}

void take_early_pinned(tuple_list* head, tuple_list* tail, std::span<tuple_list* const> pins,
                       std::span<const std::int64_t> below, std::vector<early_take>& early,
                       std::vector<std::size_t>& segment, std::span<std::int64_t> walked) {
    take_early_from(head, tail, pins, below, early, &segment, walked);
}

void end_early_run(early_block& b) {
    b.run_ends.push_back({b.codes.size(), b.values.size(), b.full.size(), b.texts.size(), b.messages.size()});
}

void commit_extension(extension_result& r, feature& f) {
    std::size_t written = 0;
    for (close_record& rec : r.closes) {
        write_messages(r.messages, written, rec.text_before);
        commit_record(rec.prechecked, rec.S, rec.total, rec.ma, f);
    }
    write_messages(r.messages, written, r.messages.size());
    r.closes.clear();
    r.messages.clear();
}

void commit_early(early_block& b, std::int64_t run, feature& f) {
    const auto k = static_cast<std::size_t>(run);
    const early_run_end from = k == 0 ? early_run_end{} : b.run_ends[k - 1];
    const early_run_end& to = b.run_ends[k];
    std::size_t written = from.messages, value = from.values, full = from.full, text = from.texts;
    for (std::size_t c = from.codes; c < to.codes; ++c) {
        if (text < to.texts && b.texts[text].first == c) write_messages(b.messages, written, b.texts[text++].second);
        const std::uint8_t code = b.codes[c];
        if ((code & code_ma) != 0) {
            const close_record& rec = b.full[full++];
            commit_record(rec.prechecked, rec.S, rec.total, rec.ma, f);
            continue;
        }
        const bool prechecked = (code & code_prechecked) != 0;
        const std::int64_t bits = code & code_bits;
        const std::int64_t S = prechecked ? b.values[value++] : 0;
        commit_record(prechecked, S, bits == 0 ? 0 : (std::int64_t{1} << (bits - 1)), nullptr, f);
    }
    write_messages(b.messages, written, to.messages);
    if (--b.uncommitted == 0) b = early_block{};
}

void take_finished_chains(feature& f, std::int64_t right_pos, bool all, walk_taken& out,
                          tuple_list* tail_then, bool early) {
    tuple_list* const head = f.tl_head;
    if (head == nullptr) return;
    if (all) {
        take_items(*head, out);
        tuple_list* cur = head->next.load(rlx);
        while (cur != nullptr) {
            take_items(*cur, out);
            remove_tuple_list(cur, head, f.tl_tail);
        }
        return;
    }
    // Lists at or after the tail may still be growing.
    tuple_list* const tail = tail_then != nullptr ? tail_then : f.tl_tail;
    const std::int64_t horizon = right_pos - gv_chain_window;
    std::int64_t active = 0;
    tuple_list* prev = nullptr;
    tuple_list* cur = head;
    while (cur != nullptr && cur != tail) {
        if (cur->head == nullptr) {
            prev = cur;
            cur = cur->next.load(rlx);
            continue;
        }
        if (is_active(*cur, horizon)) {
            if (++active == 5) {   // the rest of the list is mostly still growing
                if (early) take_early_from(prev, tail, {}, std::span(&horizon, 1), out.early, nullptr);
                break;
            }
            prev = cur;
            cur = cur->next.load(rlx);
            continue;
        }
        take_items(*cur, out);
        if (prev == nullptr) {   // the permanent first list stays
            prev = cur;
            cur = cur->next.load(rlx);
            continue;
        }
        remove_tuple_list(cur, prev, f.tl_tail);
    }
}

void flush_tuple_lists(const std::uint8_t* left, std::int64_t left_len, const std::uint8_t* right,
                       std::int64_t right_len, flush_mode mode, feature& f, std::int64_t right_pos,
                       tuple_list* tail) {
    const bool all = mode == flush_mode::final_all;
    if (f.tl_head == nullptr || (!all && tail == nullptr)) return;
    // The walk's choice first, then each chain in list order: the order a walk that extends
    // as it goes would give.
    walk_taken taken;
    take_finished_chains(f, right_pos, all, taken, all ? nullptr : tail);
    std::size_t r = 0;
    for (std::size_t k = 0; k <= taken.chains.size(); ++k) {
        for (; r < taken.runs.size() && taken.runs[r].at == k; ++r) commit_early(*taken.runs[r].block, taken.runs[r].run, f);
        if (k == taken.chains.size()) break;
        tuple_list tl;
        tl.head = taken.chains[k];
        chain_to_MA(tl, left, left_len, right, right_len, f);
    }
}

}  // namespace zelk
