#include "post/stats_traceback.h"

#include <cstdint>

#include "align/realign.h"
#include "hits/walk.h"
#include "sequence/nucleotide.h"

namespace zelk {

namespace {

constexpr walk_texts stats_texts = {
    {"", "left_alignment_SG_stats_Border() 1", "left_alignment_SG_stats_Border() 2", ""},
    {"alignment_SG_stats_Border()", "alignment_SG_stats_Border() 1",
     "alignment_SG_stats_Border() 2", "alignment_SG_stats_Border() 3"},
    {"right_alignment_SG_stats_Border()", "right_alignment_SG_stats_Border() 1",
     "right_alignment_SG_stats_Border() 2", "right_alignment_SG_stats_Border() 3"},
};

// A rolling trinucleotide window: the two high bits of each added base climb out through
// the top six bits, so the value is <= 63 (the code of the last three bases, oldest first)
// only once three bases have been added since the last reset.
constexpr std::uint32_t window_empty = 0xfc000000u;
inline std::uint32_t add_base(std::uint32_t w, std::uint8_t code) {
    return ((w << 2) | static_cast<std::uint32_t>(code_to_base[code])) & 0xfc00003fu;
}

// A pair of different letters x (first sequence, at i) and y (second, at j).
void count_mismatch(MA& a, std::int64_t i, std::int64_t j, std::uint8_t x, std::uint8_t y) {
    ++a.mut_left[i % 3];
    ++a.mut_right[j % 3];
    if (is_transition(x, y))
        ++a.transitions;
    else
        ++a.transversions;
}

void count_gap(MA& a, std::int64_t code) {
    ++a.indels;
    if (code == GAP1_OPEN || code == GAP1_EXTEND) {
        ++a.indel_left;
        if (code == GAP1_OPEN) ++a.indel_open_left;
    } else {
        ++a.indel_right;
        if (code == GAP2_OPEN) ++a.indel_open_right;
    }
}

void clear_counts(MA& a) {
    for (std::int64_t k = 0; k < 3; ++k) a.mut_left[k] = a.mut_right[k] = 0;
    a.transitions = a.transversions = 0;
    a.indels = a.indel_left = a.indel_right = 0;
    a.indel_open_left = a.indel_open_right = 0;
}

// Where the pair counts go: the feature's plain table, or a listed one.
struct table_pairs {
    std::int64_t* const* cells;
    void add(std::uint32_t r, std::uint32_t c) const { ++cells[r][c]; }
};
struct listed_pairs {
    pair_counts& p;
    void add(std::uint32_t r, std::uint32_t c) const {
        ++p.cells[r][c];
        p.cols[r] |= std::uint64_t{1} << c;
        p.rows |= std::uint64_t{1} << r;
    }
};

// The three windows carry over from one piece of the alignment to the next.
template <class Pairs>
struct stats_walk {
    const std::uint8_t* left;
    const std::uint8_t* right;
    MA& a;
    feature& f;
    Pairs pair_table;
    std::uint32_t w1 = window_empty;   // first-sequence letters of pairs
    std::uint32_t w2 = window_empty;   // second-sequence letters of pairs
    std::uint32_t wm = window_empty;   // letters of consecutive identical pairs

    void pair(std::int64_t i, std::int64_t j) {
        const std::uint8_t x = left[i], y = right[j];
        if (compared_base(x) == compared_base(y)) {
            wm = add_base(wm, x);
            if (wm <= 63) ++f.triplet_match[wm];
        } else {
            count_mismatch(a, i, j, x, y);
            wm = window_empty;
        }
        w1 = add_base(w1, x);
        if (w1 <= 63) ++f.triplet_left[w1];
        w2 = add_base(w2, y);
        if (w2 <= 63) ++f.triplet_right[w2];
        // AAA (0) is left out of the pair table on both sides.
        if (w1 >= 1 && w1 <= 63 && w2 >= 1 && w2 <= 63) pair_table.add(w1, w2);
    }

    // Letters facing gaps stay out of the sequence windows, which are not reset either.
    void column(std::int64_t code, std::int64_t i, std::int64_t j) {
        if (code == PAIR_AFTER_PAIR || code == PAIR_AFTER_GAP) {
            pair(i, j);
            return;
        }
        wm = window_empty;
        count_gap(a, code);
    }

    void pairs(std::int64_t i, std::int64_t j, std::int64_t n) { tuple_stats(i, j, n); }

    // A tuple: n pair columns from (i, j).
    void tuple_stats(std::int64_t i, std::int64_t j, std::int64_t n) {
        for (std::int64_t k = 0; k < n; ++k) pair(i + k, j + k);
    }
};

// The MA's counts alone, without the trinucleotide windows and tables.
struct count_walk {
    const std::uint8_t* left;
    const std::uint8_t* right;
    MA& a;

    void pair(std::int64_t i, std::int64_t j) {
        const std::uint8_t x = left[i], y = right[j];
        if (compared_base(x) != compared_base(y)) count_mismatch(a, i, j, x, y);
    }

    void column(std::int64_t code, std::int64_t i, std::int64_t j) {
        if (code == PAIR_AFTER_PAIR || code == PAIR_AFTER_GAP)
            pair(i, j);
        else
            count_gap(a, code);
    }

    void pairs(std::int64_t i, std::int64_t j, std::int64_t n) {
        for (std::int64_t k = 0; k < n; ++k) pair(i + k, j + k);
    }
};

}  // namespace

void stats_MA(const std::uint8_t* left, const std::uint8_t* right, std::int64_t left_offset,
              MA& a, feature& f) {
    stats_walk<table_pairs> w{left, right, a, f, table_pairs{f.triplet_pairs.get()}};
    walk_MA(left, right, left_offset, a, stats_texts, w);
}

namespace {

void clear_MA_fields(MA& a, feature& f) {
    clear_counts(a);
    for (std::int64_t k = 0; k < 64; ++k) f.triplet_left[k] = f.triplet_right[k] = f.triplet_match[k] = 0;
}

}  // namespace

void stats_MA_listed(const std::uint8_t* left, const std::uint8_t* right, MA& a, feature& f, pair_counts& pairs) {
    clear_MA_fields(a, f);
    stats_walk<listed_pairs> w{left, right, a, f, listed_pairs{pairs}};
    walk_MA(left, right, 0, a, stats_texts, w);
}

void count_MA_stats(const std::uint8_t* left, const std::uint8_t* right, MA& a) {
    clear_counts(a);
    count_walk w{left, right, a};
    walk_MA(left, right, 0, a, stats_texts, w);
}

void clear_MA_stats(MA& a, feature& f) {
    clear_MA_fields(a, f);
    for (std::int64_t r = 0; r < 64; ++r)
        for (std::int64_t c = 0; c < 64; ++c) f.triplet_pairs[r][c] = 0;
}

}  // namespace zelk
