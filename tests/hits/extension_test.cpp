#include "hits/extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/extension_queue.h"
#include "hits/ma.h"
#include "hits/tuple.h"
#include "hits/worker.h"
#include "seeds/seed_pattern.h"
#include "sequence/directtable.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"

namespace zelk {
namespace {

std::vector<std::uint8_t> encode(std::string_view letters) {
    std::vector<std::uint8_t> codes;
    for (const char ch : letters) codes.push_back(static_cast<std::uint8_t>(nucleotide_letters.find(ch)));
    return codes;
}

std::string rep(char c, std::size_t n) { return std::string(n, c); }

struct tuple_spec {
    std::int64_t lb, rb, size;   // left begin, right begin, length
};

// Appends tuples in the given order; diagonals carry `off` as in a scan.
void build_list(tuple_list& tl, const std::vector<tuple_spec>& specs, std::int64_t off) {
    tuple* last = nullptr;
    for (const auto& s : specs) {
        const std::int64_t pos = s.rb + s.size;
        tuple* t = CreateTuple(pos, pos - (s.lb + s.size) + off, s.size);
        if (last != nullptr)
            last->next.store(t);
        else
            tl.head = t;
        last = t;
    }
}

struct ma_spec {
    std::int64_t score;
    std::int64_t left_begin, left_end, right_begin, right_end;
    std::vector<std::pair<std::int64_t, std::int64_t>> tuples;   // (pos, size)
};

// Matches score 5, every other pair -4, so N stretches between exact matches give gaps of
// known cost and end every extension at once.
class Extension : public ::testing::Test {
protected:
    static feature* f;
    static void SetUpTestSuite() {
        if (f == nullptr) InitFeature(f);
    }
    void SetUp() override {
        saved_matrix_ = std::move(gp_matrix);
        saved_max_abs_ = max_abs_cost;
        reset();
    }
    void TearDown() override {
        free_mas();
        gp_matrix = std::move(saved_matrix_);
        max_abs_cost = saved_max_abs_;
    }

    // Everything a case touches, so that table rows start alike.
    void reset() {
        params = run_params{};
        params.entropy_min = -1.0;   // only the entropy test filters
        rho = 40;
        delta = 2;
        gv_chain_window = rho + delta + 1;
        gv_motif_span_min = 12;
        gp_matrix = int_directtable(32, 32, -4);
        for (int c = 0; c < 4; ++c) gp_matrix[c][c] = 5;
        max_abs_cost = 5;
        newline_pending.store(false);
        f->ma_head = f->ma_tail = nullptr;
        f->nb_ma = 0;
        f->left_offset = 0;
        f->ungapped_threshold.store(20);
        f->min_score.store(0);
        for (int i = 0; i < 64; ++i) f->TUcount[i] = 0;
        f->tl_head = f->tl_tail = nullptr;
    }
    void free_mas() {
        for (MA* a = f->ma_head; a != nullptr;) {
            MA* n = a->next;
            free_MA(a);
            a = n;
        }
        f->ma_head = f->ma_tail = nullptr;
    }

    // Left and right are copies: the same memory on both sides would be a self-comparison.
    void run_chain(const std::string& left, const std::string& right,
                   const std::vector<tuple_spec>& specs) {
        const auto l = encode(left), r = encode(right);
        tuple_list tl;
        build_list(tl, specs, f->left_offset);
        chain_to_MA(tl, l.data(), static_cast<std::int64_t>(l.size()), r.data(),
                    static_cast<std::int64_t>(r.size()), *f);
        EXPECT_EQ(tl.head, nullptr);   // every tuple moved into an MA or freed
    }

    void expect_mas(const std::vector<ma_spec>& want) {
        const MA* a = f->ma_head;
        for (const auto& w : want) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->score, w.score);
            EXPECT_EQ(a->left_begin, w.left_begin);
            EXPECT_EQ(a->left_end, w.left_end);
            EXPECT_EQ(a->right_begin, w.right_begin);
            EXPECT_EQ(a->right_end, w.right_end);
            std::vector<std::pair<std::int64_t, std::int64_t>> got;
            for (const tuple* t = a->tuples; t != nullptr; t = t->next.load()) {
                got.emplace_back(t->pos.load(), t->size.load());
                EXPECT_EQ(t->diag, 0) << "an MA's diagonals are plain";
            }
            EXPECT_EQ(got, w.tuples);
            a = a->next;
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(f->nb_ma, static_cast<std::int64_t>(want.size()));
    }

    void free_lists() {
        tuple_list* l = f->tl_head;
        while (l != nullptr) {
            tuple_list* n = l->next.load();
            for (tuple* t = l->head; t != nullptr;) {
                tuple* tn = t->next.load();
                free_tuple(t);
                t = tn;
            }
            free_tuple_list_node(l);
            l = n;
        }
        f->tl_head = f->tl_tail = nullptr;
    }

private:
    owned<std::int64_t*[]> saved_matrix_;
    std::int64_t saved_max_abs_ = 0;
};
feature* Extension::f = nullptr;

// Left and right are the same text unless `right` is given; every tuple that ends in an MA
// sits on diagonal 0.
struct chain_case {
    const char* name;
    std::string left, right;
    std::vector<tuple_spec> tuples;
    std::int64_t threshold;
    std::vector<ma_spec> mas;
};

const std::string gap20 = rep('N', 4) + "ACGTAC" + rep('N', 5) + "GTACG" + rep('N', 4);
const std::string gap40 = rep('N', 4) + "ACGTAC" + rep('N', 10) + "GTACG" + rep('N', 4);
const std::string gap40_tie = rep('N', 4) + "ACGTAC" + rep('N', 10) + "GTACGT" + rep('N', 4);
const std::string gap20_tie = rep('N', 4) + "ACGTAC" + rep('N', 5) + "GTAC" + rep('N', 5);
const std::string plain37 = "ACGTTGCAAGCTTCGAGATCCTAGGCATGCATCGATC";
// B and D continue A; C copies right 14..21 far out on the left, so it bridges badly to both
// A and B, and only skipping it keeps the run going.
const std::string skip_right = "ACGTAC" + rep('N', 5) + "GTACG" + "TTGCA" + "C" + rep('N', 4);
const std::string skip_left = "ACGTAC" + rep('N', 5) + "GTACG" + "TTGCA" + rep('N', 13) +
                              "CGTTGCAC" + rep('N', 4);

// Far from every border: the shifted estimate charges the one-letter indel gopen + gext, the
// banded programme gopen, and the MA keeps the latter.
const std::string far_left = rep('N', 50) + "ACGTTGCAAGCTTCGAGATC" + "CCTAGGCATG" + rep('N', 50);
const std::string far_right = rep('N', 50) + "ACGTTGCAAGCTTCGAGATC" + "T" + "CCTAGGCATG" + rep('N', 50);

// H joins A across a one-letter indel, but M, a better tuple after it, is reached more cheaply
// from A directly than through H, so the look-ahead drops H.
const std::string look_left = rep('N', 4) + "ACGTAC" + "TGCAT" + "TCCAGGATCG" + rep('N', 4);
const std::string look_right = rep('N', 4) + "ACGTAC" + "N" + "TGCAT" + "CCAGGATCG" + rep('N', 4);

const chain_case chain_cases[] = {
    {"30 and 25 across a gap of -20 join to 35", gap20, "", {{4, 4, 6}, {15, 15, 5}}, 20,
     {{35, 4, 20, 4, 20, {{10, 6}, {20, 5}}}}},
    {"across -40 the second closes alone, then the first", gap40, "", {{4, 4, 6}, {20, 20, 5}}, 20,
     {{25, 20, 25, 20, 25, {{25, 5}}}, {30, 4, 10, 4, 10, {{10, 6}}}}},
    {"a lone tuple not above the threshold is freed", gap40, "", {{4, 4, 6}, {20, 20, 5}}, 25,
     {{30, 4, 10, 4, 10, {{10, 6}}}}},
    {"a run scoring exactly the threshold is dropped", gap40, "", {{4, 4, 6}}, 30, {}},
    {"a tie with the run's score closes the run first", gap40_tie, "", {{4, 4, 6}, {20, 20, 6}}, 20,
     {{30, 4, 10, 4, 10, {{10, 6}}}, {30, 20, 26, 20, 26, {{26, 6}}}}},
    {"a join that only equals the larger part is not made", gap20_tie, "", {{4, 4, 6}, {15, 15, 4}},
     20, {{30, 4, 10, 4, 10, {{10, 6}}}}},
    {"overlap of 3 with span 12 costs both 12 letters", plain37, "", {{0, 0, 20}, {17, 17, 20}}, 20,
     {{154, 0, 37, 0, 37, {{8, 8}, {37, 8}}}}},
    // Kept, the zero tuple would start the run and (threshold below 0) reach an MA.
    {"a zero-score first tuple is freed first", gap20, "", {{4, 4, 0}, {4, 4, 6}, {15, 15, 5}}, -10,
     {{35, 4, 20, 4, 20, {{10, 6}, {20, 5}}}}},
    {"far from the borders the kept extension is the banded one", far_left, far_right,
     {{50, 50, 20}}, 20, {{134, 50, 80, 50, 81, {{70, 20}}}}},
    {"the look-ahead skips to a better tuple", look_left, look_right,
     {{4, 4, 6}, {10, 11, 5}, {15, 15, 10}}, 20, {{68, 4, 25, 4, 25, {{10, 6}, {25, 10}}}}},
    {"a failed replace falls through to skip", skip_left, skip_right,
     {{0, 0, 6}, {11, 11, 5}, {34, 14, 8}, {16, 16, 5}}, 20,
     {{60, 0, 21, 0, 21, {{6, 6}, {16, 5}, {21, 5}}}}},
};

TEST_F(Extension, ChainToMA) {
    for (const auto& c : chain_cases) {
        const std::string& right = c.right.empty() ? c.left : c.right;
        // A diagonal in a list carries left_offset (the left length in most scans).
        for (const std::int64_t off : {std::int64_t{0}, static_cast<std::int64_t>(c.left.size())}) {
            SCOPED_TRACE(std::string(c.name) + ", left_offset " + std::to_string(off));
            reset();
            f->left_offset = off;
            f->ungapped_threshold.store(c.threshold);
            run_chain(c.left, right, c.tuples);
            expect_mas(c.mas);
            free_mas();
        }
    }
}

// Overlap charges are switched off (max_abs_cost 0) so that a tuple behind cur still joins.
// A piece's chains walked with one context give the records, MAs and messages of one
// chain_to_MA_deferred per chain: each case three times over, after a chain with an order
// violation (a warning to capture; overlaps cost no letters, so that it joins) and before a
// lone tuple below 1 (freed, no record).
TEST_F(Extension, ChainsOfAPieceGiveWhatEachGivesAlone) {
    const std::string bad = rep('N', 10) + "ACGTTGCAAGCTTCGAGATC" + rep('N', 20) + "CCTAGGCATGCATCGATCGG";
    for (const auto& c : chain_cases) {
        SCOPED_TRACE(c.name);
        reset();
        max_abs_cost = 0;
        const std::string left = c.left + bad, right = (c.right.empty() ? c.left : c.right) + bad;
        const auto l = encode(left), r = encode(right);
        const std::int64_t b = static_cast<std::int64_t>(c.left.size());
        const std::int64_t rb = static_cast<std::int64_t>(right.size() - bad.size());
        const std::vector<std::vector<tuple_spec>> chains = {
            {{b + 50, rb + 50, 20}, {b + 10, rb + 10, 20}}, c.tuples, c.tuples, c.tuples, {{b, rb, 1}}};
        const auto run = [&](bool together) {
            std::vector<tuple*> heads;
            for (const auto& specs : chains) {
                tuple_list tl;
                build_list(tl, specs, 0);
                heads.push_back(tl.head);
            }
            extension_result out;
            const std::int64_t L = static_cast<std::int64_t>(l.size()), R = static_cast<std::int64_t>(r.size());
            if (together) {
                chain_to_MA_all(heads, l.data(), L, r.data(), R, *f, c.threshold, out);
            } else {
                for (tuple* h : heads) {
                    tuple_list tl;
                    tl.head = h;
                    chain_to_MA_deferred(tl, l.data(), L, r.data(), R, *f, c.threshold, out);
                }
            }
            return out;
        };
        extension_result alone = run(false), together = run(true);
        EXPECT_NE(alone.messages.find("negative gap size"), std::string::npos);
        EXPECT_EQ(together.messages, alone.messages);
        ASSERT_EQ(together.closes.size(), alone.closes.size());
        for (std::size_t k = 0; k < alone.closes.size(); ++k) {
            const close_record &x = together.closes[k], &y = alone.closes[k];
            EXPECT_EQ(x.S, y.S);
            EXPECT_EQ(x.total, y.total);
            EXPECT_EQ(x.prechecked, y.prechecked);
            EXPECT_EQ(x.text_before, y.text_before);
            ASSERT_EQ(x.ma == nullptr, y.ma == nullptr);
            if (x.ma == nullptr) continue;
            EXPECT_EQ(x.ma->score, y.ma->score);
            EXPECT_EQ(x.ma->left_begin, y.ma->left_begin);
            EXPECT_EQ(x.ma->left_end, y.ma->left_end);
            EXPECT_EQ(x.ma->right_begin, y.ma->right_begin);
            EXPECT_EQ(x.ma->right_end, y.ma->right_end);
            free_MA(x.ma);
            free_MA(y.ma);
        }
    }
}

TEST_F(Extension, OrderViolationWarnsAndRestartsWithoutOneTuple) {
    struct violation_case {
        const char* name;
        std::string seq;
        std::vector<tuple_spec> tuples;
        std::string err;
        std::vector<ma_spec> mas;
    };
    const violation_case cases[] = {
        {"no prev: the later tuple goes",
         rep('N', 10) + "ACGTTGCAAGCTTCGAGATC" + rep('N', 20) + "CCTAGGCATGCATCGATCGG",
         {{50, 50, 20}, {10, 10, 20}},
         "* Warning : \"negative gap size in RESOLVE_OVERLAPS\" \n"
         "\t tuple : [(TBL:       50,TEL:       70),(TBR:       50,TBL:       70)] \t diag :         0 \t size :        20 \n"
         "\t tuple : [(TBL:       10,TEL:       30),(TBR:       10,TBL:       30)] \t diag :         0 \t size :        20 \n",
         {{100, 50, 70, 50, 70, {{70, 20}}}}},
        {"prev and a later tuple at least as long: cur goes",
         "ACGTTGCAAGCTTCGAGATCCTAGGCATGCATCGATCGGATCCAT",
         {{0, 0, 40}, {35, 35, 10}, {20, 20, 10}},
         "* Warning : \"negative gap size in RESOLVE_OVERLAPS\" \n"
         "\t tuple : [(TBL:       40,TEL:       45),(TBR:       40,TBL:       45)] \t diag :         0 \t size :         5 \n"
         "\t tuple : [(TBL:       20,TEL:       30),(TBR:       20,TBL:       30)] \t diag :         0 \t size :        10 \n",
         {{284, 0, 45, 0, 45, {{20, 20}, {30, 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        max_abs_cost = 0;
        gv_motif_span_min = 1;
        newline_pending.store(true);
        ::testing::internal::CaptureStderr();
        run_chain(c.seq, c.seq, c.tuples);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n" + c.err);
        EXPECT_FALSE(newline_pending.load());
        expect_mas(c.mas);
        free_mas();
    }
}

TEST_F(Extension, OLimitRaisesThresholdsOnTheThirdCandidateOfAClass) {
    struct o_case {
        bool pending;
        std::int64_t min_before, min_after;
        const char* err;
    };
    const o_case cases[] = {
        {false, 50, 127,
         "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
         "  the ungapped score threshold is now set to 127, the minimal alignment score is 127\n"},
        {true, 300, 300,
         "\n\n* Warning : \"-O limit reached => increasing score threshold\" \n"
         "  the ungapped score threshold is now set to 127, the minimal alignment score is 300\n"},
    };
    const std::string seq = rep('N', 4) + "ACGTTGCAAGCTTCGAGATC" + rep('N', 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min_before);
        reset();
        params.nb_ungapped_max = 2;
        f->min_score.store(c.min_before);
        ::testing::internal::CaptureStderr();
        check_O_limit(*f, 64);
        check_O_limit(*f, 127);
        check_O_limit(*f, 128);   // another class: its count starts at 0
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(f->ungapped_threshold.load(), 20);

        // The third 7-bit candidate, a 20-letter match scoring 100, raises the threshold first
        // and is then judged against it.
        newline_pending.store(c.pending);
        ::testing::internal::CaptureStderr();
        run_chain(seq, seq, {{4, 4, 20}});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(f->ungapped_threshold.load(), 127);
        EXPECT_EQ(f->min_score.load(), c.min_after);
        EXPECT_EQ(f->TUcount[7], 3);
        EXPECT_EQ(f->ma_head, nullptr);

        ::testing::internal::CaptureStderr();
        check_O_limit(*f, 100);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(Extension, LowEntropySegmentIsDroppedWhateverItsScore) {
    params.entropy_min = 2.8;
    const struct {
        const char* name;
        std::string core;
        std::int64_t nb_ma;
    } cases[] = {{"poly-A", rep('A', 30), 0}, {"mixed", "ACGTTGCAAGCTTCGAGATCCTAGGCATGC", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string seq = rep('N', 4) + c.core + rep('N', 4);
        run_chain(seq, seq, {{4, 4, 30}});
        EXPECT_EQ(f->nb_ma, c.nb_ma);
        free_mas();
        f->nb_ma = 0;
    }
}

TEST_F(Extension, SegmentEntropy) {
    const double acgt = -(2.0 / 3.0 * std::log(1.0 / 3.0) + 1.0 / 3.0 * std::log(1.0 / 6.0)) /
                        std::log(2.0);
    const auto s = encode("GGACGTACGT");
    EXPECT_NEAR(segment_entropy(s.data(), 2, 8), acgt, 1e-12);
    EXPECT_NEAR(segment_entropy(s.data(), 2, 8), 1.918, 1e-3);
    EXPECT_EQ(segment_entropy(s.data(), 2, 2), 0.0);
    const auto amb = encode("ACRTTACATT");   // an ambiguity code counts as A
    EXPECT_DOUBLE_EQ(segment_entropy(amb.data(), 0, 5), segment_entropy(amb.data(), 5, 5));
    const auto polya = encode("AAAAAAAA");
    EXPECT_EQ(segment_entropy(polya.data(), 0, 8), 0.0);
}

TEST_F(Extension, TupleScoreUsesTheLeftOffset) {
    const auto l = encode("NNACGTNN");
    const auto r = encode("ACGA");
    // Right 0..4 against left 2..6: three matches and one A/T pair.
    tuple* t = CreateTuple(4, 4 - 6 + 100, 4);
    EXPECT_EQ(tuple_score(*t, l.data(), r.data(), 100), 3 * 5 - 4);
    free_tuple(t);
}

// Lists: the permanent empty head, then one list per entry, each a single empty tuple ending
// at the given right position (an empty tuple scores 0 and is freed, so a processed list
// leaves no MA behind but is gone from the list of lists).
struct flush_case {
    const char* name;
    std::vector<std::int64_t> ends;
    int tail_index;                          // the tail handed over; later lists came after
    std::vector<std::int64_t> left_after;    // ends of the lists still there, in order
};

TEST_F(Extension, PartialFlushLeavesActiveListsAndNeverPassesTheTail) {
    const std::int64_t at = 1000, W = 43;
    const flush_case cases[] = {
        {"W - 1 and W before the scan are active, W + 1 is finished",
         {at - W - 1, at - W + 1, at - W, 10, 20, 30}, 4,
         {at - W + 1, at - W, 20, 30}},
        {"the fifth active list ends the walk",
         {at, at, at, at, at, 10, 20}, 6, {at, at, at, at, at, 10, 20}},
        {"four active lists do not", {at, at, at, at, 10, 20}, 5, {at, at, at, at, 20}},
        {"the list just before the tail is processed", {10, 20}, 1, {20}},
        {"nothing before the tail", {10}, 0, {10}},
    };
    const auto s = encode(rep('N', 1100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        f->tl_head = CreateTupleList();
        tuple_list* last = f->tl_head;
        tuple_list* tail = nullptr;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            tuple_list* l = CreateTupleList();
            l->head = CreateTuple(c.ends[i], 0, 0);
            last->next.store(l);
            last = l;
            if (static_cast<int>(i) == c.tail_index) tail = l;
        }
        f->tl_tail = last;   // the scan has appended past the tail it handed over
        flush_tuple_lists(s.data(), 1100, s.data(), 1100, flush_mode::partial, *f, at, tail);
        std::vector<std::int64_t> got;
        for (tuple_list* l = f->tl_head->next.load(); l != nullptr; l = l->next.load()) {
            ASSERT_NE(l->head, nullptr);
            got.push_back(l->head->pos.load());
        }
        EXPECT_EQ(got, c.left_after);
        EXPECT_EQ(f->tl_tail, last);
        EXPECT_EQ(f->nb_ma, 0);
        free_lists();
    }
}

TEST_F(Extension, FinalFlushExtendsEveryListAndKeepsTheHead) {
    // Eight N's cost more than the drop, so neither extension reaches the other match.
    const std::string seq = rep('N', 4) + "ACGTTGCAAGCTTCGAGATC" + rep('N', 8) + "CCTAGGCATGCATCGATCGG";
    const auto l = encode(seq), r = encode(seq);
    const std::int64_t n = static_cast<std::int64_t>(l.size());
    f->tl_head = CreateTupleList();
    tuple_list* a = CreateTupleList();
    tuple_list* empty = CreateTupleList();
    tuple_list* b = CreateTupleList();
    f->tl_head->next.store(a);
    a->next.store(empty);
    empty->next.store(b);
    f->tl_tail = b;
    build_list(*a, {{4, 4, 20}}, 0);
    build_list(*b, {{32, 32, 20}}, 0);
    flush_tuple_lists(l.data(), n, r.data(), n, flush_mode::final_all, *f, 0, nullptr);
    EXPECT_EQ(f->tl_head->next.load(), nullptr);
    EXPECT_EQ(f->tl_tail, f->tl_head);
    expect_mas({{100, 4, 24, 4, 24, {{24, 20}}}, {100, 32, 52, 32, 52, {{52, 20}}}});
    free_lists();
}

// A final walk that makes one piece, with nothing of the queue pending, is extended and
// committed before the call returns, on the calling thread; with a task of the queue pending
// it waits its turn. Either way the MAs are those of the final flush.
TEST_F(Extension, FinalWalkOfOnePieceCommitsAtOnceUnlessTheQueueIsBusy) {
    const std::string seq = rep('N', 4) + "ACGTTGCAAGCTTCGAGATC" + rep('N', 8) + "CCTAGGCATGCATCGATCGG";
    const auto l = encode(seq), r = encode(seq);
    const std::int64_t n = static_cast<std::int64_t>(l.size());
    struct noted_task {
        task t;
        bool ran = false;
    };
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "a task pending" : "idle");
        reset();
        f->tl_head = CreateTupleList();
        tuple_list* a = CreateTupleList();
        tuple_list* b = CreateTupleList();
        f->tl_head->next.store(a);
        a->next.store(b);
        f->tl_tail = b;
        build_list(*a, {{4, 4, 20}}, 0);
        build_list(*b, {{32, 32, 20}}, 0);
        extension_queue q;
        begin_extension_chunk(q, *f, l.data(), n);
        noted_task before;
        before.t.run = [](task& t) { reinterpret_cast<noted_task&>(t).ran = true; };
        if (busy) submit_task(q.group, before.t);
        give_extension_walk(q, r.data(), n, n, true);
        EXPECT_EQ(q.committed.load(), busy ? 0 : 1);
        EXPECT_EQ(f->nb_ma, busy ? 0 : 2);
        wait_extension_all(q);
        EXPECT_EQ(before.ran, busy);
        EXPECT_EQ(q.committed.load(), 1);
        reclaim_extension(q);
        EXPECT_EQ(f->tl_head->next.load(), nullptr);
        expect_mas({{100, 4, 24, 4, 24, {{24, 20}}}, {100, 32, 52, 32, 52, {{52, 20}}}});
        free_mas();
        free_lists();
    }
}

// Behind the fifth active list every finished chain goes early and a placeholder keeps its
// place: adjacent ones share a placeholder and consecutive chains a run, and every later walk
// gives the runs exactly where the chains stood.
TEST_F(Extension, EarlyChainsKeepTheirPlaceInLaterWalks) {
    const std::int64_t at = 1000, W = gv_chain_window;
    // a0..a4 active, e0 e1 finished, l active, e2 finished, then the tail t (never walked).
    f->tl_head = CreateTupleList();
    std::vector<tuple*> heads;
    tuple_list* last = f->tl_head;
    for (const std::int64_t end : {at, at, at, at, at, std::int64_t{10}, std::int64_t{20}, at - W + 1,
                                   std::int64_t{30}, at}) {
        tuple_list* l = CreateTupleList();
        l->head = CreateTuple(end, 0, 0);
        heads.push_back(l->head);
        last->next.store(l);
        last = l;
    }
    f->tl_tail = last;
    const auto lists = [&] {
        std::int64_t n = 0;
        for (tuple_list* l = f->tl_head->next.load(); l != nullptr; l = l->next.load()) ++n;
        return n;
    };
    walk_taken w;
    take_finished_chains(*f, at, false, w, f->tl_tail, true);
    EXPECT_TRUE(w.chains.empty());
    ASSERT_EQ(w.early.size(), 3u);
    EXPECT_EQ(w.early[0].chain, heads[5]);
    EXPECT_EQ(w.early[1].chain, heads[6]);
    EXPECT_EQ(w.early[2].chain, heads[8]);
    EXPECT_EQ(w.early[0].marker, w.early[1].marker) << "consecutive chains make one run";
    EXPECT_NE(w.early[1].marker, w.early[2].marker);
    EXPECT_EQ(lists(), 9) << "e1 joined the placeholder of e0";
    early_block b;
    early_marker_set(*w.early[0].marker, &b, 0);
    early_marker_set(*w.early[2].marker, &b, 1);
    for (const early_take& e : w.early) free_tuple(e.chain);

    // A later walk: l has finished too and joins e0's placeholder, which takes e2's in.
    walk_taken w2;
    take_finished_chains(*f, at + 2, false, w2, f->tl_tail, true);
    EXPECT_TRUE(w2.chains.empty()) << "the five active lists still stop the walk";
    ASSERT_EQ(w2.early.size(), 1u);
    EXPECT_EQ(w2.early[0].chain, heads[7]);
    EXPECT_EQ(lists(), 7);
    early_marker_set(*w2.early[0].marker, &b, 2);
    free_tuple(w2.early[0].chain);

    walk_taken all;
    take_finished_chains(*f, 0, true, all);
    EXPECT_EQ(all.chains, (std::vector<tuple*>{heads[0], heads[1], heads[2], heads[3], heads[4], heads[9]}));
    ASSERT_EQ(all.runs.size(), 3u);
    const std::int64_t order[] = {0, 2, 1};   // e0 e1, then l, then e2
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(all.runs[k].at, 5u);
        EXPECT_EQ(all.runs[k].block, &b);
        EXPECT_EQ(all.runs[k].run, order[k]);
    }
    for (tuple* t : all.chains) free_tuple(t);
    EXPECT_EQ(f->tl_head->next.load(), nullptr);
    free_lists();
}

// A new list of lists on f: a chain of one tuple per end, then the tail, finished but still
// open to the scan.
struct chain_lists {
    std::vector<tuple*> heads;
    std::vector<tuple_list*> nodes;
    tuple_list* tail;
};
chain_lists make_chain_lists(feature& f, const std::vector<std::int64_t>& ends) {
    chain_lists c;
    f.tl_head = CreateTupleList();
    tuple_list* last = f.tl_head;
    for (const std::int64_t end : ends) {
        tuple_list* l = CreateTupleList();
        l->head = CreateTuple(end, 0, 0);
        c.heads.push_back(l->head);
        c.nodes.push_back(l);
        last->next.store(l);
        last = l;
    }
    c.tail = CreateTupleList();
    c.tail->head = CreateTuple(5, 0, 0);
    last->next.store(c.tail);
    f.tl_tail = c.tail;
    return c;
}

// A piece's early walk takes the chains that end before their stretch's bound, and keeps the
// pinned lists in the list, with no placeholder across a pin: what lies between two pins can
// then be dropped or kept as a whole, and a later walk gives the runs where the chains stood.
struct pinned_case {
    const char* name;
    std::vector<std::int64_t> ends;       // one chain each; the tail comes after them
    std::vector<int> pins;                // indices into ends, ascending
    std::vector<std::int64_t> below;      // a bound per stretch: pins.size() + 1
    std::vector<int> taken;               // indices into ends, in list order
    std::vector<std::size_t> segments;    // of each taken chain
    std::vector<int> runs;                // equal numbers: the same run
    int lists;                            // after the head, the tail included
};

TEST_F(Extension, PinnedEarlyWalkTakesByStretchAndNeverCrossesAPin) {
    const pinned_case cases[] = {
        {"one stretch: finished neighbours share a run, an active chain splits them",
         {10, 20, 500, 30}, {}, {100}, {0, 1, 3}, {0, 0, 0}, {0, 0, 1}, 4},
        {"a pin ends its stretch: the pinned list stays and the next stretch starts a run",
         {10, 20, 30, 500, 40, 50}, {1, 4}, {100, 45, 1000}, {0, 1, 2, 4, 5}, {0, 0, 1, 1, 2},
         {0, 1, 2, 3, 4}, 7},
        {"a stretch that is never taken, as a warm-up", {10, 20, 30}, {1}, {std::numeric_limits<std::int64_t>::min(), 100},
         {2}, {1}, {0}, 4},
        {"pins on the same list count once each", {10, 20}, {0, 0}, {100, 100, 100}, {0, 1},
         {0, 2}, {0, 1}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [heads, nodes, tail] = make_chain_lists(*f, c.ends);
        std::vector<tuple_list*> pins;
        for (const int k : c.pins) pins.push_back(nodes[static_cast<std::size_t>(k)]);
        std::vector<early_take> early;
        std::vector<std::size_t> segment;
        std::vector<std::int64_t> walked(pins.size(), std::numeric_limits<std::int64_t>::min());
        take_early_pinned(f->tl_head, tail, pins, c.below, early, segment, walked);

        std::vector<tuple*> want;
        for (const int k : c.taken) want.push_back(heads[static_cast<std::size_t>(k)]);
        std::vector<tuple*> got;
        for (const early_take& e : early) got.push_back(e.chain);
        EXPECT_EQ(got, want);
        EXPECT_EQ(segment, c.segments);
        ASSERT_EQ(early.size(), c.runs.size());
        for (std::size_t i = 1; i < early.size(); ++i)
            EXPECT_EQ(early[i].marker == early[i - 1].marker, c.runs[i] == c.runs[i - 1]) << i;
        int lists = 0;
        std::vector<tuple_list*> seen;
        for (tuple_list* l = f->tl_head->next.load(); l != nullptr; l = l->next.load()) {
            ++lists;
            seen.push_back(l);
        }
        EXPECT_EQ(lists, c.lists);
        for (tuple_list* p : pins) EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end()) << "a pin left";

        // The final walk gives each run once, in list order, where its chains stood.
        early_block b;
        std::vector<tuple*> markers;
        for (const early_take& e : early) {
            if (markers.empty() || markers.back() != e.marker) {
                early_marker_set(*e.marker, &b, static_cast<std::int64_t>(markers.size()));
                markers.push_back(e.marker);
            }
            free_tuple(e.chain);
        }
        walk_taken all;
        take_finished_chains(*f, 0, true, all);
        ASSERT_EQ(all.runs.size(), markers.size());
        for (std::size_t k = 0; k < all.runs.size(); ++k) EXPECT_EQ(all.runs[k].run, static_cast<std::int64_t>(k));
        // The chains left before the first one taken come first.
        EXPECT_EQ(all.runs.front().at, static_cast<std::size_t>(c.taken.front()));
        for (tuple* t : all.chains) free_tuple(t);
        free_lists();
    }
}

// A stretch closed by a pin is walked again only under a higher bound than last time: under
// the same or a lower one nothing there can be taken, and a walk that passed over it anyway
// must still take what a higher bound frees, and what the open stretch holds.
TEST_F(Extension, PinnedEarlyWalkPassesOverStretchesWalkedUnderTheirBound) {
    // Stretch 0: ends 10 and 60 (pin at 60); stretch 1: end 20 and the open end 70.
    const auto [heads, nodes, tail] = make_chain_lists(*f, {10, 60, 20, 70});
    tuple* const tail_chain = tail->head;
    const std::vector<tuple_list*> pins{nodes[1]};
    std::vector<std::int64_t> walked(1, std::numeric_limits<std::int64_t>::min());
    const auto walk = [&](std::int64_t b0, std::int64_t b1) {
        std::vector<early_take> early;
        std::vector<std::size_t> segment;
        const std::int64_t below[] = {b0, b1};
        take_early_pinned(f->tl_head, tail, pins, below, early, segment, walked);
        std::vector<tuple*> got;
        for (const early_take& e : early) got.push_back(e.chain);
        return got;
    };
    EXPECT_EQ(walk(50, 50), (std::vector<tuple*>{heads[0], heads[2]}));
    EXPECT_EQ(walked[0], 50);
    EXPECT_TRUE(walk(40, 50).empty());
    EXPECT_EQ(walked[0], 50) << "a stretch passed over keeps the bound it was walked under";
    EXPECT_EQ(walk(50, 80), (std::vector<tuple*>{heads[3]})) << "the open stretch is always walked";
    EXPECT_EQ(walk(65, 80), (std::vector<tuple*>{heads[1]})) << "a higher bound walks the stretch again";
    EXPECT_EQ(walked[0], 65);
    for (tuple* t : heads) free_tuple(t);
    // Only placeholders are left: the final walk frees them.
    walk_taken all;
    take_finished_chains(*f, 0, true, all);
    EXPECT_EQ(all.chains, (std::vector<tuple*>{tail_chain}));
    for (tuple* t : all.chains) free_tuple(t);
    free_lists();
}

// The records of early chains, kept in a byte each unless they hold an MA or only counted,
// commit as the records themselves would (a record that had to pass the threshold is never
// only counted): the -O counts and raise, the pre-test against the
// raised threshold, the MA, and the messages in their places.
TEST_F(Extension, EarlyRecordsCommitAsTheRecords) {
    const auto make = [] {
        MA* a = static_cast<MA*>(checked_malloc(sizeof(MA), "MA", "test"));
        return new (a) MA{};
    };
    // Run 0: two chains; run 1: one chain. Totals of 6 bits: the second raises the threshold
    // to 63, so the prechecked 40 after it fails and the MA of total 120 passes.
    const auto records = [&](std::vector<extension_result>& chains) {
        chains.assign(3, {});
        chains[0].messages = "m0 ";
        chains[0].closes.push_back({30, 40, nullptr, false, 0});
        chains[0].closes.push_back({25, 50, nullptr, true, 3});
        chains[1].closes.push_back({40, 55, nullptr, true, 0});
        chains[1].closes.push_back({12, 10, nullptr, false, 3});   // only counted, class 15 <= 20
        chains[1].messages = "m1 m1b ";
        chains[2].closes.push_back({100, 120, make(), true, 0});
        chains[2].closes.push_back({21, 0, nullptr, false, 0});
        chains[2].closes.push_back({21, 12, nullptr, true, 0});   // fails the raised threshold
        chains[2].messages = "m2 ";
    };
    const auto run = [&](bool early) {
        reset();
        params.nb_ungapped_max = 1;
        std::string out;
        gp_message_capture = &out;
        std::vector<extension_result> chains;
        records(chains);
        if (early) {
            early_block b;
            keep_early(b, chains[0], 20);
            keep_early(b, chains[1], 20);
            end_early_run(b);
            keep_early(b, chains[2], 20);
            end_early_run(b);
            b.uncommitted = 2;
            EXPECT_EQ(b.codes.size(), 5u) << "the records of totals 10 and 0 are only counted";
            commit_early_counts(b, *f);
            commit_early(b, 0, *f);
            commit_early(b, 1, *f);
            EXPECT_EQ(b.uncommitted, 0);
            EXPECT_TRUE(b.codes.empty()) << "the block's contents go with its last run";
        } else {
            for (extension_result& r : chains) commit_extension(r, *f);
        }
        gp_message_capture = nullptr;
        std::vector<std::int64_t> counts(f->TUcount.get(), f->TUcount.get() + 64);
        const std::int64_t nb = f->nb_ma, thr = f->ungapped_threshold.load();
        free_mas();
        return std::make_tuple(out, counts, nb, thr);
    };
    const auto direct = run(false);
    EXPECT_EQ(std::get<2>(direct), 1);
    EXPECT_EQ(std::get<3>(direct), 63);
    EXPECT_EQ(run(true), direct);
}

// The walk a scan waits for: never one of the last `lag`, and the latest after which more
// than `chains` chains were given.
TEST(ExtensionQueue, WaitsForTheLatestWalkWithMoreChainsAfterIt) {
    extension_queue q;
    q.walk_chains = {10, 10, 50, 60, 60, 200};   // chains given up to walks 0..5
    struct wait_case {
        std::int64_t k, lag, chains, walk;
    };
    const wait_case cases[] = {
        {3, 4, 0, -1},     // fewer walks than the lag
        {5, 4, 100, 1},    // all within reach hold few: the lag decides
        {5, 2, 150, 1},    // 190 after walk 1, just 150 after walk 2
        {5, 1, 0, 4},
        {4, 1, 0, 2},      // walk 4 gave none: walk 3 holds nothing back
        {5, 1, 1000, -1},  // never that many
    };
    for (const wait_case& c : cases)
        EXPECT_EQ(extension_walk_to_wait(q, c.k, c.lag, c.chains), c.walk) << c.k << " " << c.lag << " " << c.chains;
}

}  // namespace
}  // namespace zelk
