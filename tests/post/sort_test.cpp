/*
 * Checks how result lists are ordered, from the choice of keys up to the final block sort.
 * use_sort sets params.sort and picks the global sort_key and chunk_key; the tests then link MAs
 * from a vector, run a sort or merge, and read the outcome back as positions in that vector. The
 * later tests follow the order of a real run: each strand's list is sorted, the two strands are
 * merged into the global result list, and blocks are sorted at the end. Where tables of expected
 * orders are too small, random lists are compared with std::stable_sort or with a second path
 * through the code.
 */
#include "post/sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "sequence/inputs.h"

namespace zelk {
namespace {

// MAs live in a vector owned by the test; lists link pointers into it, so nothing leaks.
struct ma_spec {
    // The tables below fill these by position, right chunk before left: {9, 0, 1} is score 9,
    // right chunk 0, left chunk 1.
    std::int64_t score;
    std::int64_t right_chunk = 0;
    std::int64_t left_chunk = 0;
};

// Position i stands for specs[i] throughout a test. The sorts change next pointers and leave the
// MAs where they are, so expected orders can be written as positions.
std::vector<MA> make(const std::vector<ma_spec>& specs) {
    std::vector<MA> v(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        v[i].score = specs[i].score;
        v[i].right_chunk = specs[i].right_chunk;
        v[i].left_chunk = specs[i].left_chunk;
    }
    return v;
}

// Chains the MAs in vector order, overwriting links left by an earlier sort. An empty vector gives
// a null head and tail. The vector must not grow afterwards, as the links point into it.
void link(std::vector<MA>& v, MA** head, MA** tail) {
    *head = *tail = nullptr;
    for (MA& a : v) {
        a.next = nullptr;
        if (*tail != nullptr) (*tail)->next = &a;
        if (*head == nullptr) *head = &a;
        *tail = &a;
    }
}

// Positions in `v` of the list's MAs, checking on the way that `tail` is the last one.
std::vector<std::int64_t> order(const std::vector<MA>& v, const MA* head, const MA* tail) {
    std::vector<std::int64_t> out;
    const MA* last = nullptr;
    for (const MA* a = head; a != nullptr; a = a->next) {
        out.push_back(a - v.data());
        last = a;
        if (out.size() > v.size()) break;   // a cycle
    }
    // Both are null for an empty list. After a cycle the returned list is one entry longer than v,
    // so it cannot equal an expected order either.
    EXPECT_EQ(last, tail);
    return out;
}

class Sort : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys start as null and the file sizes are small fixed values: the left position key
        // reads chunksize, so the 500 of chunk 1 shows up in an expected key below.
        params = run_params{};
        gp_result_head = gp_result_tail = nullptr;
        sort_key = chunk_key = nullptr;
        gp_first = &gv_files[0];
        gp_second = &gv_files[1];
        gv_files[0].nbchunks = 2;
        gv_files[0].chunksize.reset(
            static_cast<std::int64_t*>(checked_malloc(2 * sizeof(std::int64_t), "chunksize", "test()")));
        gv_files[0].chunksize[0] = 1000;
        gv_files[0].chunksize[1] = 500;
        gv_files[1].nbchunks = 3;
    }
    // The result list still points into a vector that died with the test body, so its ends are
    // cleared without being followed.
    void TearDown() override {
        gv_files[0].chunksize.reset();
        gv_files[0].nbchunks = 0;
        gv_files[1].nbchunks = 0;
        gp_result_head = gp_result_tail = nullptr;
    }
    // The keys are function pointers held in globals, so setting params.sort alone would leave the
    // old ones in force. Call this before anything that sorts or merges.
    void use_sort(std::int64_t s) {
        params.sort = s;
        select_sort_keys();
    }
};

TEST_F(Sort, KeyGetters) {
    struct key_case {
        const char* what;
        std::int64_t s;
        MA a;
        std::int64_t key;
    };
    // Lets a table row set just the fields its key reads; the rest keep the defaults of MA.
    const auto ma = [](auto fill) { MA a; fill(a); return a; };
    // Fractions are scaled by 1000 and cut toward zero: 1.9999 gives 1999, and -0.0205 gives -20,
    // not -21. Sorting puts the largest key first, so a position that should rise is turned round:
    // right_begin 47 becomes 2147483647 - 47 = 2147483600. On the forward strand the left position
    // is counted from the chunk's end, 500 - 120 = 380, while on the reverse strand left_begin is
    // the key as it is. An MA of zero length gets 0 instead of a division by zero.
    const key_case cases[] = {
        {"score", 0, ma([](MA& a) { a.score = -7; }), -7},
        {"entropy truncated", 1, ma([](MA& a) { a.entropy = 1.9999f; }), 1999},
        {"mutual info toward zero", 2, ma([](MA& a) { a.mutual_info = -0.0205f; }), -20},
        {"NaN is 0", 2, ma([](MA& a) { a.mutual_info = std::numeric_limits<float>::quiet_NaN(); }), 0},
        {"score x entropy", 3, ma([](MA& a) { a.score = 7; a.entropy = 0.5f; }), 3},
        {"left position forward", 4,
         ma([](MA& a) { a.left_chunk = 1; a.left_begin = 100; a.left_end = 120; }), 380},
        {"left position reverse", 4,
         ma([](MA& a) { a.reverse = 1; a.left_chunk = 1; a.left_begin = 100; a.left_end = 120; }), 100},
        {"right position", 5, ma([](MA& a) { a.right_begin = 47; }), 2147483600},
        {"identity right + indel_left", 6, ma([](MA& a) {
             a.right_begin = 10; a.right_end = 12; a.indel_left = 1; a.transitions = 1; }), 667},
        {"identity |left|", 7, ma([](MA& a) {
             a.left_begin = 9; a.left_end = 6; a.transversions = 1; a.indel_left = 1; }), 334},
        {"identity right", 8, ma([](MA& a) {
             a.right_begin = 0; a.right_end = 3; a.transitions = 1; a.indel_right = 1; }), 334},
        {"zero length 6", 6, ma([](MA& a) { a.transitions = 2; }), 0},
        {"zero length 7", 7, ma([](MA& a) { a.transitions = 2; }), 0},
        {"zero length 8", 8, ma([](MA& a) { a.transitions = 2; }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_sort(c.s);
        EXPECT_EQ(sort_key(c.a), c.key);
    }
}

// The tens digit of the sort mode picks the chunk key and the ones digit the sort key, so the ones
// digits here vary to show that they have no say in it.
TEST_F(Sort, ChunkKeyByTensDigit) {
    MA a;
    a.left_chunk = 1;
    a.right_chunk = 2;
    // With left chunk 1 and right chunk 2, the forties give the left chunk, the fifties to
    // seventies the right one, and 88 packs both into 2 * 3 + 1 = 7.
    const struct { std::int64_t s, key; } cases[] = {{46, 1}, {50, 2}, {61, 2}, {77, 2}, {88, 2 * 3 + 1}};
    // Tens digits 0 to 3 have no chunk key at all, and callers must expect null.
    for (std::int64_t s : {0, 15, 22, 38}) {
        use_sort(s);
        EXPECT_EQ(chunk_key, nullptr) << s;
    }
    for (const auto& c : cases) {
        use_sort(c.s);
        ASSERT_NE(chunk_key, nullptr) << c.s;
        EXPECT_EQ(chunk_key(a), c.key) << c.s;
    }
    EXPECT_EQ(chunk_key_left(a), 1);
}

TEST_F(Sort, RadixIsStableOnFullSignedKeys) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
    struct radix_case {
        const char* what;
        std::vector<std::int64_t> scores;
        std::vector<std::int64_t> expected;
    };
    // Keys are 64-bit and signed, largest first. The wide case would go wrong if only the low 32
    // bits were sorted, or if the sign bit were taken as a plain high bit and put -1 above big.
    const radix_case cases[] = {
        {"equal keys keep their order", {5, 3, 5, 1}, {0, 2, 1, 3}},
        {"negative below zero", {-20, 0, -5}, {1, 2, 0}},
        {"beyond 31 bits", {-1, big, small, 0, std::int64_t{1} << 40, 2147483648}, {1, 4, 5, 3, 0, 2}},
        {"all equal", {4, 4, 4}, {0, 1, 2}},
        {"one", {9}, {0}},
        {"none", {}, {}},
    };
    use_sort(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ma_spec> specs;
        for (std::int64_t s : c.scores) specs.push_back({s});
        std::vector<MA> v = make(specs);
        // Left unset on purpose of the call below: link writes both, even for the empty case,
        // where the sort then gets two nulls.
        MA *head, *tail;
        link(v, &head, &tail);
        radix_sort_MA(&head, &tail, false);
        EXPECT_EQ(order(v, head, tail), c.expected);
    }
}

// Against std::stable_sort: many ties (narrow keys) and keys over the whole signed range; in
// block mode each block has its own right_chunk and moves by its first key.
TEST_F(Sort, RadixMatchesStableSortOracle) {
    // Mode 70 has the score as sort key and the right chunk as chunk key, so one mode serves both
    // the plain and the block rounds.
    use_sort(70);
    std::mt19937_64 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Four rounds cover the four pairings: 0 is plain with narrow keys, 1 blocks with narrow
        // keys, 2 plain with wide keys, 3 blocks with wide keys. The fixed seed makes a failing
        // round repeatable.
        const bool block_mode = round % 2 == 1;
        const bool narrow = round % 4 < 2;
        std::vector<MA> v(1 + rng() % 300);
        std::int64_t chunk = 0;
        for (MA& a : v) {
            // The cast comes before the subtraction, as the remainder is unsigned and 0 - 3 would
            // wrap. Narrow keys run from -3 to 3, so up to 300 MAs are full of ties.
            a.score = narrow ? static_cast<std::int64_t>(rng() % 7) - 3 : static_cast<std::int64_t>(rng());
            if (rng() % 4 == 0) ++chunk;
            a.right_chunk = chunk;
        }
        std::vector<std::int64_t> expected(v.size());
        std::iota(expected.begin(), expected.end(), 0);
        if (!block_mode) {
            std::stable_sort(expected.begin(), expected.end(),
                             [&](std::int64_t x, std::int64_t y) { return v[x].score > v[y].score; });
        } else {
            std::vector<std::vector<std::int64_t>> blocks;
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(v.size()); ++i) {
                // A block is a run of neighbours with equal right_chunk. The chunk number only
                // rises here, so a value never comes back in a second block.
                if (i == 0 || v[i].right_chunk != v[i - 1].right_chunk) blocks.emplace_back();
                blocks.back().push_back(i);
            }
            // Compares the first member of each block and nothing else; members keep their order
            // inside the block even when a later one scores higher.
            std::stable_sort(blocks.begin(), blocks.end(),
                             [&](const auto& x, const auto& y) { return v[x[0]].score > v[y[0]].score; });
            expected.clear();
            for (const auto& b : blocks) expected.insert(expected.end(), b.begin(), b.end());
        }
        MA *head, *tail;
        link(v, &head, &tail);
        radix_sort_MA(&head, &tail, block_mode);
        EXPECT_EQ(order(v, head, tail), expected);
    }
}

TEST_F(Sort, RadixOtherKeys) {
    // The keys are negative or zero, so the zero of v[1] leads, then -0.005, then -0.02.
    use_sort(2);
    std::vector<MA> v(3);
    v[0].mutual_info = -0.02f;
    v[1].mutual_info = 0.0f;
    v[2].mutual_info = -0.005f;
    MA *head, *tail;
    link(v, &head, &tail);
    radix_sort_MA(&head, &tail, false);
    EXPECT_EQ(order(v, head, tail), (std::vector<std::int64_t>{1, 2, 0}));

    // Smaller begins have larger keys and come first: 10, 10, 20, 30. The two tens stay in list
    // order, position 1 before 3.
    use_sort(5);
    std::vector<MA> w(4);
    const std::int64_t begins[] = {30, 10, 20, 10};
    for (int i = 0; i < 4; ++i) w[i].right_begin = begins[i];
    link(w, &head, &tail);
    radix_sort_MA(&head, &tail, false);
    EXPECT_EQ(order(w, head, tail), (std::vector<std::int64_t>{1, 3, 2, 0}));
}

TEST_F(Sort, BlockModeOrdersBlocksByFirstKey) {
    struct block_case {
        const char* what;
        std::int64_t s;
        std::vector<ma_spec> mas;
        std::vector<std::int64_t> expected;
    };
    // In the first case the blocks start with 5, 5 and 7, so the last one moves to the front and
    // the two fives keep their order; the 9 inside the first block does not count. In the second
    // the pairs of right and left chunk start with 3, 4 and 6, and the 8 behind the 4 is ignored
    // in the same way.
    const block_case cases[] = {
        {"blocks whole, ties stable", 70,
         {{5, 1}, {9, 1}, {5, 2}, {1, 2}, {7, 3}}, {4, 0, 1, 2, 3}},
        {"chunk pairs", 80, {{3, 0, 0}, {4, 0, 1}, {8, 0, 1}, {6, 1, 0}}, {3, 1, 2, 0}},
        {"no chunk key: every MA alone", 0, {{1, 0}, {3, 0}, {2, 0}}, {1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_sort(c.s);
        std::vector<MA> v = make(c.mas);
        MA *head, *tail;
        link(v, &head, &tail);
        radix_sort_MA(&head, &tail, true);
        EXPECT_EQ(order(v, head, tail), c.expected);
    }
}

TEST_F(Sort, WorkerSortsWholeListOrRightChunkRuns) {
    struct worker_case {
        std::int64_t s;
        std::vector<std::int64_t> expected;
    };
    // right chunks 0 0 1 0 0: the runs are cut at every change of right_chunk
    const std::vector<ma_spec> mas = {{3, 0}, {9, 0}, {4, 1}, {1, 0}, {8, 0}};
    // Mode 0 sorts the whole list: 9, 8, 4, 3, 1. Modes 20 and 70 sort each run alone, giving 9,
    // 3, then 4, then 8, 1; the two runs of right chunk 0 are not brought together.
    const worker_case cases[] = {{0, {1, 4, 2, 0, 3}}, {20, {1, 0, 2, 4, 3}}, {70, {1, 0, 2, 4, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        use_sort(c.s);
        std::vector<MA> v = make(mas);
        feature f;
        link(v, &f.ma_head, &f.ma_tail);
        sort_MA_list(f);
        EXPECT_EQ(order(v, f.ma_head, f.ma_tail), c.expected);
    }
    // A strand without MAs must pass through with both ends still null.
    feature empty;
    sort_MA_list(empty);
    EXPECT_EQ(empty.ma_head, nullptr);
    EXPECT_EQ(empty.ma_tail, nullptr);
}

// The worker's sort against the radix sort of each run: ties, keys over the whole signed
// range, runs of right chunks that come back.
TEST_F(Sort, WorkerSortMatchesTheRadixSortOfEachRun) {
    std::mt19937_64 rng(17);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Even rounds sort the whole list, odd rounds sort run by run, and each is met with both
        // narrow and wide keys.
        use_sort(round % 2 == 0 ? 0 : 20);
        const bool narrow = round % 4 < 2;
        std::vector<MA> v(1 + rng() % 300);
        for (MA& a : v) {
            a.score = narrow ? static_cast<std::int64_t>(rng() % 7) - 3 : static_cast<std::int64_t>(rng());
            // About one MA in eight gets chunk 1 and the others 0, so the same chunk number
            // returns in many separate runs.
            a.right_chunk = static_cast<std::int64_t>(rng() % 8 == 0);
        }
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < v.size();) {
            std::size_t j = i + 1;
            // Finds the end j of the run that starts at i. Below mode 20 the whole list counts as
            // one run.
            if (params.sort >= 20)
                while (j < v.size() && v[j].right_chunk == v[i].right_chunk) ++j;
            else
                j = v.size();
            // The run is a copy, so sorting it leaves v untouched for the real call. Its positions
            // count from 0, which is why i is added back below.
            std::vector<MA> run(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(j));
            MA *head, *tail;
            link(run, &head, &tail);
            radix_sort_MA(&head, &tail, false);
            for (const std::int64_t k : order(run, head, tail)) expected.push_back(k + static_cast<std::int64_t>(i));
            i = j;
        }
        feature f;
        link(v, &f.ma_head, &f.ma_tail);
        sort_MA_list(f);
        EXPECT_EQ(order(v, f.ma_head, f.ma_tail), expected);
    }
}

TEST_F(Sort, ForwardReverseMerge) {
    struct merge_case {
        const char* what;
        std::int64_t s;
        std::vector<ma_spec> fwd, rev;   // merged positions: forward 0.., then reverse
        std::vector<std::int64_t> expected;
    };
    // A tie goes to the reverse strand: forward 9, 5 and reverse 5, 2 give 9, reverse 5, forward
    // 5, 2, that is positions 0, 2, 1, 3. From tens digit 2 the right chunk is compared first and
    // the key only inside equal chunks. When one strand is empty the other is taken over as it
    // stands, so 1 before 8 is not put right.
    const merge_case cases[] = {
        {"by key, reverse first on ties", 0, {{9}, {5}}, {{5}, {2}}, {0, 2, 1, 3}},
        {"by right chunk then key", 20, {{5, 0}, {9, 1}}, {{7, 0}, {9, 1}, {1, 2}}, {2, 0, 3, 1, 4}},
        {"empty forward", 70, {}, {{1, 0}, {8, 0}}, {0, 1}},
        {"empty reverse", 0, {{1}, {8}}, {}, {0, 1}},
        {"both empty", 0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_sort(c.s);
        std::vector<ma_spec> all = c.fwd;
        all.insert(all.end(), c.rev.begin(), c.rev.end());
        std::vector<MA> v = make(all);
        feature fwd, rev;
        for (std::size_t i = 0; i < v.size(); ++i) {
            feature& f = i < c.fwd.size() ? fwd : rev;
            if (f.ma_tail != nullptr) f.ma_tail->next = &v[i];
            if (f.ma_head == nullptr) f.ma_head = &v[i];
            f.ma_tail = &v[i];
        }
        MA* head = nullptr;
        MA* tail = nullptr;
        MergeSort_forward_reverse(fwd, rev, &head, &tail);
        EXPECT_EQ(order(v, head, tail), c.expected);
        // The merge takes the MAs over, so the strands must be left empty; otherwise two lists
        // would share the same links.
        EXPECT_EQ(fwd.ma_head, nullptr);
        EXPECT_EQ(rev.ma_tail, nullptr);
    }
}

TEST_F(Sort, IntoResultList) {
    struct result_case {
        const char* what;
        std::int64_t s;
        std::vector<ma_spec> result, added;   // positions: result 0.., then the added list
        std::vector<std::int64_t> expected;
    };
    // Here a tie goes to the MA already in the result, unlike the merge of the strands. Modes 0,
    // 20 and 50 merge MA by MA, while 10, 40, 60 and 70 put the added list in as one piece. In
    // mode 40 the added left chunk 1 goes between the 0s and the 2s already there. In mode 60 the
    // result starts with left chunk 1, which is not smaller than the added 1, so the new list goes
    // in front.
    const result_case cases[] = {
        {"t0 merge by key, result first on ties", 0, {{9}, {5}, {2}}, {{5}, {3}}, {0, 1, 3, 4, 2}},
        {"t2 merge by right chunk", 20, {{5, 0}, {9, 2}}, {{1, 1}, {9, 2}, {4, 3}}, {0, 2, 1, 3, 4}},
        {"t5 merge by right chunk", 50, {{5, 1}}, {{9, 0}, {1, 1}}, {1, 0, 2}},
        {"t7 appended", 70, {{5, 0, 0}}, {{9, 0, 1}}, {0, 1}},
        {"t1 in front", 10, {{5, 0, 2}, {1, 0, 3}}, {{9, 0, 0}, {9, 0, 1}}, {2, 3, 0, 1}},
        {"t4 in the middle", 40, {{1, 0, 0}, {1, 0, 0}, {1, 0, 2}, {1, 0, 2}}, {{1, 0, 1}, {1, 0, 1}},
         {0, 1, 4, 5, 2, 3}},
        {"t6 first not smaller: in front", 60, {{1, 0, 1}, {1, 0, 3}}, {{1, 0, 1}, {1, 0, 2}}, {2, 3, 0, 1}},
        {"into an empty result", 80, {}, {{2}, {7}}, {0, 1}},
        {"nothing added", 30, {{2}, {7}}, {}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_sort(c.s);
        std::vector<ma_spec> all = c.result;
        all.insert(all.end(), c.added.begin(), c.added.end());
        std::vector<MA> v = make(all);
        gp_result_head = gp_result_tail = nullptr;
        MA* head = nullptr;
        MA* tail = nullptr;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // References to the ends of whichever list position i belongs to, so one loop builds
            // both; the globals themselves are the ends of the result list.
            MA*& h = i < c.result.size() ? gp_result_head : head;
            MA*& t = i < c.result.size() ? gp_result_tail : tail;
            if (t != nullptr) t->next = &v[i];
            if (h == nullptr) h = &v[i];
            t = &v[i];
        }
        MergeSort_MALists(head, tail);
        EXPECT_EQ(order(v, gp_result_head, gp_result_tail), c.expected);
    }
}

// One first-file chunk, forward strand only, right chunk 1 (70) then right chunk 2 (40, 90).
TEST_F(Sort, DefaultModeKeepsSecondFileChunksByBestScore) {
    use_sort(70);
    std::vector<MA> v = make({{70, 1}, {40, 2}, {90, 2}});
    feature fwd, rev;
    link(v, &fwd.ma_head, &fwd.ma_tail);
    // Must come before the merge: it brings 90 ahead of 40, so that block sorting judges right
    // chunk 2 by its best score. With 40 still in front, the block would lose to the 70 of chunk
    // 1.
    sort_MA_list(fwd);
    EXPECT_EQ(order(v, fwd.ma_head, fwd.ma_tail), (std::vector<std::int64_t>{0, 2, 1}));
    merge_chunk_results(fwd, rev);
    final_sort_results();
    EXPECT_EQ(order(v, gp_result_head, gp_result_tail), (std::vector<std::int64_t>{2, 1, 0}));
}

TEST_F(Sort, FinalBlockSort) {
    struct final_case {
        std::int64_t s;
        std::vector<std::int64_t> expected;
    };
    // The result list as chunk 0 then chunk 1 of the first file left it.
    const std::vector<ma_spec> mas = {{90, 1, 0}, {70, 0, 0}, {95, 0, 1}, {20, 2, 1}};
    // By left chunk the blocks start with 90 and 95, so modes 40 and 60 swap them whole. In mode
    // 80 each MA is its own pair of chunks, and the order is simply 95, 90, 70, 20. In mode 70 the
    // right chunk blocks start with 90, 70 and 20, which is already the sorted order. Mode 0 must
    // leave the 95 in third place.
    const final_case cases[] = {
        {40, {2, 3, 0, 1}}, {60, {2, 3, 0, 1}}, {80, {2, 0, 1, 3}}, {70, {0, 1, 2, 3}}, {0, {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        use_sort(c.s);
        std::vector<MA> v = make(mas);
        link(v, &gp_result_head, &gp_result_tail);
        final_sort_results();
        EXPECT_EQ(order(v, gp_result_head, gp_result_tail), c.expected);
        // select_sort_keys gives the sixties the right chunk as chunk key, and the final sort
        // switches it to the left one. A caller that needs the right chunk key again has to select
        // the keys anew.
        if (c.s == 60) {
            EXPECT_EQ(chunk_key, &chunk_key_left);
        }
    }
}

TEST_F(Sort, ChunkMergeSortsBlocksOnlyFromTensDigitFive) {
    // Forward right chunks 0 (5) and 1 (9); reverse right chunk 1 (3): the merge gives 5, 9, 3
    // and the block sort then lifts right chunk 1's block.
    const struct {
        std::int64_t s;
        std::vector<std::int64_t> expected;
    } cases[] = {{20, {0, 1, 2}}, {50, {1, 2, 0}}};
    // In mode 50 the blocks start with 5 and 9, so chunk 1 moves up with its 3 behind it. In mode
    // 20 the merged order stands.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        use_sort(c.s);
        std::vector<MA> v = make({{5, 0}, {9, 1}, {3, 1}});
        feature fwd, rev;
        fwd.ma_head = &v[0];
        v[0].next = &v[1];
        fwd.ma_tail = &v[1];
        rev.ma_head = rev.ma_tail = &v[2];
        gp_result_head = gp_result_tail = nullptr;
        merge_chunk_results(fwd, rev);
        EXPECT_EQ(order(v, gp_result_head, gp_result_tail), c.expected);
    }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// The strands' lists as arrays, merged and block sorted without their links, against the lists'
// own merge, for every tens digit: random scores with many ties, right chunks ascending in each
// list as a worker leaves them, and with tens digit 8 left chunks that make two blocks share a
// chunk key (which the arrays leave to the list's sort).
TEST_F(Sort, ArraysMergeAsTheLists) {
    std::mt19937 rng(7);
    for (const std::int64_t s : {0, 3, 14, 20, 25, 38, 41, 50, 57, 63, 70, 76, 80, 88}) {
        // Shapes 1, 2 and 4 are special: no forward MAs, no reverse MAs, and a result list that is
        // already filled. Tens digit 8 gets 40 shapes because its left chunks vary from shape 5
        // on.
        for (int shape = 0; shape < (s / 10 == 8 ? 40 : 6); ++shape) {
            SCOPED_TRACE(::testing::Message() << "s " << s << " shape " << shape);
            use_sort(s);
            const int nf = shape == 1 ? 0 : static_cast<int>(rng() % 40), nr = shape == 2 ? 0 : static_cast<int>(rng() % 40);
            const bool prior = shape == 4;   // the result list holds a chunk already
            std::vector<ma_spec> specs;
            // Side 0 is forward, side 1 reverse and side 2 the earlier result, laid one after
            // another in specs, so a position tells which list an MA came from.
            for (int side = 0; side < 3; ++side) {
                const int n = side == 0 ? nf : side == 1 ? nr : prior ? 5 : 0;
                std::int64_t chunk = 0;
                for (int i = 0; i < n; ++i) {
                    // Restarts at 0 for each side and stops at 2, which keeps right chunks
                    // ascending within a list and makes the sides share them.
                    if (rng() % 6 == 0) chunk = std::min<std::int64_t>(2, chunk + 1);
                    const std::int64_t left = s / 10 == 8 && shape >= 5 ? static_cast<std::int64_t>(rng() % 2) : side == 2 ? 0 : 1;
                    specs.push_back({static_cast<std::int64_t>(rng() % 7) - 2, chunk, left});
                }
            }
            // Two separate copies of the same data, since each way relinks its MAs. Equal
            // positions mean the same MA in both.
            std::vector<MA> lists = make(specs), arrays = make(specs);
            std::vector<std::int64_t> got[2];
            for (int way = 0; way < 2; ++way) {
                std::vector<MA>& v = way == 0 ? lists : arrays;
                feature fwd, rev;
                // Links the positions from up to, but not including, to onto f. An empty range
                // leaves f empty.
                const auto take = [&](feature& f, std::size_t from, std::size_t to) {
                    for (std::size_t i = from; i < to; ++i) {
                        v[i].next = nullptr;
                        if (f.ma_tail != nullptr) f.ma_tail->next = &v[i];
                        if (f.ma_head == nullptr) f.ma_head = &v[i];
                        f.ma_tail = &v[i];
                    }
                };
                const std::size_t f_end = static_cast<std::size_t>(nf), r_end = f_end + static_cast<std::size_t>(nr);
                take(fwd, 0, f_end);
                take(rev, f_end, r_end);
                gp_result_head = gp_result_tail = nullptr;
                if (prior) {
                    feature old;
                    take(old, r_end, v.size());
                    gp_result_head = old.ma_head;
                    gp_result_tail = old.ma_tail;
                }
                if (way == 0) {
                    sort_MA_list(fwd);
                    sort_MA_list(rev);
                    merge_chunk_results(fwd, rev);
                } else {
                    std::vector<sorted_MA> fo, ro;
                    std::vector<MA*> listed;
                    // Lists the MAs in link order before the sort, as the array handed over must
                    // agree with the list. The reverse strand goes without one, so both ways of
                    // reading a strand are run.
                    for (MA* a = fwd.ma_head; a != nullptr; a = a->next) listed.push_back(a);
                    sort_MA_list(fwd, &fo, &listed);   // read from the array
                    sort_MA_list(rev, &ro);
                    merge_chunk_orders(fwd, rev, fo, ro);
                    // The merge uses the orders up, so the caller's arrays must come back empty
                    // like the lists.
                    EXPECT_TRUE(fo.empty() && ro.empty());
                    const std::vector<sorted_MA>* kept = result_order();
                    // An order is kept only when this chunk is the whole result; with earlier MAs
                    // in the list, or none at all, there must be null. For tens digit 8 with mixed
                    // left chunks either outcome is accepted.
                    if (prior || nf + nr == 0) {
                        EXPECT_EQ(kept, nullptr);
                    } else if (s / 10 != 8 || shape < 5) {
                        EXPECT_NE(kept, nullptr);
                    }
                    // Whenever an order is kept it must name the same MAs in the same sequence as
                    // the linked result, because a reader may use either.
                    if (kept != nullptr) {
                        std::vector<std::int64_t> in_array;
                        for (const sorted_MA& x : *kept) in_array.push_back(x.a - v.data());
                        EXPECT_EQ(in_array, order(v, gp_result_head, gp_result_tail));
                    }
                }
                EXPECT_EQ(fwd.ma_head, nullptr);
                EXPECT_EQ(rev.ma_head, nullptr);
                got[way] = order(v, gp_result_head, gp_result_tail);
            }
            // The list path is the reference, so a difference here points to the arrays, unless
            // the tests of the lists above fail too.
            EXPECT_EQ(got[1], got[0]);
        }
    }
}

}  // namespace
}  // namespace zelk
