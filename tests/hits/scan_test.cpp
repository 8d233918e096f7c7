#include "hits/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <pthread.h>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "driver/strand_worker.h"
#include "hits/extension.h"
#include "hits/ma.h"
#include "hits/tuple.h"
#include "hits/worker.h"
#include "post/sort.h"
#include "seeds/key_index.h"
#include "seeds/seed_pattern.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

struct tup {
    std::int64_t pos, diag, size;
    bool operator==(const tup&) const = default;
};
void PrintTo(const tup& t, std::ostream* os) { *os << "(" << t.pos << "," << t.diag << "," << t.size << ")"; }

using chain_set = std::vector<std::vector<tup>>;

using test_support::encode;
using test_support::random_bases;

// Bounds and score of an MA, for comparing alignment lists.
using ma_key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        params.selected_chunk = 1;        // dots by the -S share; f->dots above it keeps them off
        newline_pending = false;
        reset_unindexable_codes();
        install_default_seeds();
        set_delta(6);
        rho = 135;
        gv_chain_window = rho + delta + 1;
        allocate_matrix();
        build_matrix_from_costs();
        InitFeature(f);
        f->dots = 1000;
    }
    void TearDown() override {
        free_chains();
        if (f->tl_head != nullptr) free_tuple_list_node(f->tl_head);
        free_mas();
        f->~feature();
        std::free(f);
        dots_table.reset();
    }
    static void set_delta(std::int64_t d) {
        delta = d;
        gv_chain_window = rho + delta + 1;
        initialise_deltashift();
    }
    // What the final extension would leave: only the permanent empty first list.
    void free_chains() {
        if (f->tl_head == nullptr) return;
        for (tuple_list* l = f->tl_head->next.load(); l != nullptr;) {
            tuple_list* next = l->next.load();
            for (tuple* t = l->head; t != nullptr;) {
                tuple* tn = t->next.load();
                free_tuple(t);
                t = tn;
            }
            free_tuple_list_node(l);
            l = next;
        }
        f->tl_head->next.store(nullptr);
        f->tl_tail = f->tl_head;
    }
    void free_mas() {
        for (MA* a = f->ma_head; a != nullptr;) {
            MA* next = a->next;
            free_MA(a);
            a = next;
        }
        f->ma_head = f->ma_tail = nullptr;
    }
    chain_set chains() const {
        chain_set out;
        for (tuple_list* l = f->tl_head->next.load(); l != nullptr; l = l->next.load()) {
            out.emplace_back();
            for (tuple* t = l->head; t != nullptr; t = t->next.load())
                out.back().push_back({t->pos.load(), t->diag, t->size.load()});
        }
        return out;
    }
    std::vector<ma_key> mas() const {
        std::vector<ma_key> out;
        for (const MA* a = f->ma_head; a != nullptr; a = a->next)
            out.emplace_back(a->left_begin, a->left_end, a->right_begin, a->right_end, a->score);
        return out;
    }
    // Position steps over the whole of `right`, no extension.
    void scan(scan_context& c, const std::vector<std::uint8_t>& right) {
        c.right = right.data();
        c.right_len = static_cast<std::int64_t>(right.size());
        c.single_hit_threshold = f->ungapped_threshold.load();
        scan_positions(c, *f, 0, c.right_len);
    }

    feature* f = nullptr;
};

struct shift_case {
    std::int64_t delta;
    std::vector<std::int64_t> shifts;
};

TEST_F(Scan, DeltaShiftTriesNearDiagonalsFirst) {
    const shift_case cases[] = {
        {0, {0, -1}},
        {2, {0, -1, 1, -2, 2, -3}},
        {6, {0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 6, -7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        set_delta(c.delta);
        EXPECT_EQ(std::vector<std::int64_t>(gv_delta_shift, gv_delta_shift + 2 * c.delta + 2), c.shifts);
    }
}

// Hits given directly to the hit step (Assemble: diagonal = e - i + left length 1000, span 12),
// each followed by the chains it must leave.
struct hit_case {
    const char* what;
    std::int64_t i, e;
    chain_set after;
};

TEST_F(Scan, HitsGrowTuplesAndChains) {
    const std::vector<std::uint8_t> left(1000, 6);          // all N: indexes nothing
    scan_context c = prepare_scan(scan_variant::assemble, left.data(), 1000, *f);
    const chain_set one = {{{200, 1100, 12}, {220, 1100, 12}}};
    const chain_set grown = {{{200, 1100, 12}, {233, 1100, 25}}};
    const chain_set two_tuples = {{{200, 1100, 12}, {233, 1100, 25}, {247, 1100, 12}}};
    const chain_set shifted = {{{200, 1100, 12}, {233, 1100, 25}, {247, 1100, 12}, {252, 1102, 12}}};
    chain_set second = shifted;
    second.push_back({{389, 1100, 12}, {420, 1100, 12}});
    const hit_case steps[] = {
        {"a lone hit stays pending", 100, 200, {}},
        {"a second hit 20 further: first tuple has the minimal span and ends at the first hit", 120,
         220, one},
        {"a one-letter gap is absorbed", 133, 233, grown},
        {"a hit inside the tuple changes nothing", 130, 230, grown},
        {"two letters of gap: a new tuple", 147, 247, two_tuples},
        {"diagonal + 2 joins the chain as a tuple of its own", 150, 252, shifted},
        {"a far diagonal stays pending", 100, 260, shifted},
        {"just beyond rho of every chain: pending", 289, 389, shifted},
        {"a new chain from that pending hit", 320, 420, second},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        hit_step(c, *f, s.e - 12, s.i, s.e, 12);
        EXPECT_EQ(chains(), s.after);
    }
    EXPECT_EQ(f->nb_chains, 2);
}

TEST_F(Scan, DiagonalShiftNeedsDelta) {
    const std::vector<std::uint8_t> left(1000, 6);
    for (const std::int64_t d : {1, 2}) {
        SCOPED_TRACE(d);
        set_delta(d);
        free_chains();
        scan_context c = prepare_scan(scan_variant::assemble, left.data(), 1000, *f);
        hit_step(c, *f, 188, 100, 200, 12);
        hit_step(c, *f, 208, 120, 220, 12);
        hit_step(c, *f, 218, 128, 230, 12);                  // diagonal 1102
        const chain_set expected = {d >= 2 ? std::vector<tup>{{200, 1100, 12}, {220, 1100, 12}, {230, 1102, 12}}
                                           : std::vector<tup>{{200, 1100, 12}, {220, 1100, 12}}};
        EXPECT_EQ(chains(), expected);
    }
}

TEST_F(Scan, ForwardSelfScanKeepsRepeatsFartherThanTandem) {
    const std::string unit = "GATCCTAGGC";
    const std::string tandem = std::string(20, 'N') + unit + unit + unit.substr(0, 4) + std::string(20, 'N');
    const std::vector<std::uint8_t> seq = encode(tandem);
    for (const std::int64_t T : {16, 5}) {
        SCOPED_TRACE(T);
        params.tandem = T;
        f->nb_single_hit = 0;
        scan_context c = prepare_scan(scan_variant::single_forward, seq.data(), static_cast<std::int64_t>(seq.size()), *f);
        scan(c, seq);
        if (T == 16) {
            EXPECT_EQ(f->nb_single_hit, 0);               // the copies are 10 apart
        } else {
            EXPECT_GT(f->nb_single_hit, 0);
        }
        free_chains();
    }
}

TEST_F(Scan, ForwardSelfScanFindsEachPairOnceLeftBeforeRight) {
    const std::string r = random_bases(30, 7);
    const std::vector<std::uint8_t> seq =
        encode(std::string(50, 'N') + r + std::string(70, 'N') + r + std::string(50, 'N'));
    scan_context c = prepare_scan(scan_variant::single_forward, seq.data(), static_cast<std::int64_t>(seq.size()), *f);
    scan(c, seq);
    // Right copy [150, 180) against the left copy [50, 80): diagonal 100, offset 0.
    EXPECT_EQ(chains(), (chain_set{{{180, 100, 30}}}));
}

TEST_F(Scan, SingleHitExtensionMakesAOneTupleChain) {
    params.hit_criterion = 1;
    // After the match one transversion, then two matches that no seed word can cover: only
    // the ungapped extension reaches them (156 > 150 at right end 83).
    const std::string m = random_bases(30, 9);
    const std::vector<std::uint8_t> left = encode(std::string(40, 'A') + m + "TGG" + std::string(40, 'A'));
    const std::vector<std::uint8_t> right = encode(std::string(50, 'C') + m + "GGG" + std::string(50, 'C'));
    const std::int64_t left_len = static_cast<std::int64_t>(left.size());
    struct single_case {
        std::int64_t threshold, extended;
        tup chain;
    };
    // Diagonal 62 - 52 + 113; below the threshold the hits chain as with -c 2.
    const single_case cases[] = {{40, 1, {83, 123, 33}}, {200, 0, {80, 123, 30}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.threshold);
        free_chains();
        f->nb_single_hit_tests = f->nb_single_hit_ext = 0;
        f->ungapped_threshold.store(k.threshold);
        scan_context c = prepare_scan(scan_variant::assemble, left.data(), left_len, *f);
        scan(c, right);
        EXPECT_EQ(f->nb_single_hit_tests, 1);              // every later hit finds the first
        EXPECT_EQ(f->nb_single_hit_ext, k.extended);
        EXPECT_EQ(chains(), (chain_set{{k.chain}}));
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(single_hit_extension(c, 52, 62, start, end), 156);
        EXPECT_EQ(start, 50);
        EXPECT_EQ(end, 83);
    }
}

struct reset_case {
    const char* what;
    std::int64_t from, length, copies;
    std::int64_t used_min, used_max;                      // slots recorded in the first chunk
};

TEST_F(Scan, PartialResetLeavesNoStaleHits) {
    const std::string left = random_bases(3000, 11);
    const reset_case cases[] = {
        {"few slots", 100, 40, 1, 1, 255},
        {"sorted slots", 0, 400, 1, 256, diag_used_max - 1},
        {"full reset", 0, 3000, 6, diag_used_max, diag_used_max},
    };
    const std::vector<std::uint8_t> l = encode(left);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string chunk;
        for (std::int64_t r = 0; r < k.copies; ++r) chunk += left.substr(static_cast<std::size_t>(k.from), static_cast<std::size_t>(k.length));
        const std::vector<std::uint8_t> right = encode(chunk);

        scan_context alone = prepare_scan(scan_variant::assemble, l.data(), 3000, *f);
        scan(alone, right);
        const chain_set expected = chains();
        ASSERT_FALSE(expected.empty());
        free_chains();

        // The same chunk twice: every last hit of the first would join the second's hits.
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "direct-mapped" : "live slots");
            scan_context c = prepare_scan(scan_variant::assemble, l.data(), 3000, *f);
            c.tables = create_diagonal_tables(3000, true, 0, direct);
            ASSERT_EQ(c.tables.live_on, !direct);
            scan(c, right);
            free_chains();
            if (direct) {
                EXPECT_GE(c.tables.nb_diag_used, k.used_min);
                EXPECT_LE(c.tables.nb_diag_used, k.used_max);
            }
            reset_diagonal_tables(c.tables);
            scan(c, right);
            EXPECT_EQ(chains(), expected);
            free_chains();
        }
    }
}

// Random letters with lightly mutated 300-letter pieces of the left sequence at `starts`.
std::string with_pieces(const std::string& left, std::int64_t length, const std::vector<std::int64_t>& starts,
                        std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string right = random_bases(length, seed + 1);
    for (const std::int64_t at : starts) {
        std::string piece = left.substr(rng() % (left.size() - 300), 300);
        for (auto& ch : piece)
            if (rng() % 12 == 0) ch = "ACGT"[rng() % 4];
        right.replace(static_cast<std::size_t>(at), piece.size(), piece);
    }
    return right;
}

std::string revcomp(const std::string& t) {
    std::string r(t.rbegin(), t.rend());
    for (auto& ch : r) ch = ch == 'A' ? 'T' : ch == 'C' ? 'G' : ch == 'G' ? 'C' : 'A';
    return r;
}

// A row of the tables that scan one pair two ways and compare the chains.
struct scan_case {
    const char* what;
    scan_variant variant;
    const std::vector<std::uint8_t>* l;
    const std::vector<std::uint8_t>* r;
    std::int64_t criterion;
    bool direct = false, wide_runs = false;                // direct-mapped tables; 64-bit runs
};

// The 64-bit runs that chunks past narrow_key_len_max get.
void use_wide_runs(scan_context& c, const std::vector<std::uint8_t>& l, feature& f) {
    for (std::int64_t s = 0; s < gv_nbmotif; ++s)
        c.listcompress[s] = CreateKeyList(l.data(), static_cast<std::int64_t>(l.size()), s, f.keys, nullptr, true);
}

// Chunks past narrow_right_max letters get 64-bit slots, and past narrow_key_len_max 64-bit
// runs; every width must chain alike, with the pending, tuple and -c 1 marks of the slots.
TEST_F(Scan, WideSlotsChainLikeNarrowOnes) {
    std::string left_text = random_bases(5000, 31);
    left_text.replace(3000, 600, left_text.substr(500, 600));   // a repeat for the self scans
    const std::vector<std::uint8_t> left = encode(left_text);
    const std::vector<std::uint8_t> right = encode(with_pieces(left_text, 20000, {100, 4000, 9000, 15500}, 32));
    const std::vector<std::uint8_t> rev = encode(revcomp(left_text));
    const scan_case cases[] = {
        {"Assemble -c 2", scan_variant::assemble, &left, &right, 2},
        {"Assemble -c 1", scan_variant::assemble, &left, &right, 1},
        {"forward self scan", scan_variant::single_forward, &left, &left, 2},
        {"reverse self scan -c 1", scan_variant::single_reverse, &rev, &left, 1},
    };
    f->ungapped_threshold.store(40);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        params.hit_criterion = k.criterion;
        // Slots by runs: 32/32, 64/32, 32/64, 64/64 bits.
        chain_set found[4];
        for (int width = 0; width < 4; ++width) {
            const std::int64_t len = static_cast<std::int64_t>(k.l->size());
            scan_context c = prepare_scan(k.variant, k.l->data(), len, *f, (width & 1) != 0 ? narrow_right_max + 1 : 0);
            EXPECT_EQ(c.tables.wide, (width & 1) != 0);
            if ((width & 2) != 0) use_wide_runs(c, *k.l, *f);
            scan(c, *k.r);
            found[width] = chains();
            free_chains();
        }
        EXPECT_GT(found[0].size(), 3u);
        for (int width = 1; width < 4; ++width) EXPECT_EQ(found[width], found[0]) << "width " << width;
    }
}

// The recent-write bits only spare probes that would all fail: with them and without them
// every scan must chain alike, across epochs, a stretch without hits longer than an epoch,
// an epoch writing more slots than its list holds (cleared in full), and seed words exactly
// rho and rho + 1 apart.
TEST_F(Scan, RecentWriteBitsNeverHideALastHit) {
    std::string unit = random_bases(12, 41);
    std::string repeats;
    for (int k = 0; k < 600; ++k) repeats += unit;         // 1200 hits per position
    const std::string left_text = random_bases(20000, 42);
    std::string spaced = with_pieces(left_text, 20000, {1000, 9000}, 43);
    spaced.replace(5000, 3000, std::string(3000, 'N'));
    // Seed words 135 (rho) and 136 letters apart on one diagonal.
    std::string edge = random_bases(3000, 44);
    const std::string word = left_text.substr(14000, 15);
    edge.replace(100, 15, word);
    edge.replace(235, 15, word);
    edge.replace(1100, 15, word);
    edge.replace(1236, 15, word);
    struct recent_case {
        const char* what;
        std::string left, right;
    };
    const recent_case cases[] = {
        {"pieces, with a hitless stretch", left_text, spaced},
        {"list overflow", repeats, repeats.substr(0, 600)},
        {"rho apart", left_text, edge},
    };
    params.trim = 0;                                       // keep the repeat's keys
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<std::uint8_t> l = encode(k.left), r = encode(k.right);
        const std::int64_t len = static_cast<std::int64_t>(l.size());
        chain_set found[2];
        for (int use = 0; use < 2; ++use) {
            scan_context c = prepare_scan(scan_variant::assemble, l.data(), len, *f);
            c.tables = create_diagonal_tables(len, true, 0, true);
            ASSERT_TRUE(c.tables.recent.enabled);
            c.tables.recent.enabled = use == 1;
            const bool overflow = k.left.size() == repeats.size();
            if (overflow) c.tables.recent.list_cap = 300;    // the repeat writes 1200 slots
            scan(c, r);
            if (use == 1 && overflow) {
                EXPECT_GT(c.tables.recent.nb_written[0] + c.tables.recent.nb_written[1], 300);
            }
            found[use] = chains();
            free_chains();
        }
        EXPECT_FALSE(found[0].empty());
        EXPECT_EQ(found[1], found[0]);
    }
}

// The live slots' window holds exactly the slots a search one by one finds, with as many
// buckets as slots and more (windows wrapping round the slots are then looked up apart), and
// their block bits never call a window alone that holds a slot.
TEST(LiveSlots, WindowHoldsExactlyTheSlotsNear) {
    for (const std::int64_t mask : {std::int64_t{4095}, std::int64_t{65535}}) {
        SCOPED_TRACE(mask);
        live_slots s = create_live_slots(false, 100, mask);
        std::mt19937_64 rng(static_cast<std::uint64_t>(mask));
        std::vector<bool> held(static_cast<std::size_t>(mask) + 1);
        for (int k = 0; k < 9000; ++k) {
            live_advance(s, 0);
            // Clusters round the wrap point and another centre, and slots at random.
            const std::int64_t centre = k % 3 == 0 ? 0 : k % 6 == 1 ? mask / 3 : static_cast<std::int64_t>(rng() & mask);
            const auto slot = static_cast<std::uint32_t>((centre + static_cast<std::int64_t>(rng() % 41) - 20) & mask);
            if (live_find<std::int32_t>(s.sets[s.cur], slot) < 0) live_take<std::int32_t>(s.sets[s.cur], slot);
            held[slot] = true;
        }
        EXPECT_EQ(s.sets[s.cur].cap > mask + 1, mask == 4095);
        for (int k = 0; k < 3000; ++k) {
            const std::int64_t width = k % 2 == 0 ? 13 : 57;
            const std::int64_t first = k < 200 ? (mask - 60 + k) & mask : static_cast<std::int64_t>(rng() & mask);
            std::int64_t at[live_window_max + 1];
            const std::uint64_t present = live_window<std::int32_t>(s.sets[s.cur], static_cast<std::uint32_t>(first), width, mask, at);
            std::uint64_t expected = 0;
            for (std::int64_t j = 0; j < width; ++j) {
                const std::int64_t slot = (first + j) & mask;
                if (!held[static_cast<std::size_t>(slot)]) continue;
                expected |= std::uint64_t{1} << j;
                ASSERT_EQ(live_slot<std::int32_t>(s.sets[s.cur], at[j]), slot);
            }
            ASSERT_EQ(present, expected) << "window at " << first;
            if (live_surely_alone(s, first, width)) {
                ASSERT_EQ(present, 0u);
            }
        }
    }
}

// Epoch after epoch, each table holds exactly the slots taken in its own epoch, whether it was
// emptied slot by slot (few taken) or whole (many), grown, shrunk or neither (shrunk and grown
// again inside the buckets it already has), and a skipped stretch empties both.
TEST(LiveSlots, EachEpochHoldsOnlyItsOwnSlots) {
    const std::int64_t mask = 65535, epoch_len = 10;
    live_slots s = create_live_slots(false, epoch_len, mask);
    std::mt19937_64 rng(7);
    std::vector<std::uint32_t> taken[2];   // by the current table and the previous one
    std::int64_t pos = 0;
    int regrown = 0;   // epochs whose table grew back inside its room
    for (int epoch = 0; epoch < 60; ++epoch) {
        const bool skip = epoch % 17 == 16;
        pos += skip ? 3 * epoch_len : epoch_len;
        const int next = s.cur ^ (skip ? 0 : 1);
        const std::int64_t cap_before = s.sets[next].cap;
        const void* buckets_before = s.sets[next].buckets32.get();
        live_advance(s, pos);
        if (!skip && s.sets[s.cur].cap > cap_before && s.sets[s.cur].buckets32.get() == buckets_before) ++regrown;
        taken[1] = skip ? std::vector<std::uint32_t>{} : taken[0];
        taken[0].clear();
        // Mostly more slots than a bucket line's worth of the table, sometimes a handful, once
        // in a while enough to grow it; some repeated from the last epoch.
        const int n = epoch % 5 == 0 ? 7 : epoch % 11 == 3 ? 2500 : 1500;
        for (int k = 0; k < n; ++k) {
            const auto slot = k % 4 == 0 && !taken[1].empty() ? taken[1][rng() % taken[1].size()]
                                                              : static_cast<std::uint32_t>(rng() & mask);
            live_advance(s, pos);
            if (live_find<std::int32_t>(s.sets[s.cur], slot) >= 0) continue;
            live_take<std::int32_t>(s.sets[s.cur], slot);
            taken[0].push_back(slot);
        }
        for (int t = 0; t < 2; ++t) {
            const live_set& set = s.sets[s.cur ^ t];
            std::vector<bool> held(static_cast<std::size_t>(mask) + 1);
            for (const std::uint32_t slot : taken[t]) held[slot] = true;
            ASSERT_EQ(set.count, static_cast<std::int64_t>(taken[t].size())) << "epoch " << epoch;
            for (int k = 0; k < 400; ++k) {
                const auto first = static_cast<std::uint32_t>(k < 40 && !taken[t].empty()
                                                                  ? (taken[t][k % taken[t].size()] - 6) & mask
                                                                  : rng() & mask);
                std::int64_t at[live_window_max + 1];
                const std::uint64_t present = live_window<std::int32_t>(set, first, 13, mask, at);
                std::uint64_t expected = 0;
                for (std::int64_t j = 0; j < 13; ++j)
                    if (held[(first + j) & mask]) expected |= std::uint64_t{1} << j;
                ASSERT_EQ(present, expected) << "epoch " << epoch << " table " << t << " window at " << first;
                if (present != 0) {
                    ASSERT_FALSE(live_surely_alone(s, first, 13));
                }
            }
        }
    }
    EXPECT_GT(regrown, 0);
}

// A hit stream given to the hit step: right positions ascending, each hit's word end and span.
struct stream_hit {
    std::int64_t right_pos, i, n;
    bool new_chunk;                                        // Assemble: the tables reset first
};

// Every hit decided alike by the live slots and the direct-mapped tables they stand in for:
// after each hit the chains are the same, for streams of random hits, chains drifting over
// nearby diagonals, tandem copies, runs of repeats, stretches without hits longer than two
// epochs and Assemble chunk resets, on every variant and both slot widths.
TEST_F(Scan, LiveSlotsDecideEveryHitAsTheDirectTables) {
    const std::int64_t L = 5000;
    const std::vector<std::uint8_t> left(static_cast<std::size_t>(L), 6);
    const std::int64_t spans[] = {gv_motif_span[0], gv_motif_span[gv_nbmotif - 1]};
    const auto make = [&](scan_variant v, int kind, std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::vector<stream_hit> out;
        std::vector<std::int64_t> diags = {1200, 2500, 2504, 3800};   // right end - left end
        bool chunk_start = false;
        for (std::int64_t x = 0; x < 2400; ++x) {
            if (rng() % 500 == 0) x += 300 + static_cast<std::int64_t>(rng() % 300);
            if (v == scan_variant::assemble && x == 1200 && kind != 0) {
                chunk_start = true;   // a second chunk: positions from 0 again
                x = 0;
                kind = -kind;
            }
            const std::int64_t n = spans[rng() % 2];
            const std::int64_t e = x + n;
            std::vector<std::int64_t> is;
            const auto diag = [&](std::int64_t d) { is.push_back(e - d); };
            switch (kind < 0 ? -kind : kind) {
            case 0:   // random hits
                for (std::uint64_t k = rng() % 7; k > 0; --k) is.push_back(static_cast<std::int64_t>(rng() % L));
                break;
            case 1:   // chains drifting by small indels, with noise
                for (auto& d : diags) {
                    if (rng() % 40 == 0) d += static_cast<std::int64_t>(rng() % 7) - 3;
                    if (rng() % 10 < 7) diag(d);
                }
                if (rng() % 2 == 0) is.push_back(static_cast<std::int64_t>(rng() % L));
                break;
            case 2:   // tandem copies: diagonals a period apart
                for (std::int64_t k = 0; k < 6; ++k)
                    if (rng() % 4 != 0) diag(1000 + k * (3 + static_cast<std::int64_t>(seed % 9)));
                break;
            default:   // a run of repeats: one right word against many left copies
                for (std::int64_t k = 0; k < 20; ++k) diag(300 + 211 * k + (x / 500) % 3);
                break;
            }
            std::sort(is.begin(), is.end());
            for (const std::int64_t i : is) {
                if (i < n || i > L) continue;
                if (v == scan_variant::single_forward && (i >= e - params.tandem || e > L)) continue;
                if (v == scan_variant::single_reverse && (i >= L - e || e > L)) continue;
                out.push_back({x, i, n, chunk_start});
                chunk_start = false;
            }
        }
        return out;
    };
    // Walks the lists in place: copying them out after every hit cost minutes under ASan.
    const auto digest = [&] {
        std::uint64_t h = 1469598103934665603ull;
        for (const tuple_list* l = f->tl_head->next.load(); l != nullptr; l = l->next.load()) {
            for (const tuple* t = l->head; t != nullptr; t = t->next.load())
                for (const std::int64_t v : {t->pos.load(), t->diag, t->size.load()})
                    h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
            h = (h ^ 0xff) * 1099511628211ull;
        }
        return h;
    };
    for (const scan_variant v : {scan_variant::assemble, scan_variant::single_forward, scan_variant::single_reverse}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (const bool wide : {false, true}) {
                SCOPED_TRACE(testing::Message() << "variant " << static_cast<int>(v) << " kind " << kind << " wide " << wide);
                const std::vector<stream_hit> hits = make(v, kind, 100 + static_cast<std::uint64_t>(kind));
                ASSERT_GT(hits.size(), 300u);
                std::vector<std::uint64_t> after[2];
                chain_set final_chains[2];
                std::int64_t made[2] = {};
                for (int direct = 0; direct < 2; ++direct) {
                    free_chains();
                    f->nb_chains = 0;
                    scan_context c = prepare_scan(v, left.data(), L, *f);
                    c.tables = create_diagonal_tables(L, v == scan_variant::assemble, wide ? narrow_right_max + 1 : 0,
                                                      direct == 1);
                    ASSERT_EQ(c.tables.live_on, direct == 0);
                    c.right_len = L;
                    for (const stream_hit& h : hits) {
                        if (h.new_chunk) reset_diagonal_tables(c.tables);
                        hit_step(c, *f, h.right_pos, h.i, h.right_pos + h.n, h.n);
                        after[direct].push_back(digest());
                    }
                    final_chains[direct] = chains();
                    made[direct] = f->nb_chains;
                }
                EXPECT_GT(made[0], 2);
                EXPECT_EQ(made[0], made[1]);
                const auto diff = std::mismatch(after[0].begin(), after[0].end(), after[1].begin());
                EXPECT_EQ(diff.first, after[0].end()) << "first difference at hit " << (diff.first - after[0].begin());
                EXPECT_EQ(final_chains[0], final_chains[1]);
                free_chains();
            }
        }
    }
}

// Whole scans chain alike on both kinds of tables: pieces of the left chunk, a repeat for the
// self scans, a tandem repeat writing more slots than an epoch's first table holds.
TEST_F(Scan, LiveSlotsScanAsTheDirectTables) {
    std::string left_text = random_bases(6000, 51);
    left_text.replace(3000, 600, left_text.substr(500, 600));
    left_text.replace(4500, 600, revcomp(left_text.substr(1200, 600)));   // for the reverse scan
    std::string unit = random_bases(12, 52), repeats;
    for (int k = 0; k < 600; ++k) repeats += unit;
    const std::string right_text = with_pieces(left_text, 30000, {100, 4000, 9000, 15500, 22000}, 53);
    const std::string rev_text = revcomp(left_text);
    struct live_case {
        const char* what;
        scan_variant variant;
        std::string left, right;
    };
    const live_case cases[] = {
        {"Assemble", scan_variant::assemble, left_text, right_text},
        {"forward self scan", scan_variant::single_forward, left_text, left_text},
        {"reverse self scan", scan_variant::single_reverse, rev_text, left_text},
        {"tandem repeat", scan_variant::assemble, repeats, repeats.substr(0, 2000) + right_text.substr(0, 3000)},
    };
    params.trim = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<std::uint8_t> l = encode(k.left), r = encode(k.right);
        const std::int64_t len = static_cast<std::int64_t>(l.size());
        chain_set found[2];
        for (int direct = 0; direct < 2; ++direct) {
            scan_context c = prepare_scan(k.variant, l.data(), len, *f);
            c.tables = create_diagonal_tables(len, k.variant == scan_variant::assemble, 0, direct == 1);
            scan(c, r);
            found[direct] = chains();
            free_chains();
        }
        EXPECT_GE(found[0].size(), 2u);
        EXPECT_EQ(found[0], found[1]);
    }
}

// The scan computes keys and finds runs positions ahead of their hits' steps, and steps the
// common hit inline; it must chain as the plain loop: on every kind of table, both run widths,
// -c 1 and 2, runs of hundreds of hits, and walks cut anywhere (each call starts its look-ahead
// anew).
TEST_F(Scan, ScanAheadStepsTheHitsOfThePlainLoop) {
    std::string left_text = random_bases(6000, 61);
    left_text.replace(3000, 600, left_text.substr(500, 600));
    std::string unit = random_bases(7, 62), repeats;
    for (int k = 0; k < 300; ++k) repeats += unit;
    left_text.replace(4000, repeats.size(), repeats);      // runs of about 300 hits
    // Hits of one run on diagonals closer than delta, each near the one before.
    std::string close_repeats;
    for (int k = 0; k < 100; ++k) close_repeats += "ACGA";
    left_text += close_repeats;
    const std::string rev_text = revcomp(left_text);
    const std::string right_text = with_pieces(left_text, 20000, {100, 4000, 9000, 15500}, 63) +
                                   repeats.substr(0, 400) + left_text.substr(3900, 700) + close_repeats.substr(0, 200);
    const std::vector<std::uint8_t> left = encode(left_text), rev = encode(rev_text), right = encode(right_text);
    const scan_case cases[] = {
        {"Assemble, live slots", scan_variant::assemble, &left, &right, 2, false, false},
        {"Assemble, direct tables", scan_variant::assemble, &left, &right, 2, true, false},
        {"Assemble, 64-bit runs", scan_variant::assemble, &left, &right, 2, false, true},
        {"Assemble -c 1", scan_variant::assemble, &left, &right, 1, false, false},
        {"forward self scan", scan_variant::single_forward, &left, &left, 2, false, false},
        {"reverse self scan -c 1", scan_variant::single_reverse, &rev, &left, 1, false, true},
    };
    params.trim = 0;
    f->ungapped_threshold.store(40);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        params.hit_criterion = k.criterion;
        const std::int64_t len = static_cast<std::int64_t>(k.l->size());
        const std::int64_t rlen = static_cast<std::int64_t>(k.r->size());
        chain_set found[2];
        std::int64_t counts[2][4] = {};
        for (int ahead = 0; ahead < 2; ++ahead) {
            f->nb_chains = f->nb_single_hit = f->nb_single_hit_tests = f->nb_single_hit_ext = 0;
            scan_context c = prepare_scan(k.variant, k.l->data(), len, *f);
            c.tables = create_diagonal_tables(len, k.variant == scan_variant::assemble, 0, k.direct);
            if (k.wide_runs) use_wide_runs(c, *k.l, *f);
            c.right = k.r->data();
            c.right_len = rlen;
            c.single_hit_threshold = f->ungapped_threshold.load();
            // Cuts inside the repeat's runs, one position apart and at the end.
            std::int64_t from = 0;
            for (const std::int64_t to : {std::int64_t{1}, std::int64_t{4100}, std::int64_t{4101}, std::int64_t{13}, rlen - 5, rlen}) {
                if (to <= from) continue;
                if (ahead == 1) scan_positions(c, *f, from, to);
                else scan_positions_plain(c, *f, from, to);
                from = to;
            }
            found[ahead] = chains();
            const std::int64_t got[4] = {f->nb_chains, f->nb_single_hit, f->nb_single_hit_tests, f->nb_single_hit_ext};
            std::copy(got, got + 4, counts[ahead]);
            free_chains();
        }
        EXPECT_GT(found[0].size(), 3u);
        EXPECT_GT(counts[0][1], 300);
        EXPECT_EQ(found[1], found[0]);
        EXPECT_TRUE(std::equal(counts[0], counts[0] + 4, counts[1]));
    }
}

// Where every seed position keeps both bits of its base, the low one or none, the scan takes
// its keys from a rolling window of the letters; other seeds take them letter by letter. Both
// must step the hits of the plain loop: ambiguity letters and soft-masked stretches with -l and
// without, the 32 letters the window holds and one more, symbols that reject letters or keep
// the high bit, many stretches of key bits, walks cut anywhere.
TEST_F(Scan, RollingKeysStepTheHitsOfThePlainLoop) {
    std::string left_text = random_bases(6000, 71);
    left_text.replace(3000, 600, left_text.substr(500, 600));
    std::string right_text = with_pieces(left_text, 12000, {100, 2990, 4000, 9000}, 72);
    std::mt19937_64 rng(73);
    for (int k = 0; k < 80; ++k) right_text[rng() % right_text.size()] = "NRYnkacgtu"[k % 10];
    for (std::size_t at = 4100; at < 4250; ++at) right_text[at] = static_cast<char>(right_text[at] | 0x20);
    const std::vector<std::uint8_t> left = encode(left_text), right = encode(right_text);
    const std::string gap22(22, '-'), gap23(23, '-');
    const std::vector<std::vector<std::string>> seed_sets = {
        {},                                               // the defaults
        {"#@#-##@#@##", "##-#N@-#-##@#"},
        {"#####" + gap22 + "#####", "##@#-##"},          // 32 letters
        {"#####" + gap23 + "#####", "###-#@-##@##"},     // 33
        {"##R##-###@#", "###--#-#--#-###"},
        {"##S##-#A##@#"},
        {"#" + std::string(16, '@') + "#"},               // 17 stretches of key bits
    };
    params.trim = 0;
    for (const auto& set : seed_sets) {
        if (set.empty()) install_default_seeds();
        else ASSERT_EQ(parse_seed_patterns(set), -1);
        std::string motifs;
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) motifs += gp_motif[s] + " ";
        for (const bool masked : {false, true}) {
            SCOPED_TRACE(motifs + (masked ? "-l" : ""));
            reset_unindexable_codes();
            if (masked) mask_lowercase_codes();
            chain_set found[2];
            std::int64_t hits[2] = {};
            for (int ahead = 0; ahead < 2; ++ahead) {
                f->nb_single_hit = 0;
                scan_context c = prepare_scan(scan_variant::assemble, left.data(), 6000, *f);
                c.right = right.data();
                c.right_len = static_cast<std::int64_t>(right.size());
                std::int64_t from = 0;
                for (const std::int64_t to : {std::int64_t{7}, std::int64_t{4120}, std::int64_t{4121}, c.right_len - 3, c.right_len}) {
                    if (ahead == 1) scan_positions(c, *f, from, to);
                    else scan_positions_plain(c, *f, from, to);
                    from = to;
                }
                found[ahead] = chains();
                hits[ahead] = f->nb_single_hit;
                free_chains();
            }
            EXPECT_GT(found[0].size(), 2u);
            EXPECT_EQ(found[1], found[0]);
            EXPECT_EQ(hits[1], hits[0]);
        }
    }
}

TEST_F(Scan, HandOverGivesTheAlignmentsOfOneFinalExtension) {
    // The left sequence holds [1000, 2000) twice, so a copy of it in the right one grows two
    // chains at once, and the earlier one lies before the tail. Each hand-over position falls
    // inside such a copy, 500 letters before a 5-letter deletion that only chaining bridges
    // (the X-drop extension stops at it): a sub-thread that took the growing chain would cut
    // its alignment there.
    std::string left_text = random_bases(6000, 21);
    left_text.replace(4000, 1000, left_text.substr(1000, 1000));
    const std::vector<std::uint8_t> left = encode(left_text);
    std::vector<std::int64_t> starts;
    for (std::int64_t j = 0; j < 34; ++j) starts.push_back(j * 2800 + 500);
    std::string right_text = with_pieces(left_text, 100000, starts, 22);
    const std::string gapped = left_text.substr(1000, 600) + left_text.substr(1605, 200);
    for (std::int64_t k = 1; k <= 3; ++k)
        right_text.replace(static_cast<std::size_t>(k * 32768 - 100), gapped.size(), gapped);
    const std::vector<std::uint8_t> right = encode(right_text);
    f->ungapped_threshold.store(40);
    f->min_score.store(40);
    const std::int64_t n = static_cast<std::int64_t>(right.size());
    const std::int64_t start = 0;

    // The oracle: every chain extended at the end, with no sub-thread.
    scan_context c = prepare_scan(scan_variant::assemble, left.data(), 6000, *f);
    scan(c, right);
    flush_tuple_lists(left.data(), 6000, right.data(), n, flush_mode::final_all, *f, 0, nullptr);
    std::vector<ma_key> single = mas();
    free_mas();
    ASSERT_GT(single.size(), 20u);
    std::sort(single.begin(), single.end());

    // Each sub-thread joined at once, before the scan goes on: it sees the chains exactly
    // as they were at its hand-over.
    {
        SCOPED_TRACE("joined at once");
        scan_context d = prepare_scan(scan_variant::assemble, left.data(), 6000, *f);
        d.right = right.data();
        d.right_len = n;
        std::int64_t from = 0;
        for (std::int64_t h = 0; h < n; h += 32768) {
            scan_positions(d, *f, from, h + 1);
            from = h + 1;
            hand_over(d, *f, h, 0, n);
            join_extension(d, *f);
        }
        scan_positions(d, *f, from, n);
        flush_tuple_lists(left.data(), 6000, right.data(), n, flush_mode::final_all, *f, 0, nullptr);
        std::vector<ma_key> joined = mas();
        free_mas();
        std::sort(joined.begin(), joined.end());
        EXPECT_EQ(joined, single);
    }
    {
        SCOPED_TRACE("Assemble");
        Assemble(left.data(), 6000, right.data(), n, 1, &n, &start, *f);
        std::vector<ma_key> threaded = mas();
        std::sort(threaded.begin(), threaded.end());
        EXPECT_EQ(threaded, single);
    }
}

TEST_F(Scan, AssembleChunksMatchSeparateRuns) {
    const std::string left_text = random_bases(4000, 31);
    const std::vector<std::uint8_t> left = encode(left_text);
    const std::vector<std::int64_t> starts = {500, 3300, 6100, 8900};
    const std::string a = with_pieces(left_text, 11200, starts, 32), b = with_pieces(left_text, 11200, starts, 33);
    f->ungapped_threshold.store(40);
    f->min_score.store(40);
    const auto run = [&](const std::vector<std::string>& chunks) {
        std::string data;
        std::vector<std::int64_t> size, start;
        for (const auto& ch : chunks) {
            start.push_back(static_cast<std::int64_t>(data.size()));
            size.push_back(static_cast<std::int64_t>(ch.size()));
            data += ch;
        }
        const std::vector<std::uint8_t> codes = encode(data);
        Assemble(left.data(), 4000, codes.data(), static_cast<std::int64_t>(codes.size()),
                 static_cast<std::int64_t>(chunks.size()), size.data(), start.data(), *f);
        std::vector<std::vector<ma_key>> by_chunk(chunks.size());
        for (const MA* m = f->ma_head; m != nullptr; m = m->next)
            by_chunk[static_cast<std::size_t>(m->right_chunk)].emplace_back(m->left_begin, m->left_end,
                                                                          m->right_begin, m->right_end, m->score);
        free_mas();
        return by_chunk;
    };
    const auto both = run({a, b, a});
    const auto only_a = run({a});
    const auto only_b = run({b});
    ASSERT_FALSE(only_a[0].empty());
    EXPECT_EQ(both[0], only_a[0]);
    EXPECT_EQ(both[1], only_b[0]);
    EXPECT_EQ(both[2], only_a[0]);
}

// Every chunk of the first file gets new worker threads; the tuples and the pool block a worker
// held must pass to the next one, or each chunk costs a block for good.
TEST_F(Scan, WorkersOfSuccessiveChunksReuseTheTupleBlocks) {
    const std::string left_text = random_bases(4000, 41);
    const std::vector<std::uint8_t> left = encode(left_text);
    const std::vector<std::uint8_t> right = encode(with_pieces(left_text, 11200, {500, 3300, 6100, 8900}, 42));
    const std::int64_t n = static_cast<std::int64_t>(right.size());
    sequence_data& second = gv_files[1];
    second.size = n;
    second.nbchunks = 1;
    second.data.reset(static_cast<std::uint8_t*>(checked_malloc(right.size(), "data", "test()")));
    std::copy(right.begin(), right.end(), second.data.get());
    second.chunksize.reset(static_cast<std::int64_t*>(checked_malloc(sizeof(std::int64_t), "size", "test()")));
    second.chunkstart.reset(static_cast<std::int64_t*>(checked_malloc(sizeof(std::int64_t), "start", "test()")));
    second.chunksize[0] = n;
    second.chunkstart[0] = 0;
    gv_nb_files = 2;
    params.selected_chunk = 0;   // no progress words; a dots table of 0 keeps the dots off
    dots_table.reset(static_cast<std::int64_t*>(std::malloc(sizeof(std::int64_t))));
    dots_table[0] = 0;
    select_sort_keys();
    const auto pool_blocks = [] {
        std::int64_t b = 0;
        while (b < tuple_pool::max_blocks && tuple_pool::blocks[b].load() != nullptr) ++b;
        return b;
    };
    std::int64_t after_first = 0;
    for (int chunk = 0; chunk < 30; ++chunk) {
        f->left_seq = left.data();
        f->left_size = 4000;
        f->ungapped_threshold.store(40);
        f->min_score.store(40);
        pthread_t worker{};
        ASSERT_EQ(pthread_create(&worker, nullptr, strand_worker, f), 0);
        pthread_join(worker, nullptr);
        ASSERT_NE(f->ma_head, nullptr);
        free_mas();
        if (chunk == 0) after_first = pool_blocks();
    }
    EXPECT_EQ(pool_blocks(), after_first);
    give_tuple_stock(f->worker_stock);   // the lists in it stay reachable
    f->worker_stock = tuple_stock{};
    second = sequence_data{};
    gv_nb_files = 0;
}

struct dots_case {
    std::int64_t selected_chunk, reverse, table_entry;
    std::size_t dots;
};

TEST_F(Scan, ProgressDotsReachTheWorkersShare) {
    const dots_case cases[] = {{1, 2, 0, 40}, {1, 0, 0, 80}, {0, 2, 7, 7}};
    const std::vector<std::uint8_t> seq = encode(random_bases(500, 41));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dots);
        params.selected_chunk = c.selected_chunk;
        params.reverse = c.reverse;
        dots_table.reset(static_cast<std::int64_t*>(std::malloc(sizeof(std::int64_t))));
        dots_table[0] = c.table_entry;
        f->left_chunk = 0;
        f->dots = 0;
        newline_pending = false;
        ::testing::internal::CaptureStderr();
        scan_single_forward(seq.data(), 500, *f);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.dots, '.'));
        EXPECT_TRUE(newline_pending.load());
        free_mas();
    }
}

// The diagonal tables cover every diagonal of the left chunk plus the chaining reach; for a
// chunk past 2^31 or 2^32 letters the mask keeps growing instead of wrapping. Here rho + delta
// + 32772 = 32913.
TEST_F(Scan, DiagonalMaskBeyond32Bits) {
    struct mask_case {
        std::int64_t left_len, mask;
    };
    constexpr mask_case cases[] = {
        {0, 65535},
        {32621, 65535},
        {32622, 131071},                                       // reach 65535: one more bit
        {std::int64_t{1} << 31, (std::int64_t{1} << 32) - 1},
        {(std::int64_t{1} << 32) - 32915, (std::int64_t{1} << 32) - 1},
        {(std::int64_t{1} << 32) - 32914, (std::int64_t{1} << 33) - 1},
        {std::int64_t{1} << 40, (std::int64_t{1} << 41) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left_len);
        const std::int64_t m = diagonal_mask(c.left_len);
        EXPECT_EQ(m, c.mask);
        EXPECT_GT(m, c.left_len + 32913);
        EXPECT_LE(m / 2, c.left_len + 32913);
    }
}

}  // namespace
}  // namespace zelk
