#include "stats/scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>

#include "base/diag.h"
#include "base/params.h"
#include "sequence/directtable.h"
#include "sequence/matrix.h"

namespace zelk {
namespace {

constexpr std::int64_t A = 0, C = 1, G = 2, T = 3, U = 7, a_ = 16, c_ = 17, g_ = 18, t_ = 19,
                       u_ = 23, N = 6, R = 4;

constexpr const char* lambda_regex = R"(\* Error : "Lambda value cannot be computed : a common )"
                                     R"(reason is a strong AT/GC sequence bias, so please fix it )"
                                     R"(with the \\'-L\\' option, or change the scoring system )"
                                     R"(with the \\'-C\\' parameter" )";

class Scoring : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        newline_pending = false;
        max_abs_cost = 0;
        gp_matrix = int_directtable(32, 32, 0);
        build_matrix_from_costs();
        lambda = K = -1.0;
        std::memset(gv_base_freq, 0, sizeof gv_base_freq);
        std::memset(gv_pair_freq, 0, sizeof gv_pair_freq);
        std::memset(gv_triplet_pair_freq, 0, sizeof gv_triplet_pair_freq);
    }
    void TearDown() override { gp_matrix.reset(); }

    static void costs(std::int64_t match, std::int64_t transversion, std::int64_t transition) {
        params.costs = {match, transversion, transition, -4};
        build_matrix_from_costs();
    }
    static void composition(std::int64_t a1, std::int64_t c1, std::int64_t g1, std::int64_t t1,
                            std::int64_t a2, std::int64_t c2, std::int64_t g2, std::int64_t t2) {
        std::int64_t first[4] = {a1, c1, g1, t1}, second[4] = {a2, c2, g2, t2};
        base_frequencies(first, second);
        pair_frequencies();
    }
};

// Oracles written apart from the code under test: Newton's method on f(x) = 1 for lambda, and
// the K series over distributions kept in a std::map.
double f_of(double x) {
    double f = 0.0;
    for (std::int64_t i = 0; i < 4; ++i)
        for (std::int64_t j = 0; j < 4; ++j)
            f += gv_pair_freq[4 * i + j] * std::exp(x * static_cast<double>(gp_matrix[i][j]));
    return f;
}

double newton_lambda(double x) {
    for (int step = 0; step < 200; ++step) {
        double f = -1.0, df = 0.0;
        for (std::int64_t i = 0; i < 4; ++i) {
            for (std::int64_t j = 0; j < 4; ++j) {
                const double s = static_cast<double>(gp_matrix[i][j]);
                f += gv_pair_freq[4 * i + j] * std::exp(x * s);
                df += gv_pair_freq[4 * i + j] * s * std::exp(x * s);
            }
        }
        x -= f / df;
    }
    return x;
}

double series_K(double lam) {
    std::map<std::int64_t, double> step, dist{{0, 1.0}};
    for (std::int64_t i = 0; i < 4; ++i)
        for (std::int64_t j = 0; j < 4; ++j) step[gp_matrix[i][j]] += gv_pair_freq[4 * i + j];
    double sigma = 0.0, expected_es = 0.0;
    for (const auto& [s, p] : step)
        expected_es += p * static_cast<double>(s) * std::exp(lam * static_cast<double>(s));
    for (int k = 1; k <= 19; ++k) {
        std::map<std::int64_t, double> next;
        for (const auto& [v, pv] : dist)
            for (const auto& [s, p] : step) next[v + s] += pv * p;
        dist.swap(next);
        double term = 0.0;
        for (const auto& [v, pv] : dist)
            term += v < 0 ? std::exp(lam * static_cast<double>(v)) * pv : pv;
        sigma += term / k;
    }
    const double H = lam * expected_es;
    return lam * std::exp(-2.0 * sigma) / (H * (1.0 - std::exp(-lam)));
}

TEST_F(Scoring, BaseAndPairFrequencies) {
    std::int64_t first[4] = {0, 0, 0, 0}, second[4] = {1, 3, 4, 2};
    base_frequencies(first, second);
    // A file without A, C, G or T counts as uniform, and its record says so.
    for (std::int64_t b = 0; b < 4; ++b) {
        EXPECT_EQ(first[b], 1);
        EXPECT_DOUBLE_EQ(gv_base_freq[b], 0.25);
    }
    EXPECT_DOUBLE_EQ(gv_base_freq[4 + C] + gv_base_freq[4 + G], 0.7);
    EXPECT_EQ(second[0], 1);

    composition(6, 2, 1, 1, 1, 1, 5, 3);
    // Row = base of the first file, column = base of the second.
    EXPECT_DOUBLE_EQ(gv_pair_freq[4 * A + G], 0.6 * 0.5);
    EXPECT_DOUBLE_EQ(gv_pair_freq[4 * G + A], 0.1 * 0.1);
    double sum = 0.0;
    for (double p : gv_pair_freq) sum += p;
    EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST_F(Scoring, TripletPairFrequencies) {
    std::int64_t first[64] = {}, second[64] = {};
    first[0] = 3;
    first[63] = 1;
    second[5] = 2;
    second[9] = 6;
    triplet_pair_frequencies(first, second);
    EXPECT_DOUBLE_EQ(gv_triplet_pair_freq[0][9], 3.0 * 6.0 / 32.0);
    EXPECT_DOUBLE_EQ(gv_triplet_pair_freq[63][5], 2.0 / 32.0);
    EXPECT_EQ(gv_triplet_pair_freq[5][0], 0.0);

    // A file without trinucleotides gives a table of zeros rather than 0/0.
    std::int64_t none[64] = {};
    triplet_pair_frequencies(first, none);
    for (const auto& row : gv_triplet_pair_freq)
        for (double v : row) ASSERT_EQ(v, 0.0);
}

TEST_F(Scoring, UniformCompositionKeepsDefaultMatrix) {
    for (double& p : gv_pair_freq) p = 1.0 / 16.0;
    // Factors |ln 0.0725| / ln 16 = 0.94647 and its inverse 1.05656: 5 -> 5.23, -4 -> -4.73,
    // -3 -> -3.67, all truncating back to the old value.
    EXPECT_FALSE(composition_bias_adjust());
    EXPECT_EQ(gp_matrix[A][A], 5);
    EXPECT_EQ(gp_matrix[a_][t_], -4);
    EXPECT_EQ(gp_matrix[C][t_], -3);

    costs(100, -40, -30);
    EXPECT_TRUE(composition_bias_adjust());
    EXPECT_EQ(gp_matrix[A][A], 95);
    EXPECT_EQ(gp_matrix[g_][c_], -42);
    EXPECT_EQ(gp_matrix[T][c_], -32);
}

TEST_F(Scoring, SkewedCompositionRescalesEveryBlock) {
    costs(100, -40, -30);
    composition(6, 2, 1, 1, 1, 1, 5, 3);
    // old * factor +- 0.5, truncated, with the factors of these pair frequencies.
    constexpr std::int64_t expected[4][4] = {{96, -42, -71, -67},
                                             {-32, 126, -50, -31},
                                             {-21, -28, 101, -34},
                                             {-28, -21, -39, 116}};
    EXPECT_TRUE(composition_bias_adjust());
    for (std::int64_t rc : {0, 16}) {
        for (std::int64_t cc : {0, 16}) {
            for (std::int64_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(testing::Message() << "row " << i + rc << " block col " << cc);
                for (std::int64_t j = 0; j < 4; ++j)
                    EXPECT_EQ(gp_matrix[i + rc][j + cc], expected[i][j]);
                EXPECT_EQ(gp_matrix[i + rc][U + cc], expected[i][T]);
                EXPECT_EQ(gp_matrix[U + rc][i + cc], expected[T][i]);
            }
            EXPECT_EQ(gp_matrix[U + rc][U + cc], expected[T][T]);
        }
    }
    // Ambiguity codes lie outside the rescaled blocks.
    EXPECT_EQ(gp_matrix[R][A], -30);
    EXPECT_EQ(gp_matrix[N][A], -4);
    EXPECT_EQ(gp_matrix[A][R], -30);
    EXPECT_EQ(gp_matrix[u_][N], -4);
}

TEST_F(Scoring, ExtremePairSaturatesInsteadOfOverflowing) {
    composition(1, 0, 0, 0, 1, 99, 0, 0);
    // p(A, C) = 0.99: ln(p + 0.01) is 0, so the mismatch factor ln 16 / 0 is unbounded.
    composition_bias_adjust();
    EXPECT_EQ(gp_matrix[A][C], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(gp_matrix[a_][c_], std::numeric_limits<std::int32_t>::min());
}

struct lambda_case {
    const char* name;
    std::int64_t match, transversion, transition;
    std::int64_t counts[8];
};
constexpr lambda_case lambda_cases[] = {
    {"default, uniform", 5, -4, -3, {1, 1, 1, 1, 1, 1, 1, 1}},
    {"default, GC 70%", 5, -4, -3, {15, 35, 35, 15, 15, 35, 35, 15}},
    {"default, AT-rich against GC-rich", 5, -4, -3, {40, 10, 10, 40, 10, 40, 40, 10}},
    {"+1/-1 needs the doubling bracket", 1, -1, -1, {1, 1, 1, 1, 1, 1, 1, 1}},
    {"wide scores", 30, -25, -20, {3, 2, 2, 3, 1, 1, 1, 1}},
};

TEST_F(Scoring, LambdaAndKAgainstIndependentComputation) {
    for (const auto& c : lambda_cases) {
        SCOPED_TRACE(c.name);
        costs(c.match, c.transversion, c.transition);
        composition(c.counts[0], c.counts[1], c.counts[2], c.counts[3], c.counts[4], c.counts[5],
                    c.counts[6], c.counts[7]);
        const double lam = computeLambda(gv_pair_freq);
        EXPECT_NEAR(lam, newton_lambda(2.0), 2e-9);
        EXPECT_NEAR(f_of(lam), 1.0, 1e-8);
        const double k = computeK(gv_pair_freq, lam);
        EXPECT_NEAR(k, series_K(lam), 1e-12 * series_K(lam));
        EXPECT_GT(k, 0.0);
        EXPECT_LT(k, 1.0);
    }
}

TEST_F(Scoring, PlusMinusOneHasClosedForm) {
    // Match +1 with chance p = 1/4, else -1: f(x) = e^x / 4 + 3 e^-x / 4 = 1 at x = ln 3, and
    // the simple random walk has K = (q - p)^2 / q = 1/3. The 19 terms of the series stop at
    // 0.33637630778167 (the full series reaches 1/3 within 1e-9 after about 100 terms).
    costs(1, -1, -1);
    for (double& p : gv_pair_freq) p = 1.0 / 16.0;
    EXPECT_NEAR(computeLambda(gv_pair_freq), std::log(3.0), 1e-9);
    const double k = computeK(gv_pair_freq, std::log(3.0));
    EXPECT_NEAR(k, 0.3363763077816701, 1e-13);
    EXPECT_NEAR(k, 1.0 / 3.0, 0.01 / 3.0);
}

TEST_F(Scoring, LambdaErrors) {
    for (double& p : gv_pair_freq) p = 1.0 / 16.0;
    // A non-negative expected score.
    costs(3, -1, -1);   // expected = (4 * 3 - 12) / 16 = 0
    EXPECT_EXIT(computeLambda(gv_pair_freq), ::testing::ExitedWithCode(1), lambda_regex);
    // No positive entry: f(x) < 1 for every x > 0.
    costs(0, -4, -3);
    EXPECT_EXIT(computeLambda(gv_pair_freq), ::testing::ExitedWithCode(1), lambda_regex);
    // The positive entries exist but never occur: first file all A, second all C.
    costs(5, -4, -3);
    composition(1, 0, 0, 0, 0, 1, 0, 0);
    EXPECT_EXIT(computeLambda(gv_pair_freq), ::testing::ExitedWithCode(1), lambda_regex);
}

TEST_F(Scoring, KDistributionLimit) {
    struct span_case {
        std::int64_t match, mismatch;
        bool fits;
    };
    // span = max(0, largest) - min(0, smallest); 20 span + 21 cells must not pass 2^22.
    constexpr span_case cases[] = {
        {209710, -4, true}, {209711, -4, false}, {1, -209713, true}, {1, -209714, false}};
    for (double& p : gv_pair_freq) p = 1.0 / 16.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.match << "/" << c.mismatch);
        costs(c.match, c.mismatch, c.mismatch);
        if (c.fits) {
            const double k = computeK(gv_pair_freq, 1e-4);
            EXPECT_TRUE(std::isfinite(k));
            EXPECT_GT(k, 0.0);
        } else {
            EXPECT_EXIT(computeK(gv_pair_freq, 1e-4), ::testing::ExitedWithCode(1),
                        R"(\* Error : "compute K is not possible, because the scores given )"
                        R"(\(-C parameter\) are too large" )");
        }
    }
}

TEST_F(Scoring, KExponentLimit) {
    // Only a negative lambda makes e^(lambda v) grow for v < 0; computeLambda never gives one.
    for (double& p : gv_pair_freq) p = 1.0 / 16.0;
    EXPECT_EXIT(computeK(gv_pair_freq, -50.0), ::testing::ExitedWithCode(1),
                R"(\* Error : "compute K,  exponent is too large" )");
}

TEST_F(Scoring, ScoreEvalueAndBitscore) {
    struct conv_case {
        std::int64_t m, n;
        double K_value, lambda_value, E;
    };
    constexpr conv_case cases[] = {
        {1000, 2000, 0.1, 0.2, 10.0}, {5000000, 300, 0.0412, 0.192, 0.001},
        {1, 1, 0.7, 1.1, 1e-5},       {123456789, 987654321, 0.25, 0.05, 100.0},
        // Sizes past 2^31 and 2^32 each, where a 32-bit size would wrap (to 0 or negative).
        {3000000000, 5000000000, 0.1, 0.2, 10.0}, {std::int64_t{1} << 40, std::int64_t{1} << 33, 0.04, 0.18, 1e-3}};
    // The hand-worked row: floor(ln(0.1 * 2e6 / 10) / 0.2) = floor(49.52).
    EXPECT_EQ(compute_minimal_score(1000, 2000, 0.1, 0.2, 10.0), 49);
    EXPECT_NEAR(compute_evalue(1000, 2000, 50, 0.1, 0.2), 2e5 * std::exp(-10.0), 1e-12);
    EXPECT_NEAR(compute_bitscore(50, 0.1, 0.2), (10.0 + std::log(10.0)) / std::log(2.0), 1e-12);
    // Worked beyond 32 bits: floor(ln(0.1 * 3e9 * 5e9 / 10) / 0.2) = floor(197.75); a size
    // wrapped to 32 bits gives 3e9 - 2^32 < 0, so a NaN or a much smaller threshold.
    EXPECT_EQ(compute_minimal_score(3000000000, 5000000000, 0.1, 0.2, 10.0), 197);
    EXPECT_NEAR(compute_evalue(3000000000, 5000000000, 197, 0.1, 0.2) / (1.5e18 * std::exp(-39.4)), 1.0, 1e-12);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " E " << c.E);
        // The minimal score is the last score whose E-value still reaches E.
        const std::int64_t s = compute_minimal_score(c.m, c.n, c.K_value, c.lambda_value, c.E);
        EXPECT_GE(compute_evalue(c.m, c.n, s, c.K_value, c.lambda_value), c.E * (1 - 1e-12));
        EXPECT_LT(compute_evalue(c.m, c.n, s + 1, c.K_value, c.lambda_value), c.E);
        // Bits and E-values describe the same score: E = m n 2^-bits.
        for (std::int64_t score : {s, s + 7, std::int64_t{0}}) {
            const double e = compute_evalue(c.m, c.n, score, c.K_value, c.lambda_value);
            const double bits = compute_bitscore(score, c.K_value, c.lambda_value);
            EXPECT_NEAR(e / (static_cast<double>(c.m) * static_cast<double>(c.n) * std::exp2(-bits)),
                        1.0, 1e-9);
        }
    }
}

TEST_F(Scoring, TripletMutationProbability) {
    struct triplet_case {
        std::int64_t a, b, c;
        double p;
    };
    constexpr triplet_case cases[] = {{0, 0, 0, 1.0},         {1, 0, 0, 1.0 / 3.0},
                                      {0, 0, 1, 1.0 / 3.0},   {1, 1, 1, 6.0 / 27.0},
                                      {2, 1, 0, 3.0 / 27.0},  {4, 0, 0, 1.0 / 81.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << "," << c.c);
        EXPECT_NEAR(triplet_mutation_probability(c.a, c.b, c.c), c.p, 1e-15);
    }
    // Large counts against the log-gamma form; n!/3^n alone passes the double range past
    // n = 215, and the probability must stay finite.
    for (std::int64_t n : {70, 100, 150}) {
        SCOPED_TRACE(n);
        const double want =
            std::exp(std::lgamma(3.0 * n + 1) - 3 * std::lgamma(n + 1.0) - 3.0 * n * std::log(3.0));
        EXPECT_NEAR(triplet_mutation_probability(n, n, n) / want, 1.0, 1e-9);
    }
}

}  // namespace
}  // namespace zelk
