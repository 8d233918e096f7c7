/*
 * Decides which MAs of a feature survive, on score first and on trinucleotide entropy after that.
 * The list filter walks the links once, and each MA that beats the score threshold is traced,
 * which fills the feature's trinucleotide tables and a thread's own pair table. Entropy and mutual
 * information are then computed from those tables and stored in the MA. The tables are scratch
 * space shared through the feature, so two threads must not trace with the same feature at once.
 */
#include "post/filter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "base/params.h"
#include "post/stats_traceback.h"
#include "stats/scoring.h"

namespace zelk {

namespace {

constexpr double ln2 = 0.6931471805599453;

}  // namespace

// Shannon entropy in bits, from 0 when a single trinucleotide occurs to 6 when all 64 are equally
// frequent. Two cells of 5 give p = 0.5 each, a sum of ln 0.5 and a result of 1. An empty table
// gives 0, which also avoids dividing by zero.
double triplet_entropy(const std::int64_t counts[64]) {
    std::int64_t total = 0;
    for (int i = 0; i < 64; ++i) total += counts[i];
    if (total == 0) return 0.0;
    const double t = static_cast<double>(total);
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
        if (counts[i] == 0) continue;
        const double p = static_cast<double>(counts[i]) / t;
        sum += p * std::log(p);
    }
    return -sum / ln2;
}

// Sums f log2 f over the occupied cells. A diagonal cell uses its observed share of the pairs,
// while an off-diagonal one uses the background frequency, so its own count matters only by being
// nonzero and by adding to the total.
double triplet_mutual_info(std::int64_t* const* pairs) {
    std::int64_t total = 0;
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) total += pairs[r][c];
    if (total == 0) return 0.0;
    const double t = static_cast<double>(total);
    double sum = 0.0;
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 64; ++c) {
            if (pairs[r][c] == 0) continue;
            const double f = r == c ? static_cast<double>(pairs[r][c]) / t : gv_triplet_pair_freq[r][c];
            // A trinucleotide absent from a whole file has background 0; 0 ln 0 counts as 0
            // rather than turning the sort key into NaN.
            if (f > 0.0) sum += f * std::log(f);
        }
    }
    return sum / ln2;
}

// Bit c of cols[r] lists cell (r, c), and rows lists the rows in use. To match the full-table
// overload, a listed cell must hold a nonzero count.
double triplet_mutual_info(pair_counts& pairs) {
    // The cells in use in table order, so the sum adds the same terms in the same order.
    std::int64_t total = 0;
    for (std::uint64_t rows = pairs.rows; rows != 0; rows &= rows - 1) {
        const int r = std::countr_zero(rows);
        for (std::uint64_t cols = pairs.cols[r]; cols != 0; cols &= cols - 1)
            total += pairs.cells[r][std::countr_zero(cols)];
    }
    double sum = 0.0;
    for (std::uint64_t rows = pairs.rows; rows != 0; rows &= rows - 1) {
        const int r = std::countr_zero(rows);
        for (std::uint64_t cols = pairs.cols[r]; cols != 0; cols &= cols - 1) {
            const int c = std::countr_zero(cols);
            if (r == c) {
                const double f = static_cast<double>(pairs.cells[r][c]) / static_cast<double>(total);
                if (f > 0.0) sum += f * std::log(f);
            } else if (const double f = gv_triplet_pair_freq[r][c]; f > 0.0) {
                // The logarithm is recomputed only when the background frequency differs from the
                // one the cached term was made with.
                if (pairs.seen[r][c] != f) {
                    pairs.seen[r][c] = f;
                    pairs.term[r][c] = f * std::log(f);
                }
                sum += pairs.term[r][c];
            }
            // Cells and bits are cleared as they are read, so the next trace starts from an empty
            // table without a sweep of all 4096 cells.
            pairs.cells[r][c] = 0;
        }
        pairs.cols[r] = 0;
    }
    pairs.rows = 0;
    return total == 0 ? 0.0 : sum / ln2;
}

bool filter_MA(feature& f, MA& a, const std::uint8_t* left, const std::uint8_t* right) {
    // The score test comes first: the traceback is only paid for reportable alignments.
    if (f.min_score.load(std::memory_order_acquire) >= a.score) return true;
    return trace_MA(f, a, left, right);
}

bool trace_MA(feature& f, MA& a, const std::uint8_t* left, const std::uint8_t* right) {
    // Each thread's own table, clear between uses.
    thread_local const std::unique_ptr<pair_counts> pairs = std::make_unique<pair_counts>();
    stats_MA_listed(left, right, a, f, *pairs);
    double e = static_cast<double>(a.entropy);
    // The entropy already in the MA takes part in the minimum, so a trace can lower it but not
    // raise it.
    e = std::fmin(e, triplet_entropy(f.triplet_match));
    e = std::fmin(e, triplet_entropy(f.triplet_left));
    e = std::fmin(e, triplet_entropy(f.triplet_right));
    a.entropy = static_cast<float>(e);
    a.mutual_info = static_cast<float>(triplet_mutual_info(*pairs));
    return params.entropy_min > static_cast<double>(a.entropy);
}

void filter_MA_list(feature& f, const std::uint8_t* left, const std::uint8_t* data,
                    const std::int64_t* chunkstart) {
    MA* kept_tail = nullptr;
    MA* a = f.ma_head;
    f.ma_head = nullptr;
    while (a != nullptr) {
        // Read before the test, since a dropped MA is freed.
        MA* next = a->next;
        if (filter_MA(f, *a, left, data + chunkstart[a->right_chunk])) {
            free_MA(a);
        } else {
            if (kept_tail == nullptr)
                f.ma_head = a;
            else
                kept_tail->next = a;
            kept_tail = a;
        }
        a = next;
    }
    // The last survivor may still point to a freed MA.
    if (kept_tail != nullptr) kept_tail->next = nullptr;
    f.ma_tail = kept_tail;
}

}  // namespace zelk
