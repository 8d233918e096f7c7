#include "sequence/matrix.h"

#include <limits>

#include "base/params.h"
#include "sequence/directtable.h"

namespace zelk {

namespace {

// A, C, G, T, R, Y in both cases (codes 0-5 and 16-21).
constexpr std::uint32_t scoring_mask = 0x3F003F;
constexpr std::int64_t code_U = 7, code_u = 23, code_T = 3;

bool scoring(std::int64_t code) { return ((scoring_mask >> code) & 1) != 0; }

// A 16-value -C takes whole 64-bit values: INT64_MIN has no absolute value, so it saturates.
std::int64_t magnitude(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

void raise_max_abs_cost(std::int64_t cell) {
    const std::int64_t m = magnitude(cell);
    if (m > max_abs_cost) max_abs_cost = m;
}

// U and u score exactly as T: against every letter, and against T, t, U, u as a match.
void copy_T_to_U() {
    for (std::int64_t x = 0; x < 32; ++x) gp_matrix[x][code_U] = gp_matrix[x][code_u] = gp_matrix[x][code_T];
    for (std::int64_t y = 0; y < 32; ++y) gp_matrix[code_U][y] = gp_matrix[code_u][y] = gp_matrix[code_T][y];
}

}  // namespace

void allocate_matrix() {
    if (!gp_matrix) gp_matrix = int_directtable(32, 32, 0);
}

void build_matrix_from_costs() {
    const auto& c = params.costs;
    const std::int64_t match = c[0], transversion = c[1], transition = c[2], other = c[3];
    for (std::int64_t x = 0; x < 32; ++x) {
        for (std::int64_t y = 0; y < 32; ++y) {
            std::int64_t cost = other;
            if (scoring(x) && scoring(y)) {
                const std::int64_t d = x ^ y;
                cost = d % 16 == 0 ? match : (d % 2 == 0 ? transition : transversion);
            }
            // Costs are 32-bit scores: only the low 32 bits of a huge -C value count.
            const std::int64_t cell = static_cast<std::int32_t>(static_cast<std::uint32_t>(cost));
            gp_matrix[x][y] = cell;
            raise_max_abs_cost(cell);
        }
    }
    copy_T_to_U();
}

void build_matrix_from_values(const std::int64_t v[16]) {
    // Cell order matters: a non-scoring cell takes minus the largest magnitude seen so far,
    // this build's earlier cells included.
    for (std::int64_t x = 0; x < 32; ++x) {
        for (std::int64_t y = 0; y < 32; ++y) {
            const std::int64_t cell = scoring(x) && scoring(y) ? v[4 * (x % 4) + (y % 4)] : -max_abs_cost;
            gp_matrix[x][y] = cell;
            raise_max_abs_cost(cell);
        }
    }
    copy_T_to_U();
}

}  // namespace zelk
