// Times the X-drop routines on calls shaped like the extension's on a bacterial pair (delta 6,
// gaps of 0..135 letters between tuples, half of them over unrelated letters, extensions over
// a 142-letter window), with the vector paths on and with the plain int64 code, best of a few
// rounds, and checks that both give the same numbers. Usage: xdrop_bench [calls] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "align/xdrop.h"
#include "base/params.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace {

using zelk::band_buffer;

// A random genome and a copy with 12% substitutions and 2% indels, so that a position of the
// first has a known partner in the second.
struct genome_pair {
    std::vector<std::uint8_t> left, right;
    std::vector<std::int64_t> partner;   // right position of each left position
};

genome_pair related_pair(std::int64_t n, std::mt19937_64& rng) {
    genome_pair g;
    g.left.resize(static_cast<std::size_t>(n));
    for (auto& c : g.left) c = static_cast<std::uint8_t>(rng() % 4);
    g.partner.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t roll = rng() % 100;
        g.partner[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(g.right.size());
        if (roll == 0) continue;                                           // deletion
        if (roll == 1) g.right.push_back(static_cast<std::uint8_t>(rng() % 4));   // insertion
        const std::uint8_t c = g.left[static_cast<std::size_t>(i)];
        g.right.push_back(roll < 14 ? static_cast<std::uint8_t>((c + 1 + rng() % 3) % 4) : c);
    }
    return g;
}

struct call {
    std::int64_t l, r, a, b, D;   // origins, gap lengths (connect) and drop
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One round of one kind of call over the list with the current gv_xdrop_fast: its time, and
// a digest of every result so that the two paths can be compared.
template <class Run>
double time_round(const std::vector<call>& calls, Run run, std::int64_t& digest) {
    digest = 0;
    const auto t = std::chrono::steady_clock::now();
    for (const call& c : calls) digest = digest * 31 + run(c);
    return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    zelk::params = zelk::run_params{};
    zelk::allocate_matrix();
    zelk::build_matrix_from_costs();
    zelk::delta = 6;
    constexpr std::int64_t window = 142, margin = 200;

    std::mt19937_64 rng(20240611);
    const genome_pair g = related_pair(400000, rng);
    const std::int64_t n = static_cast<std::int64_t>(g.left.size());
    const std::int64_t m = static_cast<std::int64_t>(g.right.size());
    std::vector<call> calls;
    for (std::int64_t k = 0; k < count; ++k) {
        call c{};
        c.l = margin + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n - 2 * margin));
        const bool related = k % 2 == 0;
        c.r = related ? g.partner[static_cast<std::size_t>(c.l)]
                      : margin + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(m - 2 * margin));
        c.r = std::min(std::max(c.r, margin), m - margin);
        c.a = static_cast<std::int64_t>(rng() % 136);
        c.b = std::max<std::int64_t>(0, c.a + static_cast<std::int64_t>(rng() % 11) - 5);
        c.D = 25 + static_cast<std::int64_t>(rng() % 60);
        calls.push_back(c);
    }

    std::vector<std::int64_t> rows(zelk::band_buffer_cells);
    const band_buffer band{rows.data(), zelk::band_buffer_cells};
    const std::uint8_t* L = g.left.data();
    const std::uint8_t* R = g.right.data();
    struct kind {
        const char* name;
        std::int64_t (*run)(const call&, const std::uint8_t*, const std::uint8_t*, band_buffer);
    };
    auto connect = [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer fe) {
        return zelk::connect_tuples(l, c.l, c.a, r, c.r, c.b, c.D, fe, zelk::run_scoring());
    };
    const kind kinds[] = {
        {"connect_tuples", connect},
        // As the join test calls it: the exact score only above a floor, here -D.
        {"connect_above -D",
         [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer fe) {
             const std::int64_t g = zelk::connect_tuples_above(l, c.l, c.a, r, c.r, c.b, c.D, -c.D, fe, zelk::run_scoring());
             return g > -c.D ? g : -c.D;
         }},
        {"xdrop_extend_right",
         [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer fe) {
             std::int64_t best = 0, le = c.l, re = c.r;
             zelk::xdrop_extend_right(l, c.l, window, r, c.r, window, 25, best, le, re, fe, zelk::run_scoring());
             return best * 1000003 + le * 1009 + re;
         }},
        {"xdrop_extend_left",
         [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer fe) {
             std::int64_t best = 0, lb = c.l, rb = c.r;
             zelk::xdrop_extend_left(l, c.l, window, r, c.r, window, 25, best, lb, rb, fe, zelk::run_scoring());
             return best * 1000003 + lb * 1009 + rb;
         }},
        {"shift_extend_right",
         [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer) {
             std::int64_t best = 0, le = c.l, re = c.r;
             zelk::shift_extend_right(l, c.l, window, r, c.r, window, 25, best, le, re, zelk::run_scoring());
             return best * 1000003 + le * 1009 + re;
         }},
        {"shift_extend_left",
         [](const call& c, const std::uint8_t* l, const std::uint8_t* r, band_buffer) {
             std::int64_t best = 0, lb = c.l, rb = c.r;
             zelk::shift_extend_left(l, c.l, window, r, c.r, window, 25, best, lb, rb, zelk::run_scoring());
             return best * 1000003 + lb * 1009 + rb;
         }},
    };

    std::printf("%lld calls per kind, delta %lld, best of %d rounds\n", static_cast<long long>(count),
                static_cast<long long>(zelk::delta), rounds);
    std::printf("%-20s %12s %12s %8s\n", "routine", "fast ns", "plain ns", "speedup");
    bool same = true;
    for (const kind& k : kinds) {
        auto run = [&](const call& c) { return k.run(c, L, R, band); };
        // The rounds alternate, so that a busy spell on a shared machine hits both paths.
        double fast = 1e300, plain = 1e300;
        std::int64_t a = 0, b = 0;
        for (int round = 0; round < rounds; ++round) {
            zelk::gv_xdrop_fast = true;
            fast = std::min(fast, time_round(calls, run, a));
            zelk::gv_xdrop_fast = false;
            plain = std::min(plain, time_round(calls, run, b));
        }
        zelk::gv_xdrop_fast = true;
        const double per = 1e9 / static_cast<double>(count);
        std::printf("%-20s %12.1f %12.1f %7.2fx%s\n", k.name, fast * per, plain * per, plain / fast,
                    a == b ? "" : "  RESULTS DIFFER");
        same = same && a == b;
    }
    return same ? 0 : 1;
}
