#include "stats/scoring.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/diag.h"
#include "base/memory.h"
#include "sequence/matrix.h"

namespace zelk {

namespace {

constexpr double ln16 = 2.772588722239781;
constexpr double ln2 = 0.6931471805599453;
constexpr std::int64_t code_U = 7;

// 20 * span + 21 cells must stay within 2^22; 209714 is the widest span that fits.
constexpr std::int64_t max_distribution = 4194304;
constexpr std::int64_t max_span = (max_distribution - 21) / 20;
constexpr double max_exponent_factor = 1e17;

constexpr const char* lambda_error =
    "Lambda value cannot be computed : a common reason is a strong AT/GC sequence bias, so "
    "please fix it with the \\'-L\\' option, or change the scoring system with the \\'-C\\' "
    "parameter";

std::int64_t acgt_score(std::int64_t i, std::int64_t j) { return gp_matrix[i][j]; }

// A pair that never occurs adds nothing; skipping it also keeps 0 * e^(large) = 0 * inf from
// turning f into NaN.
double lambda_function(const double pair_freq[16], double x) {
    double f = 0.0;
    for (std::int64_t i = 0; i < 4; ++i)
        for (std::int64_t j = 0; j < 4; ++j)
            if (pair_freq[4 * i + j] != 0.0)
                f += pair_freq[4 * i + j] * std::exp(x * static_cast<double>(acgt_score(i, j)));
    return f;
}

// A pair of extreme composition (p near 0.99 off the diagonal) has a factor near infinity;
// the rescaled score saturates at the 32-bit range that matrix costs live in.
std::int64_t rescaled(std::int64_t old, double factor, double rounding) {
    if (old == 0) return 0;   // 0 * inf would be NaN; any finite factor gives trunc(+-0.5) = 0
    const double v = static_cast<double>(old) * factor + rounding;
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return static_cast<std::int64_t>(hi);
    if (v <= lo) return static_cast<std::int64_t>(lo);
    return static_cast<std::int64_t>(v);
}

// floor() of a huge or infinite bound (m or n of 0, K tiny) saturates instead of overflowing.
std::int64_t saturated_floor(double v) {
    constexpr double limit = 9.2e18;
    if (std::isnan(v)) return 0;
    if (v >= limit) return std::numeric_limits<std::int64_t>::max();
    if (v <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::floor(v));
}

}  // namespace

void triplet_pair_frequencies(const std::int64_t first[64], const std::int64_t second[64]) {
    std::int64_t t1 = 0, t2 = 0;
    for (std::int64_t i = 0; i < 64; ++i) {
        t1 += first[i];
        t2 += second[i];
    }
    // A file without trinucleotides gives nothing to compare: 0 everywhere instead of 0/0.
    const double total = static_cast<double>(t1) * static_cast<double>(t2);
    for (std::int64_t r = 0; r < 64; ++r)
        for (std::int64_t c = 0; c < 64; ++c)
            gv_triplet_pair_freq[r][c] =
                total == 0.0 ? 0.0
                             : static_cast<double>(first[r]) * static_cast<double>(second[c]) / total;
}

void base_frequencies(std::int64_t first[4], std::int64_t second[4]) {
    std::int64_t* counts[2] = {first, second};
    for (std::int64_t f = 0; f < 2; ++f) {
        std::int64_t* c = counts[f];
        std::int64_t sum = c[0] + c[1] + c[2] + c[3];
        if (sum == 0) {
            c[0] = c[1] = c[2] = c[3] = 1;
            sum = 4;
        }
        for (std::int64_t b = 0; b < 4; ++b)
            gv_base_freq[4 * f + b] = static_cast<double>(c[b]) / static_cast<double>(sum);
    }
}

void pair_frequencies() {
    for (std::int64_t i = 0; i < 4; ++i)
        for (std::int64_t j = 0; j < 4; ++j)
            gv_pair_freq[4 * i + j] = gv_base_freq[i] * gv_base_freq[4 + j];
}

bool composition_bias_adjust() {
    double factor[16];
    for (std::int64_t i = 0; i < 4; ++i) {
        for (std::int64_t j = 0; j < 4; ++j) {
            const double l = std::fabs(std::log(gv_pair_freq[4 * i + j] + 0.01));
            factor[4 * i + j] = i == j ? l / ln16 : ln16 / l;
        }
    }
    bool changed = false;
    for (const std::int64_t row_case : {0, 16}) {
        for (const std::int64_t col_case : {0, 16}) {
            for (std::int64_t i = 0; i < 4; ++i) {
                std::int64_t* row = gp_matrix[i + row_case];
                for (std::int64_t j = 0; j < 4; ++j) {
                    const std::int64_t old = row[j + col_case];
                    const std::int64_t now = rescaled(old, factor[4 * i + j], i == j ? 0.5 : -0.5);
                    row[j + col_case] = now;
                    changed = changed || now != old;
                }
                row[code_U + col_case] = row[3 + col_case];
            }
            const std::int64_t* t_row = gp_matrix[3 + row_case];
            std::int64_t* u_row = gp_matrix[code_U + row_case];
            for (std::int64_t j = 0; j < 4; ++j) u_row[j + col_case] = t_row[j + col_case];
            u_row[code_U + col_case] = t_row[code_U + col_case];
        }
    }
    return changed;
}

// f(x) = sum p_ij e^(x s_ij) starts at 1 and falls while the expected score is negative; it
// comes back to 1 only if some pair that can occur (p_ij > 0) scores above 0. Without one,
// f(x) < 1 for every x > 0 and the doubling below would never stop.
double computeLambda(const double pair_freq[16]) {
    double expected = 0.0;
    bool positive_pair = false;
    for (std::int64_t i = 0; i < 4; ++i) {
        for (std::int64_t j = 0; j < 4; ++j) {
            const double p = pair_freq[4 * i + j];
            const std::int64_t s = acgt_score(i, j);
            expected += p * static_cast<double>(s);
            positive_pair = positive_pair || (p > 0.0 && s > 0);
        }
    }
    if (expected >= 0.0 || !positive_pair) fatal(lambda_error);

    double lo = 0.0, hi = 1.0;
    if (lambda_function(pair_freq, 1.0) < 1.0) {
        lo = 1.0;
        for (;;) {
            hi = 2.0 * lo;
            if (!(lambda_function(pair_freq, hi) < 1.0)) break;
            // Unreachable with a positive pair (its term overflows first); kept as a backstop.
            if (!(hi < 1e300)) fatal(lambda_error);
            lo = hi;
        }
    }
    double mid = 0.0;
    while (hi - lo > 1e-9) {
        mid = (lo + hi) * 0.5;
        if (lambda_function(pair_freq, mid) > 1.0)
            hi = mid;
        else
            lo = mid;
    }
    return mid;
}

// K from the series sigma = sum_k (A_k + B_k) / k over the distributions P_k of the sum of k
// scores, A_k = sum_{v<0} e^(lambda v) P_k(v), B_k = P_k(v >= 0), then
// K = lambda e^(-2 sigma) / (H (1 - e^(-lambda))), H = lambda sum p s e^(lambda s).
double computeK(const double pair_freq[16], double lambda_value) {
    std::int64_t smax = 0, smin = 0;
    for (std::int64_t i = 0; i < 4; ++i) {
        for (std::int64_t j = 0; j < 4; ++j) {
            const std::int64_t s = acgt_score(i, j);
            if (s > smax) smax = s;
            if (s < smin) smin = s;
        }
    }
    // Each bound is checked alone first so that smax - smin cannot overflow.
    if (smax > max_span || smin < -max_span || 20 * (smax - smin) + 21 > max_distribution)
        fatal("compute K is not possible, because the scores given (-C parameter) are too large");

    const std::int64_t L = 20 * (smax - smin) + 21;
    const std::int64_t zero = 20 * -smin;   // index of the sum 0
    const std::size_t bytes = static_cast<std::size_t>(L) * sizeof(double);
    owned<double[]> pr(static_cast<double*>(checked_malloc(bytes, "pr", "computeK()")));
    owned<double[]> pr_new(static_cast<double*>(checked_malloc(bytes, "pr_new", "computeK()")));
    std::memset(pr.get(), 0, bytes);
    std::memset(pr_new.get(), 0, bytes);
    pr[zero] = 1.0;

    double* cur = pr.get();
    double* next = pr_new.get();
    double sigma = 0.0;
    for (std::int64_t k = 1; k < 20; ++k) {
        // The sums of k - 1 scores lie in [(k-1) smin, (k-1) smax]; only that range is walked.
        const std::int64_t from = zero + (k - 1) * smin, to = zero + (k - 1) * smax;
        for (std::int64_t v = from; v <= to; ++v) {
            const double pv = cur[v];
            if (pv == 0.0) continue;
            for (std::int64_t i = 0; i < 4; ++i) {
                for (std::int64_t j = 0; j < 4; ++j) {
                    const double p = pair_freq[4 * i + j];
                    if (p != 0.0) next[v + acgt_score(i, j)] += pv * p;
                }
            }
        }
        std::memset(cur + from, 0, static_cast<std::size_t>(to - from + 1) * sizeof(double));
        double* swap = cur;
        cur = next;
        next = swap;

        double A = 0.0, B = 0.0;
        if (smin < 0) {
            // e^(lambda v) is monotone in v, so the largest factor sits at one end of v < 0.
            const double f_near = std::exp(-lambda_value);
            const double f_far = std::exp(lambda_value * static_cast<double>(k * smin));
            if (f_near > max_exponent_factor || f_far > max_exponent_factor)
                fatal("compute K,  exponent is too large");
            for (std::int64_t v = k * smin; v < 0; ++v)
                if (cur[zero + v] != 0.0)
                    A += std::exp(lambda_value * static_cast<double>(v)) * cur[zero + v];
        }
        for (std::int64_t v = 0; v <= k * smax; ++v) B += cur[zero + v];
        sigma += (A + B) / static_cast<double>(k);
    }

    double H = 0.0;
    for (std::int64_t i = 0; i < 4; ++i) {
        for (std::int64_t j = 0; j < 4; ++j) {
            const double s = static_cast<double>(acgt_score(i, j));
            if (pair_freq[4 * i + j] != 0.0) H += pair_freq[4 * i + j] * s * std::exp(lambda_value * s);
        }
    }
    H *= lambda_value;
    return lambda_value * std::exp(-2.0 * sigma) / (H * (1.0 - std::exp(-lambda_value)));
}

std::int64_t compute_minimal_score(std::int64_t m, std::int64_t n, double K_value, double lambda_value,
                                   double E) {
    const double kmn = K_value * static_cast<double>(m) * static_cast<double>(n);
    return saturated_floor((std::log(kmn) - std::log(E)) * (1.0 / lambda_value));
}

double compute_evalue(std::int64_t m, std::int64_t n, std::int64_t score, double K_value,
                      double lambda_value) {
    return K_value * static_cast<double>(m) * static_cast<double>(n) *
           std::exp(-lambda_value * static_cast<double>(score));
}

double compute_bitscore(std::int64_t score, double K_value, double lambda_value) {
    return (lambda_value * static_cast<double>(score) - std::log(K_value)) / ln2;
}

double triplet_mutation_probability(std::int64_t a, std::int64_t b, std::int64_t c) {
    // n!/(a! b! c!) (1/3)^n: multiplying by d/3 first keeps the partial products in range up to
    // n = 215 or so; past that n!/3^n overflows, and the same product is summed as logarithms.
    const std::int64_t n = a + b + c;
    double r = 1.0;
    for (std::int64_t d = 1; d <= n; ++d) r *= static_cast<double>(d) / 3.0;
    if (std::isinf(r)) {
        double log_r = 0.0;
        for (std::int64_t d = 1; d <= n; ++d) log_r += std::log(static_cast<double>(d) / 3.0);
        for (const std::int64_t x : {a, b, c})
            for (std::int64_t d = 2; d <= x; ++d) log_r -= std::log(static_cast<double>(d));
        return std::exp(log_r);
    }
    for (std::int64_t d = 1; d <= a; ++d) r /= static_cast<double>(d);
    for (std::int64_t d = 1; d <= b; ++d) r /= static_cast<double>(d);
    for (std::int64_t d = 1; d <= c; ++d) r /= static_cast<double>(d);
    return r;
}

}  // namespace zelk
