#include "stats/sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/diag.h"
#include "base/memory.h"

namespace zelk {
namespace {

class Sensitivity : public ::testing::Test {
protected:
    void SetUp() override {
        newline_pending = false;
        rho = delta = gv_chain_window = 0;
    }
};

// Oracles coded apart: the chance that a run of k matches has ended by column t from a Markov
// chain over the current run length, and the diagonal shift by n one-column steps.
std::int64_t markov_rho(std::int64_t k, double p, double alpha) {
    std::vector<double> run(static_cast<std::size_t>(k), 0.0);   // run[r]: current run r < k
    double done = 0.0;
    if (k == 0) return 1;
    run[0] = 1.0;
    for (std::int64_t t = 1;; ++t) {
        std::vector<double> next(run.size(), 0.0);
        for (std::int64_t r = 0; r < k; ++r) {
            next[0] += run[r] * (1.0 - p);
            if (r + 1 == k)
                done += run[r] * p;
            else
                next[r + 1] += run[r] * p;
        }
        run.swap(next);
        if (done >= 1.0 - alpha) return t + 1;
    }
}

std::vector<double> stepwise_walk(std::int64_t n, double x) {
    std::vector<double> P(static_cast<std::size_t>(2 * n + 1), 0.0);
    P[static_cast<std::size_t>(n)] = 1.0;
    for (std::int64_t s = 0; s < n; ++s) {
        std::vector<double> next(P.size(), 0.0);
        for (std::size_t i = 0; i < P.size(); ++i) {
            if (P[i] == 0.0) continue;
            next[i - 1] += P[i] * x / 2;
            next[i] += P[i] * (1 - x);
            next[i + 1] += P[i] * x / 2;
        }
        P.swap(next);
    }
    return P;
}

TEST_F(Sensitivity, WorkedValues) {
    struct worked_case {
        std::int64_t m, i, a, k, rho, delta;
    };
    constexpr worked_case cases[] = {{25, 8, 5, 9, 135, 6},  {10, 8, 5, 9, 36, 3},
                                     {25, 0, 5, 9, 135, 0},  {25, 8, 1, 9, 204, 10},
                                     {25, 8, 50, 9, 37, 1},  {0, 8, 5, 9, 10, 2},
                                     {25, 8, 5, 11, 256, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "-m " << c.m << " -i " << c.i << " -a " << c.a
                                        << " k " << c.k);
        const double alpha = static_cast<double>(c.a) / 100.0;
        const double p = 1.0 - static_cast<double>(c.m) / 100.0;
        const std::int64_t r = waiting_time_distrib_2(c.k, p, alpha);
        EXPECT_EQ(r, c.rho);
        EXPECT_EQ(compute_delta(r, static_cast<double>(c.i) / 100.0, alpha), c.delta);
    }
}

TEST_F(Sensitivity, RhoAgainstMarkovChain) {
    struct rho_case {
        std::int64_t k;
        double p, alpha;
    };
    constexpr rho_case cases[] = {
        {1, 0.5, 0.05}, {4, 0.9, 0.2}, {9, 0.5, 0.01}, {12, 0.8, 0.1}, {16, 0.95, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " p " << c.p << " alpha " << c.alpha);
        EXPECT_EQ(waiting_time_distrib_2(c.k, c.p, c.alpha), markov_rho(c.k, c.p, c.alpha));
    }
}

TEST_F(Sensitivity, RhoEdges) {
    // No mutation: the first k columns are the run, whatever the tolerance.
    for (std::int64_t k : {0, 1, 9, 16}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(waiting_time_distrib_2(k, 1.0, 0.05), k + 1);
        EXPECT_EQ(waiting_time_distrib_2(k, 1.0, 0.99), k + 1);
    }
    // A seed of weight 0 or 1 needs no match at all.
    EXPECT_EQ(waiting_time_distrib_2(0, 0.25, 0.05), 1);
    EXPECT_EQ(waiting_time_distrib_2(9, 0.75, 1.0), 0);
}

TEST_F(Sensitivity, RhoBound) {
    // -m 99 with k = 9 would need about 1e18 columns.
    EXPECT_EXIT(waiting_time_distrib_2(9, 0.01, 0.05), ::testing::ExitedWithCode(1),
                R"(\* Error : "the seed sensitivity distance rho would exceed 500000 columns : )"
                R"(please lower the mutation rate \(-m\), raise the tolerance \(-a\) or use seeds )"
                R"(of a smaller weight" )");
    EXPECT_EXIT(waiting_time_distrib_2(3, 0.0, 0.05), ::testing::ExitedWithCode(1), "rho would exceed");
}

TEST_F(Sensitivity, RandomWalkAgainstStepwise) {
    for (std::int64_t n : {0, 1, 2, 3, 7, 64, 135, 300}) {
        for (double x : {0.0, 0.08, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " x " << x);
            const owned<double[]> P = randomwalk_probability_of_pos3(n, x);
            const std::vector<double> want = stepwise_walk(n, x);
            double sum = 0.0;
            for (std::int64_t i = 0; i <= 2 * n; ++i) {
                ASSERT_NEAR(P[i], want[static_cast<std::size_t>(i)], 1e-13);
                sum += P[i];
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
}

TEST_F(Sensitivity, DeltaBounds) {
    // No indels: the diagonal never moves.
    for (std::int64_t r : {0, 1, 10, 135, 204}) EXPECT_EQ(compute_delta(r, 0.0, 0.05), 0);
    // Every column an indel: the shift of n steps has the parity of n, so delta may reach rho,
    // never beyond it. P(|shift| <= d) >= 1 - alpha holds for delta and fails for delta - 1.
    for (std::int64_t r = 1; r <= 24; ++r) {
        for (double x : {0.3, 1.0}) {
            SCOPED_TRACE(testing::Message() << "rho " << r << " x " << x);
            const std::int64_t d = compute_delta(r, x, 0.01);
            EXPECT_GE(d, 0);
            EXPECT_LE(d, r);
            const std::vector<double> P = stepwise_walk(r, x);
            auto within = [&](std::int64_t w) {
                double c = 0.0;
                for (std::int64_t s = -w; s <= w; ++s) c += P[static_cast<std::size_t>(r + s)];
                return c;
            };
            EXPECT_GE(within(d), 0.99 - 1e-12);
            if (d > 1) {
                EXPECT_LT(within(d - 1), 0.99);
            }
        }
    }
    EXPECT_EQ(compute_delta(1, 1.0, 0.01), 1);
    // A level the sums never reach stops at rho instead of reading past the distribution.
    EXPECT_EQ(compute_delta(5, 0.5, -0.5), 5);
    EXPECT_EQ(compute_delta(-3, 0.5, 0.05), 0);
}

// Walks near the rho bound: far tails underflow and are left out of the products; the quantile
// must stay what the full products give (values from the untrimmed computation; about 1.96
// standard deviations, sqrt(x rho)).
TEST_F(Sensitivity, WideWalksKeepTheirDelta) {
    struct wide_case {
        std::int64_t rho;
        double x;
        std::int64_t delta;
    };
    constexpr wide_case cases[] = {
        {393303, 0.65, 991}, {393303, 0.40, 777}, {393303, 1.0, 1229}, {96320, 0.65, 490}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rho " << c.rho << " x " << c.x);
        EXPECT_EQ(compute_delta(c.rho, c.x, 0.05), c.delta);
    }
}

TEST_F(Sensitivity, PowerReal) {
    EXPECT_EQ(power_real(2.0, 10), 1024.0);
    EXPECT_EQ(power_real(0.0, 0), 1.0);
    EXPECT_EQ(power_real(-3.0, 3), -27.0);
    EXPECT_NEAR(power_real(0.75, 9), std::pow(0.75, 9), 1e-15);
    EXPECT_NEAR(power_real(1.0001, 100000), std::pow(1.0001, 100000), 1e-9 * std::pow(1.0001, 100000));
}

}  // namespace
}  // namespace zelk
