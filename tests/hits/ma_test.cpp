/*
 * Tests how runs of tuples leave a singly linked tuple list, either into a new MA or freed
 * outright, and how MAs and list nodes are linked. Lists are built by hand with known right ends,
 * one operation is applied, and the remaining chain and the taken run are read back as plain
 * vectors. The MA tests share one feature, whose MA list and offsets are reset before each test
 * and whose MAs are freed after it. Each test frees the tuples it leaves in its own lists.
 */
#include "hits/ma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hits/tuple.h"
#include "hits/worker.h"

namespace zelk {
namespace {

// A tuple list of tuples with the given right ends (diag 0, size 1), in that order.
void make_list(tuple_list& tl, const std::vector<std::int64_t>& ends, std::vector<tuple*>& nodes) {
    tuple* last = nullptr;
    for (const std::int64_t e : ends) {
        tuple* t = CreateTuple(e, 0, 1);
        // Nodes are appended, not replaced, so the vector must start empty for index k to mean the
        // k-th tuple of the list.
        nodes.push_back(t);
        if (last != nullptr)
            last->next.store(t);
        else
            tl.head = t;
        last = t;
    }
}

// Walks to the null link, so comparing a run this way also proves its last tuple was cut from its
// old successor: an uncut "prefix" run would read 10, 20, 30, 40 instead of 10.
std::vector<std::int64_t> ends_of(const tuple* t) {
    std::vector<std::int64_t> v;
    for (; t != nullptr; t = t->next.load()) v.push_back(t->pos.load());
    return v;
}

void free_chain(tuple* t) {
    while (t != nullptr) {
        tuple* n = t->next.load();
        free_tuple(t);
        t = n;
    }
}

class MARecord : public ::testing::Test {
protected:
    static feature* f;
    static void SetUpTestSuite() {
        // The feature is created once and kept for the whole suite, so state written by one test
        // would reach the next without SetUp.
        if (f == nullptr) InitFeature(f);
    }
    void SetUp() override {
        f->ma_head = f->ma_tail = nullptr;
        f->nb_ma = 0;
        f->left_offset = 0;
        f->reverse = 0;
        f->left_chunk = f->right_chunk = 0;
    }
    void TearDown() override {
        for (MA* a = f->ma_head; a != nullptr;) {
            // The link is read before the MA is freed.
            MA* n = a->next;
            free_MA(a);
            a = n;
        }
        f->ma_head = f->ma_tail = nullptr;
    }
};
feature* MARecord::f = nullptr;

// Runs are given by index into a list of four tuples ending at 10, 20, 30, 40.
struct run_case {
    const char* name;
    // Both indexes are inclusive: 1 to 2 takes the tuples ending at 20 and 30 and must link 10
    // straight to 40.
    int first, last;
    std::vector<std::int64_t> left_in_list, in_run;
};
const run_case run_cases[] = {
    {"middle", 1, 2, {10, 40}, {20, 30}},
    {"whole chain", 0, 3, {}, {10, 20, 30, 40}},
    {"prefix", 0, 0, {20, 30, 40}, {10}},
    {"suffix", 2, 3, {10, 20}, {30, 40}},
};

TEST_F(MARecord, CreateMATakesTheRunAndRelinksTheRest) {
    for (const auto& c : run_cases) {
        SCOPED_TRACE(c.name);
        std::vector<tuple*> t;
        tuple_list tl;
        make_list(tl, {10, 20, 30, 40}, t);
        // MAs pile up over the cases, as only TearDown frees them, so the count is checked
        // relative to this value and the new MA is looked up at the tail.
        const std::int64_t before_count = f->nb_ma;
        // The list has no back links, so the caller passes the tuple before the run, or null when
        // the run starts at the head and the head itself must move.
        CreateMA(1, 2, 3, 4, 5, 6, 2.5, tl, c.first > 0 ? t[c.first - 1] : nullptr, t[c.first],
                 t[c.last], 77, *f);
        EXPECT_EQ(ends_of(tl.head), c.left_in_list);
        ASSERT_NE(f->ma_tail, nullptr);
        EXPECT_EQ(ends_of(f->ma_tail->tuples), c.in_run);
        EXPECT_EQ(f->nb_ma, before_count + 1);
        if (c.left_in_list.empty()) {
            EXPECT_EQ(tl.head, nullptr);
        }
        // Only the tuples left in the list are freed here; the run now belongs to the MA.
        free_chain(tl.head);
    }
}

TEST_F(MARecord, DropTupleRunFreesOnlyTheRun) {
    for (const auto& c : run_cases) {
        SCOPED_TRACE(c.name);
        std::vector<tuple*> t;
        tuple_list tl;
        make_list(tl, {10, 20, 30, 40}, t);
        drop_tuple_run(tl, c.first > 0 ? t[c.first - 1] : nullptr, t[c.first], t[c.last]);
        EXPECT_EQ(ends_of(tl.head), c.left_in_list);
        free_chain(tl.head);
    }
    // Dropping a run must not record an MA.
    EXPECT_EQ(f->ma_head, nullptr);
}

TEST_F(MARecord, CreateMAStoresBoundsScoresAndFeatureFields) {
    f->reverse = 1;
    f->left_chunk = 3;
    f->right_chunk = 5;
    std::vector<tuple*> t;
    tuple_list tl;
    make_list(tl, {10}, t);
    // Bounds go in as left begin, right begin, left end, right end. All values differ, so two
    // swapped fields would show.
    CreateMA(11, 12, 13, 14, -7, 9, 1.25, tl, nullptr, t[0], t[0], 123, *f);
    const MA* a = f->ma_head;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->left_begin, 11);
    EXPECT_EQ(a->right_begin, 12);
    EXPECT_EQ(a->left_end, 13);
    EXPECT_EQ(a->right_end, 14);
    EXPECT_EQ(a->left_score, -7);
    EXPECT_EQ(a->right_score, 9);
    EXPECT_EQ(a->score, 123);
    EXPECT_FLOAT_EQ(a->entropy, 1.25f);
    EXPECT_EQ(a->reverse, 1);
    EXPECT_EQ(a->left_chunk, 3);
    EXPECT_EQ(a->right_chunk, 5);
}

// With a left length of 1000 a tuple carries diag + 1000 in its list; the MA's is plain.
TEST_F(MARecord, CreateMARemovesTheLeftOffsetFromEveryTuple) {
    f->left_offset = 1000;
    tuple_list tl;
    // Stored diagonal 1150 less the offset 1000 gives 150, so the left start is 250 - 150 - 20 =
    // 80. The second tuple goes from 1160 to 160, which shows the whole run is converted, not just
    // its first tuple.
    tl.head = CreateTuple(250, 1150, 20);
    tuple* second = CreateTuple(300, 1160, 10);
    tl.head->next.store(second);
    CreateMA(80, 230, 150, 300, 0, 0, 3.0, tl, nullptr, tl.head, second, 150, *f);
    const tuple* t = f->ma_head->tuples;
    EXPECT_EQ(t->pos.load(), 250);
    EXPECT_EQ(t->diag, 150);
    EXPECT_EQ(t->size.load(), 20);
    EXPECT_EQ(t->pos.load() - t->diag - t->size.load(), 80);   // left 80..99
    EXPECT_EQ(t->pos.load() - t->size.load(), 230);            // right 230..249
    EXPECT_EQ(t->next.load()->diag, 160);
}

TEST_F(MARecord, MAsAreAppendedInCreationOrder) {
    // A nonzero start shows that the count is incremented, 7 to 9, rather than recomputed from the
    // list.
    f->nb_ma = 7;
    std::vector<tuple*> t;
    tuple_list tl;
    make_list(tl, {10, 20}, t);
    CreateMA(0, 0, 1, 1, 0, 0, 3.0, tl, nullptr, t[0], t[0], 1, *f);
    // The first call moved the head on to this tuple, so it has no predecessor either.
    CreateMA(0, 0, 1, 1, 0, 0, 3.0, tl, nullptr, t[1], t[1], 2, *f);
    ASSERT_NE(f->ma_head, nullptr);
    EXPECT_EQ(f->ma_head->score, 1);
    EXPECT_EQ(f->ma_head->next, f->ma_tail);
    EXPECT_EQ(f->ma_tail->score, 2);
    EXPECT_EQ(f->ma_tail->next, nullptr);
    EXPECT_EQ(f->nb_ma, 9);
    EXPECT_EQ(tl.head, nullptr);
}

TEST_F(MARecord, RemoveTupleListRelinksAndFollowsTheTail) {
    tuple_list* head = CreateTupleList();
    tuple_list* a = CreateTupleList();
    tuple_list* b = CreateTupleList();
    head->next.store(a);
    a->next.store(b);
    a->head = CreateTuple(5, 0, 1);
    b->head = CreateTuple(6, 0, 1);
    b->head->next.store(CreateTuple(7, 0, 1));
    tuple_list* tail = b;

    tuple_list* cur = b;   // the tail: the tail moves back to its predecessor
    // The node and the tail are updated in place: the first becomes the removed node's successor,
    // null here, so a caller can go on walking from it.
    remove_tuple_list(cur, a, tail);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(tail, a);
    EXPECT_EQ(a->next.load(), nullptr);

    cur = a;               // a middle node: the tail stays
    tuple_list* c = CreateTupleList();
    a->next.store(c);
    tail = c;
    remove_tuple_list(cur, head, tail);
    EXPECT_EQ(cur, c);
    EXPECT_EQ(head->next.load(), c);
    EXPECT_EQ(tail, c);

    // The two calls above already took out b and a, leaving only these nodes.
    free_tuple_list_node(c);
    free_tuple_list_node(head);
}

TEST_F(MARecord, DumpTupleLine) {
    tuple* t = CreateTuple(250, 1150, 20);
    // Left bounds are 250 - 1150 - 20 = -920 and 250 - 1150 = -900: the diagonal is printed as
    // stored, with no left offset removed.
    EXPECT_EQ(dump_tuple(*t),
              "\t tuple : [(TBL:     -920,TEL:     -900),(TBR:      230,TBL:      250)] \t diag : "
              "     1150 \t size :        20 \n");
    free_tuple(t);
}

}  // namespace
}  // namespace zelk
