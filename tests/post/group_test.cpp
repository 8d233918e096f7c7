#include "post/group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/ma.h"
#include "hits/task_pool.h"
#include "sequence/directtable.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::chain_of;
using test_support::span;

constexpr std::int64_t chunk_len = 3000;

class Grouping : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        delta = 6;
        max_abs_cost = 0;
        allocate_matrix();
        build_matrix_from_costs();
        newline_pending = false;
        gp_second = &gv_files[1];
        f.triplet_pairs = int_directtable(64, 64, 0);
        std::mt19937_64 rng(11);
        for (auto& c : left) c = static_cast<std::uint8_t>(rng() % 4);
        f.left_seq = left;
        load_second(3);
    }
    void TearDown() override {
        for (MA* a = f.ma_head; a != nullptr;) {
            MA* next = a->next;
            free_MA(a);
            a = next;
        }
        gv_files[1].data.reset();
        gv_files[1].chunkstart.reset();
        gv_files[1].size = gv_files[1].nbchunks = 0;
    }
    // Every second-file chunk is a copy of the left sequence, so diagonal 0 is all matches.
    void load_second(std::int64_t chunks) {
        sequence_data& s = gv_files[1];
        s.size = chunks * chunk_len;
        s.nbchunks = chunks;
        s.data.reset(static_cast<std::uint8_t*>(checked_malloc(static_cast<std::size_t>(s.size), "data", "test()")));
        s.chunkstart.reset(static_cast<std::int64_t*>(
            checked_malloc(static_cast<std::size_t>(chunks) * sizeof(std::int64_t), "chunkstart", "test()")));
        for (std::int64_t k = 0; k < chunks; ++k) {
            s.chunkstart[k] = k * chunk_len;
            std::memcpy(s.data.get() + k * chunk_len, left, chunk_len);
        }
    }
    // Appends an MA over the given tuples to the worker's list; bounds from its end tuples.
    MA* add(std::initializer_list<span> tuples, std::int64_t score, std::int64_t right_chunk = 0) {
        MA* a = test_support::make_ma(tuples, score);
        a->right_chunk = right_chunk;
        if (f.ma_tail != nullptr)
            f.ma_tail->next = a;
        else
            f.ma_head = a;
        f.ma_tail = a;
        return a;
    }
    list_MA* open_and_link(MA* a, group_state& g) {
        list_MA* e = open_MA(a, g);
        e->customer = table_MA_new("l->customer", "\"main_regroup\"()");
        e->producer = table_MA_new("l->producer", "\"main_regroup\"()");
        link_MA(e, g, f);
        return e;
    }
    // Four chunk groups (the third small) of colinear runs with small gaps, overlaps and
    // drifts, sorted by position with neighbours swapped now and then.
    void add_colinear_runs(std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        for (std::int64_t k = 0; k < 4; ++k) {
            std::vector<std::pair<span, std::int64_t>> runs;
            const int chains = k == 2 ? 1 : 6;
            for (int c = 0; c < chains; ++c) {
                std::int64_t r = 20 + static_cast<std::int64_t>(rng() % 200);
                std::int64_t l = std::clamp<std::int64_t>(r + static_cast<std::int64_t>(rng() % 9) - 4, 0, 400);
                while (r < chunk_len - 150 && l < chunk_len - 150) {
                    const std::int64_t size = 10 + static_cast<std::int64_t>(rng() % 40);
                    runs.push_back({{l, r, size}, 5 * size - static_cast<std::int64_t>(rng() % 3) * 10});
                    const std::int64_t gap = static_cast<std::int64_t>(rng() % 50) - 8;
                    r += size + gap;
                    l = std::max<std::int64_t>(0, l + size + gap + static_cast<std::int64_t>(rng() % 5) - 2);
                }
            }
            std::stable_sort(runs.begin(), runs.end(),
                             [](const auto& a, const auto& b) { return a.first.right_begin < b.first.right_begin; });
            for (std::size_t i = 1; i < runs.size(); ++i)
                if (rng() % 3 == 0) std::swap(runs[i - 1], runs[i]);
            for (const auto& [sp, score] : runs) add({sp}, score, k);
        }
    }
    std::vector<const MA*> list() const {
        std::vector<const MA*> out;
        const MA* last = nullptr;
        for (const MA* a = f.ma_head; a != nullptr; a = a->next) out.push_back(last = a);
        EXPECT_EQ(f.ma_tail, last);
        return out;
    }
    feature f;
    std::uint8_t left[chunk_len];
};

struct link_case {
    const char* name;
    span later;
    std::int64_t later_begin_shift;   // the MA begins this much before its first tuple
    std::int64_t score;               // of both MAs
    std::int64_t link;                // 0: no link
};

// The earlier MA is the tuple (100, 100, 100): it ends at 200 in both sequences.
const link_case link_cases[] = {
    {"gap of 10", {210, 210, 100}, 0, 100, 100 + 100 - 16 - 5 * 10},
    {"overlap of 3", {197, 197, 100}, 0, 100, 100 + 100 - 16 - 2 * 5 * 3},
    {"diagonal shift of 2", {212, 210, 100}, 0, 100, 100 + 100 - 16 - 4 * 2 - 5 * 10},
    {"join scores less than the better part", {240, 240, 100}, 0, 100, 0},
    {"ends too far apart", {200 + 10082, 200 + 10082, 100}, 0, 100000, 0},
    {"first tuple too far behind the begin", {10400, 10400, 100}, 10190, 100, 0},
};

TEST_F(Grouping, LinkScoreAndRules) {
    for (const auto& c : link_cases) {
        SCOPED_TRACE(c.name);
        group_state g;
        MA* a = add({{100, 100, 100}}, c.score);
        MA* b = add({c.later}, c.score);
        b->left_begin -= c.later_begin_shift;
        b->right_begin -= c.later_begin_shift;
        list_MA* ea = open_and_link(a, g);
        list_MA* eb = open_and_link(b, g);
        if (c.link == 0) {
            EXPECT_EQ(eb->producer->count, 0);
            EXPECT_EQ(ea->customer->count, 0);
        } else {
            ASSERT_EQ(eb->producer->count, 1);
            EXPECT_EQ(eb->producer->elem[0], ea);
            EXPECT_EQ(eb->producer->score[0], c.link);
            ASSERT_EQ(ea->customer->count, 1);
            EXPECT_EQ(ea->customer->elem[0], eb);
            EXPECT_EQ(ea->customer->score[0], c.link);
        }
        EXPECT_EQ(ea->producer->count, 0);        // the later MA never produces the earlier
        clear_tree(g);
        EXPECT_EQ(g.queue.head, nullptr);
    }
}

// The same rules far into a long sequence: positions and diagonals past 2^32 (a 32-bit
// position or diagonal would wrap and link, or part, the wrong MAs), then a sweep whose
// retire limit is past 2^32 as well.
TEST_F(Grouping, LinkRulesAndRetireLimitBeyond32Bits) {
    constexpr std::int64_t far = (std::int64_t{1} << 32) + 7;
    for (const std::int64_t left_shift : {far, std::int64_t{0}}) {
        for (const auto& c : link_cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", left shift " << left_shift);
            group_state g;
            MA* a = add({{100 + left_shift, 100 + far, 100}}, c.score);
            MA* b = add({{c.later.left_begin + left_shift, c.later.right_begin + far, c.later.size}}, c.score);
            b->left_begin -= c.later_begin_shift;
            b->right_begin -= c.later_begin_shift;
            list_MA* ea = open_and_link(a, g);
            list_MA* eb = open_and_link(b, g);
            ASSERT_EQ(eb->producer->count, c.link == 0 ? 0 : 1);
            if (c.link != 0) {
                EXPECT_EQ(eb->producer->score[0], c.link);
            }
            EXPECT_EQ(ea->producer->count, 0);
            clear_tree(g);
        }
    }
    group_state g;
    MA* a = add({{100, far + 100, 100}}, 100);               // right_end far + 200
    MA* b = add({{5000, far + 5000, 100}}, 100);             // right_end far + 5100
    open_and_link(a, g);
    open_and_link(b, g);
    window_deleter(far + 201, g, f);
    ASSERT_NE(g.queue.head, nullptr);
    EXPECT_EQ(g.queue.head->ma, b);
    EXPECT_EQ(g.queue.head->next, nullptr);
    window_deleter(far + 5101, g, f);
    EXPECT_EQ(g.queue.head, nullptr);
    clear_tree(g);
}

TEST_F(Grouping, PartnerSearchWalksOutwardWithinReach) {
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "plain");
        group_state g;
        MA* group[] = {add({{0, 100, 100}}, 100),        // end diagonal -100: out of reach
                       add({{98, 100, 100}}, 100),       // -2
                       add({{100, 0, 100}}, 100),        // +100: out of reach
                       add({{100, 98, 100}}, 100),       // +2
                       add({{210, 210, 100}}, 100)};     // reach 100 / 4 + 4 = 29
        if (indexed) index_end_diagonals(group[0], g);
        list_MA* e[5];
        for (int k = 0; k < 4; ++k) e[k] = open_and_link(group[k], g);
        const std::int64_t tests = f.nb_grouping_tests;
        list_MA* m = open_and_link(group[4], g);
        EXPECT_EQ(f.nb_grouping_tests - tests, 3);       // its own node, then -2 and +2
        ASSERT_EQ(m->producer->count, 2);
        EXPECT_EQ(m->producer->score[0], 126);
        EXPECT_EQ(m->producer->score[1], 126);
        EXPECT_EQ(m->producer->elem[0], e[1]);           // equal distance: the lower side first
        EXPECT_EQ(m->producer->elem[1], e[3]);
        clear_tree(g);
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        f.nb_grouping_tests = 0;
        load_second(3);
    }
}

// An MA whose indels carry its end diagonal outside its reach: the walk still starts at its
// own node and counts every node it passes on the way back into the reach, on either side.
TEST_F(Grouping, CountFromAHomeOutsideTheReach) {
    struct home_case {
        const char* name;
        std::vector<span> far;              // the last MA: begin diagonal 0, reach 20 / 4 + 4
        std::vector<std::int64_t> others;   // end diagonals of single-tuple MAs
        std::int64_t tests;
    };
    const home_case cases[] = {
        {"home above", {{100, 100, 20}, {200, 150, 20}}, {-20, 5, 30, 60}, 3},    // 50, 30, 5
        {"home below", {{100, 100, 20}, {150, 200, 20}}, {-60, -30, -5, 20}, 3},  // -50, -30, -5
    };
    for (const auto& c : cases) {
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (indexed ? " indexed" : " plain"));
            group_state g;
            std::vector<MA*> group;
            for (const std::int64_t d : c.others) group.push_back(add({{1000 + d, 1000, 10}}, 100));
            group.push_back(add({c.far[0], c.far[1]}, 20));
            if (indexed) index_end_diagonals(group[0], g);
            for (std::size_t k = 0; k + 1 < group.size(); ++k) open_and_link(group[k], g);
            f.nb_grouping_tests = 0;
            open_and_link(group.back(), g);
            EXPECT_EQ(f.nb_grouping_tests, c.tests);
            clear_tree(g);
            TearDown();
            f.ma_head = f.ma_tail = nullptr;
            load_second(3);
        }
    }
}

TEST_F(Grouping, MergesAndRecountsTheJoinedAlignment) {
    const std::int64_t mismatch = 250;
    for (std::int64_t k = 0; k < 3; ++k)                 // a transition inside the later part
        gv_files[1].data[k * chunk_len + mismatch] ^= 2;
    MA* a = add({{100, 100, 100}}, 100);
    add({{210, 210, 100}}, 100);
    MA* other = add({{600, 800, 50}}, 100);
    a->transitions = 77;
    other->transitions = 55;
    group_MA_list(f);

    EXPECT_EQ(list(), (std::vector<const MA*>{a, other}));
    EXPECT_EQ(chain_of(a), (std::vector<span>{{100, 100, 100}, {210, 210, 100}}));
    EXPECT_EQ(a->left_end, 310);
    EXPECT_EQ(a->right_end, 310);
    EXPECT_EQ(a->score, 134);
    EXPECT_EQ(f.nb_linked, 1);
    EXPECT_EQ(f.nb_postpros, 3 + 2 + 2);                 // windows 64, 1024 and 16384
    EXPECT_EQ(a->transitions, 1);                        // recounted over the whole path
    EXPECT_EQ(a->transversions, 0);
    EXPECT_EQ(a->indels, 0);
    EXPECT_EQ(a->mut_left[mismatch % 3], 1);
    EXPECT_EQ(a->mut_right[mismatch % 3], 1);
    EXPECT_EQ(other->transitions, 55);                   // untouched: it absorbed nothing
}

TEST_F(Grouping, PairWithoutJunctionLeavesRoomForTheNextCustomer) {
    // Both later MAs link to the first; the better link has gaps of 800 x 800, too far to join.
    MA* a = add({{100, 100, 800}}, 5000);
    add({{910, 910, 20}}, 100);
    MA* b = add({{1700, 1700, 800}}, 5000);
    group_MA_list(f);
    EXPECT_EQ(list(), (std::vector<const MA*>{a, b}));
    EXPECT_EQ(chain_of(a), (std::vector<span>{{100, 100, 800}, {910, 910, 20}}));
    EXPECT_EQ(a->score, 5000 + 100 - 16 - 50);
    EXPECT_EQ(chain_of(b), (std::vector<span>{{1700, 1700, 800}}));
    EXPECT_EQ(f.nb_linked, 1);
}

TEST_F(Grouping, ChunkGroupsAreSweptApart) {
    MA* a0 = add({{100, 100, 100}}, 100, 0);
    MA* b1 = add({{210, 210, 100}}, 100, 1);             // would continue a0 on one chunk
    MA* a2 = add({{100, 100, 100}}, 100, 2);
    add({{210, 210, 100}}, 100, 2);
    group_MA_list(f);
    EXPECT_EQ(list(), (std::vector<const MA*>{a0, b1, a2}));
    EXPECT_EQ(a0->right_end, 200);
    EXPECT_EQ(b1->right_end, 310);
    EXPECT_EQ(a2->right_end, 310);
    EXPECT_EQ(f.nb_linked, 1);
}

// Runs of MAs with small gaps, overlaps and drifts, in a slightly shuffled order: every
// merge keeps each chain moving forward, the list consistent, and the links two-sided (a
// one-sided link would show as a warning of the tables, or as a fault under the sanitizers).
TEST_F(Grouping, RandomRunsStayConsistent) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<span> spans[3];
        for (std::int64_t k = 0; k < 3; ++k) {
            std::int64_t l = 40, r = 40;
            while (r < chunk_len - 200 && l < chunk_len - 200) {
                const std::int64_t size = 20 + static_cast<std::int64_t>(rng() % 60);
                spans[k].push_back({l, r, size});
                const std::int64_t gap = static_cast<std::int64_t>(rng() % 40) - 6;
                const std::int64_t drift = static_cast<std::int64_t>(rng() % 7) - 3;
                r += size + gap;
                l += size + gap + drift;
                if (l < 0) l = 0;
            }
            for (std::size_t i = 1; i < spans[k].size(); ++i)
                if (rng() % 4 == 0) std::swap(spans[k][i - 1], spans[k][i]);
            for (const span& sp : spans[k]) add({sp}, 5 * sp.size - static_cast<std::int64_t>(rng() % 40), k);
        }
        params.window_coef = 2 + static_cast<double>(rng() % 8);
        ::testing::internal::CaptureStderr();
        group_MA_list(f);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("table_MA"), std::string::npos) << err;
        EXPECT_EQ(err.find("queue"), std::string::npos) << err;
        EXPECT_EQ(err.find("tree"), std::string::npos) << err;
        EXPECT_EQ(err.find("window_deleter"), std::string::npos) << err;

        std::int64_t last_chunk = 0;
        for (const MA* a : list()) {
            ASSERT_NE(a->tuples, nullptr);
            EXPECT_GE(a->right_chunk, last_chunk);
            last_chunk = a->right_chunk;
            const std::vector<span> c = chain_of(a);
            EXPECT_EQ(c.front().left_begin, a->left_begin);
            EXPECT_EQ(c.front().right_begin, a->right_begin);
            EXPECT_EQ(c.back().left_begin + c.back().size, a->left_end);
            EXPECT_EQ(c.back().right_begin + c.back().size, a->right_end);
            for (std::size_t i = 1; i < c.size(); ++i) {
                EXPECT_GE(c[i].size, 0);
                EXPECT_GE(c[i].left_begin, c[i - 1].left_begin + c[i - 1].size);
                EXPECT_GE(c[i].right_begin, c[i - 1].right_begin + c[i - 1].size);
            }
        }
        EXPECT_GT(f.nb_linked, 0);
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(3);
        params = run_params{};
    }
}

struct window_case {
    std::int64_t wmin, wmax;
    double coef;
    std::int64_t passes;
};

constexpr window_case window_cases[] = {
    {64, 65536, 16, 3},        {64, 64, 16, 1},       {100, 50, 16, 0},     {0, 65536, 16, 6},
    {64, 65536, 1.5, 18},      {64, 65536, 1, 0},     {64, 65536, 0.5, 0},  {1, 3, 1.2, 3},
    {2147483647, 2147483647, 1e16, 1}, {1000, 2147483647, 1e16, 1},
};

TEST_F(Grouping, WindowSequence) {
    for (const auto& c : window_cases) {
        SCOPED_TRACE(testing::Message() << c.wmin << "," << c.wmax << " x" << c.coef);
        params.window_min = c.wmin;
        params.window_max = c.wmax;
        params.window_coef = c.coef;
        f.nb_postpros = 0;
        MA* a = add({{100, 100, 100}}, 100);
        MA sentinel;
        if (c.passes == 0) a->next = &sentinel;          // only the end of the list is mended
        group_MA_list(f);
        EXPECT_EQ(f.nb_postpros, c.passes);
        EXPECT_EQ(a->next, nullptr);
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(3);
    }
}

TEST_F(Grouping, AbsorbedMAsLeaveTheListAcrossGroupBounds) {
    for (const bool at_head : {false, true}) {
        SCOPED_TRACE(at_head ? "at the head" : "after the previous group");
        MA* p = at_head ? nullptr : add({{0, 0, 10}}, 50, 0);
        MA* gone = add({{100, 100, 10}}, 50, 1);
        MA* kept = add({{200, 200, 10}}, 50, 1);
        MA* next = add({{0, 0, 10}}, 50, 2);
        free_tuple(gone->tuples);
        gone->tuples = nullptr;
        f.ma_tail = nullptr;
        remove_absorbed_MAs(p, gone, next, f);
        EXPECT_EQ(p != nullptr ? p->next : f.ma_head, kept);
        EXPECT_EQ(kept->next, next);
        EXPECT_EQ(f.ma_tail, kept);
        f.ma_tail = next;
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(3);
    }
}

// The indexed partner search against the plain walk: dense MAs on many diagonals, with
// repeated scores (ties in the partner tables), multi-tuple chains and overlaps, under gap
// costs that bound the reach, that remove it (-G 0,0) and that are mild. Every link, merge,
// count and statistic must come out the same.
TEST_F(Grouping, IndexedSearchMatchesThePlainWalk) {
    struct gap_case {
        std::int64_t open, extend, delta;
    };
    constexpr gap_case gap_cases[] = {{-16, -4, 6}, {0, 0, 6}, {-5, -1, 2}, {0, 0, 0}, {-2, 0, 9}};
    struct result {
        std::vector<std::vector<span>> chains;
        std::vector<std::int64_t> values;
    };
    const auto run = [&](const gap_case& gc, std::uint64_t seed, link_search search) {
        params = run_params{};
        params.gap_open = gc.open;
        params.gap_extend = gc.extend;
        delta = gc.delta;
        std::mt19937_64 rng(seed);
        params.window_coef = 2 + static_cast<double>(rng() % 6);
        params.window_min = static_cast<std::int64_t>(rng() % 200);
        for (std::int64_t k = 0; k < 2; ++k) {
            for (std::int64_t n = 0; n < 300; ++n) {
                const std::int64_t r = 30 + static_cast<std::int64_t>(rng() % (chunk_len - 400));
                // Mostly a few diagonals round the main one (partners at equal distances on
                // both sides), some far off it.
                const std::int64_t shift = rng() % 5 == 0 ? static_cast<std::int64_t>(rng() % 2000) - 1000
                                                          : static_cast<std::int64_t>(rng() % 7) - 3;
                const std::int64_t l = std::clamp<std::int64_t>(r + shift, 30, chunk_len - 400);
                const std::int64_t size = 8 + static_cast<std::int64_t>(rng() % 40);
                const std::int64_t score = 40 * (1 + static_cast<std::int64_t>(rng() % 3));
                if (rng() % 3 == 0) {
                    const std::int64_t gap = static_cast<std::int64_t>(rng() % 30);
                    const std::int64_t drift = static_cast<std::int64_t>(rng() % 5) - 2;
                    add({{l, r, size}, {l + size + gap + drift, r + size + gap, size}}, score, k);
                } else {
                    add({{l, r, size}}, score, k);
                }
            }
        }
        f.nb_grouping_tests = f.nb_linked = f.nb_postpros = 0;
        ::testing::internal::CaptureStderr();
        group_MA_list(f, search);
        const std::string err = ::testing::internal::GetCapturedStderr();
        result out;
        out.values = {f.nb_grouping_tests, f.nb_linked, f.nb_postpros, static_cast<std::int64_t>(err.size())};
        for (const MA* a : list()) {
            out.chains.push_back(chain_of(a));
            out.values.insert(out.values.end(), {a->left_begin, a->right_begin, a->left_end, a->right_end,
                                                 a->score, a->transitions, a->transversions, a->indels,
                                                 a->right_chunk});
        }
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(3);
        return out;
    };
    for (const auto& gc : gap_cases) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "-G " << gc.open << "," << gc.extend << " delta "
                                            << gc.delta << " seed " << seed);
            const result indexed = run(gc, seed, link_search::indexed);
            const result plain = run(gc, seed, link_search::plain);
            EXPECT_EQ(indexed.values, plain.values);
            EXPECT_EQ(indexed.chains, plain.chains);
            EXPECT_GT(plain.values[1], 0);      // some merges happened
        }
    }
    params = run_params{};
    delta = 6;
}

// The pipelined passes against the serial ones, the oracle: colinear runs with many links in a
// slightly shuffled order (so that a group's first MA is often absorbed), chunk groups of
// different sizes, window sequences from one pass to several rounds. Yielding after each batch
// makes the passes take turns on one thread, so each pass meets the frontier of the one
// before it at every step. Every chain, statistic, count and message must come out the same.
TEST_F(Grouping, PipelinedPassesMatchTheSerialOnes) {
    struct window_case {
        std::int64_t wmin, wmax;
        double coef;
    };
    constexpr window_case window_cases[] = {{8, 600, 2}, {64, 65536, 16}, {0, 65536, 1.5},
                                            {64, 64, 16}, {1, 40, 1.2}, {100, 50, 16}};
    struct knob_case {
        std::int64_t batch, depth, min_group;
    };
    constexpr knob_case knob_cases[] = {{1, 4, 0}, {3, 2, 0}, {17, 1, 0}, {256, 4, 0}, {1, 3, 150}};
    struct result {
        std::vector<std::vector<span>> chains;
        std::vector<std::int64_t> values;
        std::string err;
    };
    const auto run = [&](const window_case& wc, std::uint64_t seed, const std::function<void()>& group) {
        params = run_params{};
        params.window_min = wc.wmin;
        params.window_max = wc.wmax;
        params.window_coef = wc.coef;
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(4);
        add_colinear_runs(seed);
        f.nb_grouping_tests = f.nb_linked = f.nb_postpros = 0;
        ::testing::internal::CaptureStderr();
        group();
        result out;
        out.err = ::testing::internal::GetCapturedStderr();
        out.values = {f.nb_grouping_tests, f.nb_linked, f.nb_postpros};
        for (const MA* a : list()) {
            out.chains.push_back(chain_of(a));
            out.values.insert(out.values.end(), {a->left_begin, a->right_begin, a->left_end, a->right_end,
                                                 a->score, a->transitions, a->transversions, a->indels,
                                                 a->right_chunk});
        }
        return out;
    };
    for (const auto& wc : window_cases) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            const result serial = run(wc, seed, [&] { group_MA_list(f); });
            if (wc.wmin <= wc.wmax) {
                EXPECT_GT(serial.values[1], 100);     // many links
            }
            for (const auto& kc : knob_cases) {
                SCOPED_TRACE(testing::Message() << "-W " << wc.wmin << "," << wc.wmax << " -w " << wc.coef
                                                << " seed " << seed << " batch " << kc.batch << " depth "
                                                << kc.depth << " min " << kc.min_group);
                group_pipeline how;
                how.batch = kc.batch;
                how.depth = kc.depth;
                how.min_group = kc.min_group;
                how.yield = true;
                const result piped = run(wc, seed, [&] { group_MA_list_pipelined(f, link_search::indexed, how); });
                EXPECT_EQ(piped.values, serial.values);
                EXPECT_EQ(piped.chains, serial.chains);
                EXPECT_EQ(piped.err, serial.err);
            }
        }
    }
    params = run_params{};
}

// Grouping while a settling side (the filter) drops MAs and hands the rest on block by block,
// against dropping them first and grouping the rest serially. The settling task does one
// block per turn, so the first pass keeps catching up with it; the small group waits for it.
bool dropped_by_filter(std::uint64_t seed, std::int64_t i) {
    return (seed * 7919 + static_cast<std::uint64_t>(i) * 104729) % 5 == 0;
}

// Settles `step` more items a turn, dropping some, then gives itself back to the pool.
struct settle_task {
    task t;   // first member: the task is the record
    settled_items* s = nullptr;
    std::int64_t step = 1;
    std::uint64_t seed = 0;
};

void settle_some(task& t) {
    settle_task& me = reinterpret_cast<settle_task&>(t);
    settled_items& s = *me.s;
    const std::int64_t n = static_cast<std::int64_t>(s.items.size());
    const std::int64_t from = s.settled.load();
    const std::int64_t to = std::min(from + me.step, n);
    for (std::int64_t i = from; i < to; ++i) {
        if (!dropped_by_filter(me.seed, i)) continue;
        free_MA(s.items[static_cast<std::size_t>(i)]);
        s.items[static_cast<std::size_t>(i)] = nullptr;
    }
    s.settled.store(to);
    wake_follower(s);
    if (to < n) submit_task(*s.feeders, me.t);
}

TEST_F(Grouping, GroupingWhileSettlingMatchesGroupingAfterIt) {
    const auto run = [&](std::uint64_t seed, std::int64_t step, std::int64_t batch, bool settling) {
        params = run_params{};
        params.window_min = 8;
        params.window_max = 600;
        params.window_coef = 2;
        TearDown();
        f.ma_head = f.ma_tail = nullptr;
        load_second(4);
        add_colinear_runs(seed);
        f.nb_grouping_tests = f.nb_linked = f.nb_postpros = 0;
        group_pipeline how;
        how.batch = batch;
        how.min_group = 100;
        how.yield = true;
        std::string order;
        if (settling) {
            settled_items s;
            EXPECT_TRUE(take_settling_items(f, s, how));
            task_group feeders;
            s.feeders = &feeders;
            settle_task st;
            st.t.run = settle_some;
            st.s = &s;
            st.step = step;
            st.seed = seed;
            submit_task(feeders, st.t);
            const auto settled_done = [&] {
                order += s.settled.load() == static_cast<std::int64_t>(s.items.size()) ? "settled " : "early ";
            };
            group_settling_items(f, s, settled_done, how);
        } else {
            std::int64_t i = 0;
            MA* kept = nullptr;
            for (MA* a = f.ma_head; a != nullptr; ++i) {
                MA* next = a->next;
                if (dropped_by_filter(seed, i)) {
                    free_MA(a);
                } else {
                    if (kept == nullptr) f.ma_head = a;
                    else kept->next = a;
                    kept = a;
                }
                a = next;
            }
            if (kept == nullptr) f.ma_head = nullptr;
            f.ma_tail = kept;
            order += "settled ";
            group_MA_list(f);
        }
        std::vector<std::int64_t> values = {f.nb_grouping_tests, f.nb_linked, f.nb_postpros};
        std::vector<std::vector<span>> chains;
        for (const MA* a : list()) {
            chains.push_back(chain_of(a));
            values.insert(values.end(), {a->left_begin, a->right_begin, a->left_end, a->right_end, a->score,
                                         a->transitions, a->right_chunk});
        }
        return std::make_tuple(values, chains, order);
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const auto serial = run(seed, 0, 0, false);
        EXPECT_GT(std::get<0>(serial)[1], 50);      // many links
        for (const auto& [step, batch] : {std::pair<std::int64_t, std::int64_t>{1, 1}, {1, 16}, {3, 50}, {40, 5}, {1000, 64}}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " batch " << batch);
            EXPECT_EQ(run(seed, step, batch, true), serial);
        }
    }
    params = run_params{};
}

}  // namespace
}  // namespace zelk
