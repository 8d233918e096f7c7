#include "hits/extension.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

    std::int64_t score(const tuple& t) const { return tuple_score(t, left, right, off); }

    // Overlapping tuples are charged twice the largest matrix value per shared letter, so an
    // overlap never looks cheaper than the letters it repeats.
    std::int64_t gap(const tuple& a, const tuple& b, std::int64_t drop_score) const {
        const box A = box_of(a, off), B = box_of(b, off);
        const std::int64_t gl = B.lb - A.le, gr = B.rb - A.re;
        if (gl < 0 || gr < 0)
            return params.gap_open + params.gap_extend * std::abs(gl - gr) +
                   2 * max_abs_cost * std::min(gl, gr);
        return connect_tuples(left, A.le, gl, right, A.re, gr, params.xdrop + drop_score, band_of(f), sc);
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
        const std::int64_t via_direct = c.gap(*r.cur, *M, sM) + sM;
        if (via_direct > 0 && h.g + h.s + c.gap(*h.t, *M, sM) + sM < via_direct) return M;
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
    const std::int64_t e = h.s + r.PS + c.gap(*r.prev, *h.t, h.s);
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
    const std::int64_t e = c.gap(*r.cur, *G, h.s) + sG + r.RS;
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
        const candidate h{H, sn, c.gap(*r.cur, *H, sn), std::max(r.RS, sn)};
        step s = join(c, r, h);
        if (s == step::not_taken) s = replace(c, r, h);
        if (s == step::not_taken) s = skip(c, r, h);
        if (s == step::not_taken) close_or_drop_step(c, r, h);
        if (s == step::violation) return false;
    }
    return true;
}

// Messages met while extending go to the record, to be written when it is committed.
struct capture_messages {
    std::string* was;
    explicit capture_messages(extension_result& out) : was(gp_message_capture) {
        gp_message_capture = &out.messages;
    }
    ~capture_messages() { gp_message_capture = was; }
    capture_messages(const capture_messages&) = delete;
    capture_messages& operator=(const capture_messages&) = delete;
};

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
    // The matrix block read directly (row x at 32 x): one load per letter pair.
    const std::int64_t* const cells = gp_matrix[0];
    const std::uint8_t* const l = left + b.lb;
    const std::uint8_t* const r = right + b.rb;
    std::int64_t s = 0;
    for (std::int64_t k = 0; k < b.re - b.rb; ++k) s += cells[32 * l[k] + r[k]];
    return s;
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
    const capture_messages capture(out);
    walk_chain(c);
}

void chain_to_MA_all(const std::vector<tuple*>& heads, const std::uint8_t* left,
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
    const capture_messages capture(out);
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

void commit_extension(extension_result& r, feature& f) {
    std::size_t written = 0;
    const auto write_to = [&](std::size_t end) {
        if (end > written) message(std::string_view(r.messages).substr(written, end - written));
        written = end;
    };
    for (close_record& rec : r.closes) {
        write_to(rec.text_before);
        if (rec.prechecked && rec.S <= f.ungapped_threshold.load(rlx)) {
            if (rec.ma != nullptr) free_MA(rec.ma);
            continue;
        }
        check_O_limit(f, rec.total);
        if (rec.ma == nullptr) continue;
        if (rec.total > f.ungapped_threshold.load(rlx))
            append_MA(rec.ma, f);
        else
            free_MA(rec.ma);
    }
    write_to(r.messages.size());
    r.closes.clear();
    r.messages.clear();
}

void take_finished_chains(feature& f, std::int64_t right_pos, bool all, std::vector<tuple*>& out,
                          tuple_list* tail_then) {
    tuple_list* const head = f.tl_head;
    if (head == nullptr) return;
    const auto take = [&](tuple_list& l) {
        if (l.head != nullptr) out.push_back(l.head);
        l.head = nullptr;
    };
    if (all) {
        take(*head);
        tuple_list* cur = head->next.load(rlx);
        while (cur != nullptr) {
            take(*cur);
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
            if (++active == 5) break;   // the rest of the list is mostly still growing
            prev = cur;
            cur = cur->next.load(rlx);
            continue;
        }
        take(*cur);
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
    std::vector<tuple*> chains;
    take_finished_chains(f, right_pos, all, chains, all ? nullptr : tail);
    for (tuple* head : chains) {
        tuple_list tl;
        tl.head = head;
        chain_to_MA(tl, left, left_len, right, right_len, f);
    }
}

}  // namespace zelk
