/*
 * Checks join_MA_pair, which fuses a later MA into an earlier one, by comparing the chain, score,
 * tree, queue and link tables it leaves with values worked out by hand. A test builds MAs with
 * add, puts them in the tree and queue of g with open, ties elements with link, and must retire
 * the earlier element before the join. One test runs a table of junctions, the other follows the
 * links to outside partners. The settings are globals, so the fixture sets them again for each
 * run.
 */
#include "post/merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "hits/ma.h"
#include "post/group.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::chain_of;
using test_support::make_ma;
using test_support::span;

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        delta = 6;
        max_abs_cost = 5;
        newline_pending = false;
    }
    void TearDown() override {
        clear_tree(g);
        for (MA* a : mas) free_MA(a);
    }
    MA* add(std::initializer_list<span> tuples, std::int64_t score) {
        mas.push_back(make_ma(tuples, score));
        return mas.back();
    }
    // The tables are hung on here because link inserts into both ends straight away, so an element
    // has to pass through open before it is linked.
    list_MA* open(MA* a) {
        list_MA* e = open_MA(a, g);
        e->customer = table_MA_new("l->customer", "\"main_regroup\"()");
        e->producer = table_MA_new("l->producer", "\"main_regroup\"()");
        return e;
    }
    // Records one pair from both sides with the same score v: the later element becomes a customer
    // of the earlier, the earlier a producer of the later. It returns void because ASSERT_TRUE
    // leaves the function with a plain return.
    static void link(list_MA* earlier, list_MA* later, std::int64_t v) {
        ASSERT_TRUE(table_MA_insert(earlier->customer, later, v, earlier));
        ASSERT_TRUE(table_MA_insert(later->producer, earlier, v, later));
    }
    // What window_deleter does before it tries a merge.
    void retire(list_MA* x) {
        ASSERT_EQ(tree_q_delete(g.tree, x->ma), x);
        list_MA* hint = x->twin;
        free_list_MA(queue_extract_MA(g.queue, x->ma, &hint));
        // The queue's element for this MA has just been freed, so x must not go on pointing at it.
        x->twin = nullptr;
    }
    // For an element already out of the tree, which clear_tree can no longer reach. The tables go
    // first because they are found through x.
    static void drop(list_MA* x) {
        free_table_MA(x->customer);
        free_table_MA(x->producer);
        free_list_MA(x);
    }
    bool queue_holds(const MA* a) const {
        for (const list_MA* e = g.queue.head; e != nullptr; e = e->next)
            if (e->ma == a) return true;
        return false;
    }
    group_state g;
    feature f;
    std::vector<MA*> mas;
};

struct junction_case {
    const char* name;
    // An initializer_list does not own its spans; these stay valid because the table that holds
    // them is static.
    std::initializer_list<span> earlier, later;
    bool joined;
    std::vector<span> chain;        // the earlier MA's tuples afterwards
    std::int64_t score;             // its score afterwards (both start at 100)
};

// Scores start from 100 + 100 - 16. A gap costs 5 per position plus 4 per diagonal of shift, so
// {0, 0, 50} before {62, 60, 20} pays 4 * 2 + 5 * 10 and leaves 126. An overlap costs 2 * 5 per
// position, measured between the ends of the whole MAs: in the fifth case the earlier ends at 130
// and the later begins at 60, hence 70, although the tuples finally spliced overlap by just 5.
const junction_case junction_cases[] = {
    {"gaps 30 and 30", {{50, 150, 50}}, {{130, 230, 20}}, true, {{50, 150, 50}, {130, 230, 20}}, 100 + 100 - 16 - 150},
    {"overlap shortens the later tuple", {{50, 150, 50}}, {{90, 190, 20}}, true,
     {{50, 150, 50}, {100, 200, 10}}, 100 + 100 - 16 - 2 * 5 * 10},
    {"shifted diagonal", {{0, 0, 50}}, {{62, 60, 20}}, true, {{0, 0, 50}, {62, 60, 20}},
     100 + 100 - 16 - 4 * 2 - 5 * 10},
    {"area past the bound", {{50, 150, 50}}, {{1000, 1100, 20}}, false, {{50, 150, 50}}, 100},
    {"earlier first tuple ends past the later one", {{0, 0, 100}, {110, 110, 20}},
     {{60, 60, 30}, {95, 95, 40}}, true, {{0, 0, 100}, {100, 100, 35}}, 100 + 100 - 16 - 2 * 5 * 70},
    {"a later overlapping pair wins", {{0, 0, 50}, {60, 60, 40}}, {{55, 55, 15}, {100, 100, 30}}, true,
     {{0, 0, 50}, {60, 60, 40}, {100, 100, 30}}, 100 + 100 - 16 - 2 * 5 * 45},
    {"an equal area keeps the first pair", {{0, 0, 50}, {60, 60, 40}}, {{55, 55, 15}, {105, 105, 25}}, true,
     {{0, 0, 50}, {55, 55, 15}, {105, 105, 25}}, 100 + 100 - 16 - 2 * 5 * 45},
};

// The last tuple of a chain, walked to.
const tuple* walked_last(const MA* a) {
    // Gives null for an empty chain.
    const tuple* t = a->tuples;
    while (t != nullptr && t->next.load() != nullptr) t = t->next.load();
    return t;
}

TEST_F(Merge, JunctionSplicingAndScore) {
    // Each case with the chains' last tuples unknown, then known as the extension leaves them.
    for (const bool tails : {false, true})
    for (const auto& c : junction_cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(tails ? "tails known" : "tails unknown");
        // The fixture's own SetUp ran once for the whole test, but each case needs a fresh state,
        // so SetUp and TearDown are called by hand around it.
        SetUp();
        MA* n1 = add(c.earlier, 100);
        MA* n3 = add(c.later, 100);
        if (tails)
            for (MA* a : {n1, n3}) a->tuples_tail = const_cast<tuple*>(walked_last(a));
        // A join changes n1 in place, so its ends are copied first: the begin must survive every
        // case, the end only a refused join.
        const MA before = *n1;
        const std::vector<span> later_chain = chain_of(n3);
        list_MA* x = open(n1);
        list_MA* y = open(n3);
        link(x, y, 500);
        retire(x);
        // f lives through all the cases, so its counter is compared with the value just before the
        // join, not with zero.
        const std::int64_t linked = f.nb_linked;
        ASSERT_EQ(join_MA_pair(x, y, g, f), c.joined);
        EXPECT_EQ(chain_of(n1), c.chain);
        EXPECT_EQ(n1->score, c.score);
        if (c.joined) {
            EXPECT_EQ(n3->tuples, nullptr);
            EXPECT_EQ(n1->left_end, n3->left_end);
            EXPECT_EQ(n1->right_end, n3->right_end);
            EXPECT_EQ(f.nb_linked, linked + 1);
            EXPECT_FALSE(queue_holds(n3));
            EXPECT_TRUE(queue_holds(n1));
            // The joined MA now ends where n3 ended, so its element must be found under that end
            // diagonal, with a twin in step and the cached last tuple equal to the walked one.
            const avl_node* node = avl_find_nearest(g.tree, end_diagonal(*n1));
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->dist, end_diagonal(*n1));
            EXPECT_EQ(node->elems.head->ma, n1);
            EXPECT_EQ(node->elems.head->twin->ma, n1);
            EXPECT_EQ(node->elems.head->last, walked_last(n1));
        } else {
            EXPECT_EQ(chain_of(n3), later_chain);
            EXPECT_EQ(n1->left_end, before.left_end);
            EXPECT_EQ(f.nb_linked, linked);
            EXPECT_EQ(x->customer->elem[0], y);          // the caller drops the link
            drop(x);
        }
        EXPECT_EQ(n1->left_begin, before.left_begin);
        EXPECT_EQ(n1->right_begin, before.right_begin);
        // TearDown runs once more after the test body. Emptying mas keeps it from freeing the same
        // MAs twice, and a new g gives the next case an empty tree and queue.
        TearDown();
        mas.clear();
        g = group_state{};
    }
}

TEST_F(Merge, PartnersMoveToTheJoinedElement) {
    MA* n1 = add({{100, 100, 100}}, 100);
    MA* n3 = add({{210, 210, 100}}, 100);
    // Partners on far diagonals, linked by hand: out of reach of the new element's own search.
    MA* p = add({{1000, 0, 50}}, 100);
    MA* k = add({{1400, 400, 50}}, 100);
    MA* q = add({{2000, 0, 50}}, 100);
    MA* w = add({{2400, 400, 50}}, 100);
    list_MA* ep = open(p);
    list_MA* ex = open(n1);
    list_MA* ey = open(n3);
    list_MA* ek = open(k);
    list_MA* eq = open(q);
    list_MA* ew = open(w);
    link(ep, ex, 110);
    link(ex, ey, 134);
    link(ex, ek, 50);
    link(eq, ey, 60);
    link(ey, ew, 120);
    retire(ex);
    ASSERT_TRUE(join_MA_pair(ex, ey, g, f));

    const list_MA* s = avl_find_nearest(g.tree, 0)->elems.head;
    ASSERT_EQ(s->ma, n1);
    // The first MA ends at 200 and the second starts at 210 on the same diagonal, so the score is
    // 100 + 100 - 16 - 5 * 10 = 134.
    EXPECT_EQ(n1->score, 134);
    ASSERT_EQ(s->customer->count, 1);            // the later MA's customers, old score
    EXPECT_EQ(s->customer->elem[0], ew);
    EXPECT_EQ(s->customer->score[0], 120);
    ASSERT_EQ(s->producer->count, 1);            // the earlier MA's producers
    EXPECT_EQ(s->producer->elem[0], ep);
    EXPECT_EQ(s->producer->score[0], 110);
    ASSERT_EQ(ew->producer->count, 1);           // the partners see it at the joined score
    EXPECT_EQ(ew->producer->elem[0], s);
    EXPECT_EQ(ew->producer->score[0], 134);
    ASSERT_EQ(ep->customer->count, 1);
    EXPECT_EQ(ep->customer->elem[0], s);
    EXPECT_EQ(ep->customer->score[0], 134);
    EXPECT_EQ(ek->producer->count, 0);           // links to the halves' other partners go
    EXPECT_EQ(eq->customer->count, 0);
}

}  // namespace
}  // namespace zelk
