/*
 * Checks gp_matrix after each of its two builds: from four costs, or from sixteen values, one per
 * ordered base pair. The fixture resets the shared globals and runs the cost build first, so every
 * test starts with max_abs_cost at 5 and any further build works on top of that state. Letter
 * pairs go through score, while wider checks walk the 32 by 32 codes directly.
 */
#include "sequence/matrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/params.h"
#include "sequence/nucleotide.h"

namespace zelk {
namespace {

// Both letters must be among the 32 known ones: letter_code gives -1 for others, which would index
// outside the matrix.
std::int64_t score(char x, char y) {
    return gp_matrix[letter_code[static_cast<std::uint8_t>(x)]][letter_code[static_cast<std::uint8_t>(y)]];
}

struct cell_case {
    char x, y;
    std::int64_t expected;
};

void expect_cells(const cell_case* begin, const cell_case* end) {
    for (const cell_case* c = begin; c != end; ++c) {
        // The extra parentheses keep the commas inside the braces from splitting the macro
        // argument.
        SCOPED_TRACE((std::string{c->x, ' ', c->y}));
        EXPECT_EQ(score(c->x, c->y), c->expected);
    }
}

// T, t, U and u are the same letter to the matrix, in rows and in columns.
void expect_U_scores_as_T() {
    for (std::int64_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        for (const std::int64_t u : {7, 23}) {
            EXPECT_EQ(gp_matrix[k][u], gp_matrix[k][3]);
            EXPECT_EQ(gp_matrix[u][k], gp_matrix[3][k]);
        }
    }
}

// The start-up state: defaults, then the build from costs.
class Matrix : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        // A build only raises this maximum, so without the reset a larger value from an earlier
        // test would survive.
        max_abs_cost = 0;
        allocate_matrix();
        build_matrix_from_costs();
    }
};

TEST_F(Matrix, DefaultCostsByLetterPair) {
    constexpr cell_case cases[] = {
        {'A', 'A', 5},  {'a', 'A', 5},  {'T', 'U', 5},  {'u', 't', 5},  {'U', 'u', 5},  {'r', 'R', 5},
        {'A', 'G', -3}, {'C', 'T', -3}, {'R', 'A', -3}, {'Y', 't', -3}, {'C', 'u', -3}, {'g', 'a', -3},
        {'A', 'C', -4}, {'G', 'T', -4}, {'R', 'Y', -4}, {'A', 'U', -4}, {'y', 'G', -4},
        {'N', 'N', -4}, {'A', 'N', -4}, {'K', 'M', -4}, {'W', 'W', -4}, {'u', 'n', -4},
    };
    expect_cells(std::begin(cases), std::end(cases));
    EXPECT_EQ(max_abs_cost, 5);
    for (std::int64_t x = 0; x < 32; ++x)
        for (std::int64_t y = 0; y < 32; ++y) EXPECT_EQ(gp_matrix[x][y], gp_matrix[y][x]) << x << ' ' << y;
    expect_U_scores_as_T();
}

TEST_F(Matrix, DistinctCostsLandInTheirOwnCells) {
    // The order is match, transversion, transition, everything else; the last has the largest
    // magnitude and lifts the maximum from 5 to 9.
    params.costs = {7, -2, -1, -9};
    build_matrix_from_costs();
    constexpr cell_case cases[] = {
        {'G', 'g', 7}, {'A', 'G', -1}, {'Y', 'C', -1}, {'A', 'T', -2}, {'R', 'c', -2}, {'N', 'A', -9},
    };
    expect_cells(std::begin(cases), std::end(cases));
    EXPECT_EQ(max_abs_cost, 9);
}

TEST_F(Matrix, MaxAbsCostIsNeverLowered) {
    params.costs = {3, -2, -1, -2};
    build_matrix_from_costs();
    EXPECT_EQ(score('A', 'A'), 3);
    EXPECT_EQ(max_abs_cost, 5);
}

TEST_F(Matrix, CostsEnterAsTheirLow32BitsSignExtended) {
    // 2^32 + 6 keeps 6, 2^32 - 1 becomes -1, and 2^31 becomes -2^31, whose magnitude needs more
    // than a signed 32-bit maximum.
    params.costs = {(std::int64_t{1} << 32) + 6, 4294967295, 2147483648, -4};
    build_matrix_from_costs();
    EXPECT_EQ(score('A', 'A'), 6);
    EXPECT_EQ(score('A', 'C'), -1);
    EXPECT_EQ(score('A', 'G'), -2147483648);
    EXPECT_EQ(max_abs_cost, 2147483648);
}

TEST_F(Matrix, SixteenValuesWithinMaxFillNonScoringWithMinusMax) {
    // No magnitude here passes 3, so the 5 left by SetUp still decides the fill value.
    const std::int64_t v[16] = {3, -3, 2, 1, 0, 3, -1, -2, 2, 1, 3, -3, -1, 0, 1, 3};
    build_matrix_from_values(v);
    for (std::int64_t x = 0; x < 32; ++x) {
        for (std::int64_t y = 0; y < 32; ++y) {
            // Bits 0 to 5 and 16 to 21 are A, C, G, T, R, Y in both cases; U and u are left out
            // below because they copy T.
            const bool scores = ((0x3F003F >> x) & 1) && ((0x3F003F >> y) & 1);
            if (!scores && x != 7 && x != 23 && y != 7 && y != 23) {
                EXPECT_EQ(gp_matrix[x][y], -5) << x << ' ' << y;
            }
        }
    }
    EXPECT_EQ(max_abs_cost, 5);
}

TEST_F(Matrix, SixteenValuesAreAsymmetricAndFoldCaseAndRY) {
    std::int64_t v[16] = {};
    for (std::int64_t k = 0; k < 16; ++k) v[k] = 10 + k;   // AA 10, AC 11, ..., TT 25
    // The index is 4 * row + column, so v[1] is AC and v[4] is CA. R reads as A and Y as C, hence
    // R against C also gives 2.
    v[1] = 2;
    v[4] = -1;
    build_matrix_from_values(v);
    constexpr cell_case cases[] = {
        {'A', 'C', 2},   {'C', 'A', -1},  {'R', 'C', 2},  {'Y', 'A', -1}, {'a', 'c', 2},
        {'G', 'T', 21},  {'T', 'G', 24},  {'G', 'u', 21}, {'u', 'G', 24}, {'U', 'u', 25},
        {'y', 'r', -1},  {'r', 'y', 2},
    };
    expect_cells(std::begin(cases), std::end(cases));
    expect_U_scores_as_T();
}

TEST_F(Matrix, SixteenValueNonScoringCellsFollowTheRunningMax) {
    // TT is met after row A is done: row A's non-scoring cells only knew 5 and AA.
    std::int64_t v[16] = {};
    v[0] = 7;
    // Row N has code 6 and is filled after row T, code 3, so even N against A already gets -20.
    v[15] = -20;
    build_matrix_from_values(v);
    constexpr cell_case cases[] = {{'A', 'N', -7}, {'A', 'n', -7}, {'T', 'N', -20}, {'N', 'A', -20}, {'N', 'N', -20}};
    expect_cells(std::begin(cases), std::end(cases));
    EXPECT_EQ(max_abs_cost, 20);
}

TEST_F(Matrix, SixteenValuesTakeWhole64BitValues) {
    std::int64_t v[16] = {};
    v[0] = std::int64_t{1} << 40;
    // The magnitude 2^63 does not fit, so the maximum saturates at 2^63 - 1.
    v[5] = std::numeric_limits<std::int64_t>::min();
    build_matrix_from_values(v);
    EXPECT_EQ(score('A', 'A'), std::int64_t{1} << 40);
    EXPECT_EQ(score('C', 'C'), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(max_abs_cost, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(score('N', 'N'), -std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zelk
