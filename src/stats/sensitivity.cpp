#include "stats/sensitivity.h"

#include <cstring>

#include "base/diag.h"
#include "base/memory.h"

namespace zelk {

namespace {

// The scan for rho needs about 1 / ((1 - p) p^k) columns (10^18 for -m 99 and k = 9), and the
// random walk behind delta costs about 3 rho^2 steps: this bound keeps both within seconds.
constexpr std::int64_t max_rho = 500000;

double* new_doubles(std::int64_t count, const char* object, const char* function) {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    auto* a = static_cast<double*>(checked_malloc(bytes, object, function));
    std::memset(a, 0, bytes);
    return a;
}

// out = a[0 .. da] * b[0 .. db], truncated after out[last]; out must be zero on entry. With the
// degrees kept below, no product actually reaches past 2n, so the truncation loses nothing.
// Far from the centre the probabilities fall to denormals and zeros, slow to multiply and of no
// weight: terms below `negligible` are left out (no sum moves by more than 1e-50, far below the
// rounding of the quantile sums), so a wide walk costs the square of its live width, not rho^2
// steps through denormals (-m 72 -i 65 took 15 s).
constexpr double negligible = 1e-60;

void convolve(const double* a, std::int64_t da, const double* b, std::int64_t db, double* out,
              std::int64_t last) {
    std::int64_t lo = 0, hi = db;
    while (lo <= hi && b[lo] < negligible) ++lo;
    while (hi >= lo && b[hi] < negligible) --hi;
    for (std::int64_t i = 0; i <= da && i <= last; ++i) {
        const double ai = a[i];
        if (ai < negligible) continue;
        const std::int64_t top = hi < last - i ? hi : last - i;
        for (std::int64_t j = lo; j <= top; ++j) out[i + j] += ai * b[j];
    }
}

}  // namespace

double power_real(double x, std::int64_t a) {
    double r = 1.0;
    while (a > 0) {
        if ((a & 1) != 0) r *= x;
        a >>= 1;
        if (a > 0) x *= x;
    }
    return r;
}

// P(T = t) for the end t of the first run of k matches: 0 before k, p^k at k, and afterwards
// (1 - P(T <= t - k - 1)) (1 - p) p^k. Only the last k + 1 values are needed for the sum s.
std::int64_t waiting_time_distrib_2(std::int64_t k, double p, double alpha) {
    if (k < 0) k = 0;
    const double c = power_real(p, k);
    owned<double[]> ring(new_doubles(k + 1, "last_k_prob", "waiting_time_distrib_2()"));
    double s = 0.0, total = 0.0;
    std::int64_t t = 0;
    if (1.0 - alpha <= 0.0) return 0;
    while (total < 1.0 - alpha) {
        if (t >= max_rho)
            fatal("the seed sensitivity distance rho would exceed 500000 columns : please lower the "
                  "mutation rate (-m), raise the tolerance (-a) or use seeds of a smaller weight");
        const std::int64_t slot = t % (k + 1);
        double pt = 0.0;
        if (t == k) {
            pt = c;
        } else if (t > k) {
            s += ring[slot];
            pt = (1.0 - s) * (1.0 - p) * c;
        }
        ring[slot] = pt;
        total += pt;
        ++t;
    }
    return t;
}

// The diagonal shift after n columns is the n-th power of the step polynomial
// u = x/2 z^0 + (1 - x) z^1 + x/2 z^2 (shift -1, 0, +1), taken by binary exponentiation.
owned<double[]> randomwalk_probability_of_pos3(std::int64_t n, double x) {
    if (n < 0) n = 0;
    const std::int64_t size = 2 * n + 1;
    owned<double[]> u(new_doubles(size, "u", "randomwalk_probability_of_pos3()"));
    owned<double[]> f(new_doubles(size, "f", "randomwalk_probability_of_pos3()"));
    owned<double[]> t(new_doubles(size, "t", "randomwalk_probability_of_pos3()"));
    f[0] = 1.0;
    std::int64_t df = 0;
    if (n > 0) {
        u[0] = x / 2.0;
        u[1] = 1.0 - x;
        u[2] = x / 2.0;
    }
    std::int64_t du = 2;
    for (std::int64_t bits = n; bits > 0;) {
        if ((bits & 1) != 0) {
            convolve(f.get(), df, u.get(), du, t.get(), 2 * n);
            df += du;
            std::memset(f.get(), 0, static_cast<std::size_t>(size) * sizeof(double));
            f.swap(t);
        }
        bits >>= 1;
        if (bits == 0) break;
        convolve(u.get(), du, u.get(), du, t.get(), 2 * n);
        du *= 2;
        std::memset(u.get(), 0, static_cast<std::size_t>(size) * sizeof(double));
        u.swap(t);
    }
    return f;
}

std::int64_t compute_delta(std::int64_t rho_value, double x, double alpha) {
    if (rho_value <= 0) return 0;
    const owned<double[]> P = randomwalk_probability_of_pos3(rho_value, x);
    const double* at = P.get() + rho_value;   // at[d] = P(shift d)
    double c = at[0];
    if (c >= 1.0 - alpha) return 0;
    std::int64_t d = 1;
    for (;; ++d) {
        c += at[-d] + at[d];
        if (c >= 1.0 - alpha || d == rho_value) break;
    }
    return d;
}

}  // namespace zelk
