/*
 * Checks the structures that keep MAs in order: the AVL tree with its neighbour chain and one
 * queue per node, the sorted queue, and the small score tables that link elements both ways.
 * Inserting into the tree takes steps in a fixed order: find the nearest node, probe for the key,
 * then fill the new node or push into the queue of the old one. The tests own the MAs and free the
 * list elements that the removing calls hand back. Error paths are checked by return value and by
 * the exact text on stderr.
 */
#include "post/trees.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/diag.h"

namespace zelk {
namespace {

// The right end comes first. In the tree tests left_end - right_end is the key: make_ma(1000, 1000
// + key) lies on end diagonal key.
MA make_ma(std::int64_t right_end, std::int64_t left_end) {
    MA a;
    a.right_end = right_end;
    a.left_end = left_end;
    return a;
}

// Reads the queue from head to tail and checks that each prev mirrors next and that tail is the
// last element; an empty queue must have both null.
std::vector<const MA*> queue_order(const queue_MA& q) {
    std::vector<const MA*> out;
    const list_MA* last = nullptr;
    for (const list_MA* e = q.head; e != nullptr; e = e->next) {
        EXPECT_EQ(e->prev, last);
        out.push_back(e->ma);
        last = e;
    }
    EXPECT_EQ(q.tail, last);
    return out;
}

// Relies on queue_pop_MA() returning null once the queue is empty. The MAs stay, as they belong to
// the caller.
void free_queue(queue_MA& q) {
    while (list_MA* e = queue_pop_MA(q)) free_list_MA(e);
}

// Height of a subtree, checking on the way the key order, the balance factors and the
// AVL bound; `keys` receives the in-order key sequence.
std::int64_t check_subtree(const avl_node* n, std::vector<std::int64_t>& keys) {
    if (n == nullptr) return 0;
    const std::int64_t h0 = check_subtree(n->link[0], keys);
    keys.push_back(n->dist);
    const std::int64_t h1 = check_subtree(n->link[1], keys);
    // The balance factor is right height minus left height: with just a right leaf, h0 = 0 and h1
    // = 1, so bal must be 1.
    EXPECT_EQ(n->bal, h1 - h0) << "key " << n->dist;
    EXPECT_LE(h1 - h0, 1);
    EXPECT_GE(h1 - h0, -1);
    return 1 + (h0 > h1 ? h0 : h1);
}

class Trees : public ::testing::Test {
protected:
    // The warning tests compare stderr character by character, so this global must start out the
    // same in each of them.
    void SetUp() override { newline_pending = false; }
};

TEST_F(Trees, AvlAgainstSortedReference) {
    // Each MA stands for its end diagonal; a key may hold several MAs in its node.
    std::mt19937_64 rng(20240611);
    // A deque, because the tree keeps pointers to the MAs and push_back on a deque does not move
    // its elements.
    std::deque<MA> store;
    std::map<std::int64_t, std::vector<MA*>> ref;
    avl_tree t;
    list_MA twin;   // new_data only reads the twin's MA
    for (int step = 0; step < 4000; ++step) {
        const bool insert = ref.empty() || rng() % 100 < 55;
        if (insert) {
            const std::int64_t key = static_cast<std::int64_t>(rng() % 301) - 150;
            store.push_back(make_ma(1000, 1000 + key));
            MA* a = &store.back();
            twin.ma = a;
            // Looked up before the probe: once avl_probe() has added the node, the search would
            // find that node itself and not its neighbour.
            avl_node* near = avl_find_nearest(t, key);
            avl_node* n = avl_probe(t, key);
            ASSERT_EQ(n->dist, key);
            // Elements present mean that the key already had a node. Otherwise the probe has just
            // made it, and new_data() has to store the MA and join the node to the neighbour
            // chain.
            if (n->elems.head != nullptr)
                queue_push_and_sort_MA(n->elems, a, &twin);
            else
                new_data(n, near, &twin);
            ref[key].push_back(a);
        } else {
            auto it = ref.begin();
            std::advance(it, static_cast<std::int64_t>(rng() % ref.size()));
            std::vector<MA*>& v = it->second;
            const std::size_t pick = rng() % v.size();
            list_MA* e = tree_q_delete(t, v[pick]);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->ma, v[pick]);
            EXPECT_EQ(e->next, nullptr);
            EXPECT_EQ(e->prev, nullptr);
            free_list_MA(e);
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(pick));
            // Dropping the key with its last MA mirrors the tree, which must remove a node once
            // its queue is empty.
            if (v.empty()) ref.erase(it);
        }

        std::vector<std::int64_t> keys, want;
        check_subtree(t.root, keys);
        for (const auto& [k, v] : ref) want.push_back(k);
        ASSERT_EQ(keys, want) << "step " << step;

        // The neighbour chain, from the smallest key on, lists every node in order.
        const avl_node* low = t.root;
        while (low != nullptr && low->link[0] != nullptr) low = low->link[0];
        std::vector<std::int64_t> chain;
        const avl_node* before = nullptr;
        for (const avl_node* n = low; n != nullptr; n = n->next) {
            EXPECT_EQ(n->prev, before);
            chain.push_back(n->dist);
            const std::vector<MA*>& members = ref[n->dist];
            std::int64_t count = 0;
            for (const list_MA* e = n->elems.head; e != nullptr; e = e->next) ++count;
            EXPECT_EQ(count, static_cast<std::int64_t>(members.size()));
            before = n;
        }
        ASSERT_EQ(chain, want) << "step " << step;

        const std::int64_t probe = static_cast<std::int64_t>(rng() % 341) - 170;
        const avl_node* near = avl_find_nearest(t, probe);
        if (ref.empty()) {
            EXPECT_EQ(near, nullptr);
        } else {
            // Nearest is one-sided: an exact key, else the largest smaller one, else the smallest
            // in the tree. The smaller neighbour is the entry just before up.
            auto up = ref.lower_bound(probe);
            std::int64_t expect;
            if (up != ref.end() && up->first == probe)
                expect = probe;
            else if (up != ref.begin())
                expect = std::prev(up)->first;
            else
                expect = up->first;
            ASSERT_NE(near, nullptr);
            EXPECT_EQ(near->dist, expect) << "probe " << probe;
        }
    }
    while (!ref.empty()) {
        free_list_MA(tree_q_delete(t, ref.begin()->second.back()));
        ref.begin()->second.pop_back();
        if (ref.begin()->second.empty()) ref.erase(ref.begin());
    }
    EXPECT_EQ(t.root, nullptr);
}

TEST_F(Trees, FindNearest) {
    std::deque<MA> store;
    avl_tree t;
    list_MA twin;
    EXPECT_EQ(avl_find_nearest(t, 0), nullptr);
    for (std::int64_t key : {10, -5, 3}) {
        store.push_back(make_ma(100, 100 + key));
        twin.ma = &store.back();
        avl_node* near = avl_find_nearest(t, key);
        new_data(avl_probe(t, key), near, &twin);
    }
    struct nearest_case { std::int64_t key, found; };
    // With keys -5, 3 and 10, a search for 9 gives 3 although 10 is closer. A larger key is found
    // just when no smaller one exists, as for -9.
    constexpr nearest_case cases[] = {{3, 3}, {4, 3}, {-9, -5}, {11, 10}, {-5, -5}, {9, 3}, {0, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const avl_node* n = avl_find_nearest(t, c.key);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->dist, c.found);
    }
    for (MA& a : store) free_list_MA(tree_q_delete(t, &a));
    EXPECT_EQ(t.root, nullptr);
}

TEST_F(Trees, LastElementTakesItsNodeOutOfTreeAndChain) {
    std::deque<MA> store;
    avl_tree t;
    list_MA twin;
    for (std::int64_t key : {1, 2, 2, 3}) {
        // Right ends 100 to 103 keep the MAs apart, above all the two with key 2, store[1] and
        // store[2], which share a node.
        const std::int64_t right = 100 + static_cast<std::int64_t>(store.size());
        store.push_back(make_ma(right, right + key));
        twin.ma = &store.back();
        avl_node* near = avl_find_nearest(t, key);
        avl_node* n = avl_probe(t, key);
        if (n->elems.head != nullptr)
            queue_push_and_sort_MA(n->elems, &store.back(), &twin);
        else
            new_data(n, near, &twin);
    }
    // The pointers are kept across the removals below, so taking node 2 out must relink its
    // neighbours and leave their nodes in place.
    avl_node* one = avl_find_nearest(t, 1);
    avl_node* three = avl_find_nearest(t, 3);
    free_list_MA(tree_q_delete(t, &store[1]));
    EXPECT_EQ(avl_find_nearest(t, 2)->dist, 2);         // one MA left in node 2
    free_list_MA(tree_q_delete(t, &store[2]));
    EXPECT_EQ(avl_find_nearest(t, 2)->dist, 1);         // node 2 is gone
    EXPECT_EQ(one->next, three);
    EXPECT_EQ(three->prev, one);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tree_q_delete(t, &store[2]), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
    free_list_MA(tree_q_delete(t, &store[0]));
    free_list_MA(tree_q_delete(t, &store[3]));
    EXPECT_EQ(t.root, nullptr);
}

TEST_F(Trees, QueueInsertOrdersByRightThenLeftEndLaterFirstOnTies) {
    // On right end 50, left end 5 goes before the two 10s, and of the equal pairs the later
    // arrival leads: v[6] before v[1], v[3] before v[0].
    std::vector<MA> v = {make_ma(50, 10), make_ma(20, 30), make_ma(50, 5), make_ma(50, 10),
                         make_ma(10, 99), make_ma(60, 0),  make_ma(20, 30)};
    queue_MA q;
    for (MA& a : v) ASSERT_NE(queue_insert_and_sort_MA(q, &a), nullptr);
    const std::vector<const MA*> want = {&v[4], &v[6], &v[1], &v[2], &v[3], &v[0], &v[5]};
    EXPECT_EQ(queue_order(q), want);
    free_queue(q);

    ::testing::internal::CaptureStderr();
    list_MA lone;
    lone.ma = &v[0];
    // A head without a tail breaks the queue's invariant, so the insert must refuse. The element
    // is on the stack and must not reach free_list_MA().
    queue_MA broken{&lone, nullptr};
    EXPECT_EQ(queue_insert_and_sort_MA(broken, &v[1]), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "* Warning : \"queue_insert_and_sort_MA() : badly formed queue\" \n");
}

TEST_F(Trees, NodeListKeepsEqualRightEndsInArrivalOrder) {
    std::vector<MA> v = {make_ma(40, 0), make_ma(20, 0), make_ma(40, 0), make_ma(10, 0), make_ma(30, 0)};
    queue_MA elems;
    list_MA twin;
    for (MA& a : v) {
        list_MA* e = queue_push_and_sort_MA(elems, &a, &twin);
        EXPECT_EQ(e->twin, &twin);
        EXPECT_EQ(e->customer, nullptr);
    }
    // Ties go the other way than in queue_insert_and_sort_MA(): of the two with right end 40, v[0]
    // came first and stays first.
    const std::vector<const MA*> want = {&v[3], &v[1], &v[4], &v[0], &v[2]};
    EXPECT_EQ(queue_order(elems), want);
    free_queue(elems);
}

TEST_F(Trees, ExtractWithAndWithoutHint) {
    std::vector<MA> v;
    for (std::int64_t i = 0; i < 6; ++i) v.push_back(make_ma(10 * i, 0));
    queue_MA q;
    std::vector<list_MA*> e;
    for (MA& a : v) e.push_back(queue_insert_and_sort_MA(q, &a));

    struct hint_case { std::int64_t hint, target, hint_after; };   // -1: no element
    constexpr hint_case cases[] = {
        {2, 4, 3},    // found forward; the hint moves to the removed element's prev
        {3, 0, 1},    // found backward; the head's next becomes the hint
        {1, 1, 2},    // the hint itself
    };
    // The cases share one queue, so their order matters. The third sees 1 as the head because the
    // second removed 0; with no prev left, the hint moves on to 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        list_MA* hint = e[c.hint];
        list_MA* got = queue_extract_MA(q, &v[c.target], &hint);
        ASSERT_EQ(got, e[c.target]);
        EXPECT_EQ(got->next, nullptr);
        EXPECT_EQ(got->prev, nullptr);
        EXPECT_EQ(hint, e[c.hint_after]);
        free_list_MA(got);
    }
    const std::vector<const MA*> left = {&v[2], &v[3], &v[5]};
    EXPECT_EQ(queue_order(q), left);

    list_MA* got = queue_extract_MA(q, &v[5], nullptr);     // the tail, without a hint
    EXPECT_EQ(got, e[5]);
    free_list_MA(got);
    EXPECT_EQ(q.tail, e[3]);

    ::testing::internal::CaptureStderr();
    // v[0] left the queue in the loop above, so both searches fail, and a failed one must leave
    // the hint where it was.
    list_MA* hint = e[2];
    EXPECT_EQ(queue_extract_MA(q, &v[0], &hint), nullptr);
    EXPECT_EQ(queue_extract_MA(q, &v[0], nullptr), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "* Warning : \"queue_extract_MA() : missing MA from hint in the queue, or invalid queue\" \n"
              "* Warning : \"queue_extract_MA() : missing MA in the queue or invalid queue\" \n");
    EXPECT_EQ(hint, e[2]);

    got = queue_extract_MA(q, &v[2], &hint);
    free_list_MA(got);
    EXPECT_EQ(hint, e[3]);                                    // no prev left: its next
    got = queue_extract_MA(q, &v[3], &hint);
    free_list_MA(got);
    EXPECT_EQ(hint, nullptr);                                 // the queue is empty
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);

    ::testing::internal::CaptureStderr();
    // Extracting from an empty queue warns, popping from it is silent, so one message is expected.
    EXPECT_EQ(queue_extract_MA(q, &v[0], nullptr), nullptr);
    EXPECT_EQ(queue_pop_MA(q), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "* Warning : \"queue_extract_MA() : empty queue, missing MA in the queue\" \n");
}

// Elements with both tables, as tree elements have during a pass.
struct partner {
    // e points at the tables of its own object, so a partner must not be copied or moved: the
    // pointers would still lead to the source's tables.
    list_MA e;
    table_MA customer, producer;
    partner() {
        e.customer = &customer;
        e.producer = &producer;
    }
};

std::vector<std::int64_t> scores(const table_MA& t) {
    std::vector<std::int64_t> out(t.score, t.score + t.count);
    // Slots past count must be zero and null, so an eviction or a delete has to clear what it
    // frees.
    for (std::int64_t i = t.count; i < table_MA_size; ++i) {
        EXPECT_EQ(t.score[i], 0);
        EXPECT_EQ(t.elem[i], nullptr);
    }
    return out;
}

// Links `later` as a customer of `earlier` the way grouping does: both sides or neither.
void link(partner& earlier, partner& later, std::int64_t v) {
    // The insert returns false when the table is full and v is too low. The producer side is then
    // left out, so no link exists in one direction only.
    if (table_MA_insert(&earlier.customer, &later.e, v, &earlier.e)) {
        EXPECT_TRUE(table_MA_insert(&later.producer, &earlier.e, v, &later.e));
    }
}

TEST_F(Trees, FullTableEvictsLowestAndItsCounterpart) {
    partner owner;
    partner p[6];
    const std::int64_t s[4] = {80, 60, 90, 70};
    for (int i = 0; i < 4; ++i) link(owner, p[i], s[i]);
    EXPECT_EQ(scores(owner.customer), (std::vector<std::int64_t>{90, 80, 70, 60}));

    // 60 equals the lowest entry; a newcomer must beat it to get in, so the table stays as it was.
    EXPECT_FALSE(table_MA_insert(&owner.customer, &p[4].e, 60, &owner.e));
    EXPECT_EQ(scores(owner.customer), (std::vector<std::int64_t>{90, 80, 70, 60}));

    link(owner, p[4], 75);
    EXPECT_EQ(scores(owner.customer), (std::vector<std::int64_t>{90, 80, 75, 70}));
    const list_MA* order[4] = {&p[2].e, &p[0].e, &p[4].e, &p[3].e};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(owner.customer.elem[i], order[i]);
    EXPECT_EQ(p[1].producer.count, 0);       // the evicted 60 lost its producer link
    EXPECT_EQ(p[4].producer.elem[0], &owner.e);

    // The same rule on a producer table: the evicted loses its customer link.
    partner later;
    // Fills later.producer with 10 to 40 from p[0] to p[3]; the 25 then takes the place of the 10,
    // and p[0] has to forget later.
    for (int i = 0; i < 4; ++i) link(p[i], later, 10 * (i + 1));
    link(p[5], later, 25);
    EXPECT_EQ(scores(later.producer), (std::vector<std::int64_t>{40, 30, 25, 20}));
    EXPECT_EQ(p[0].customer.count, 0);       // the evicted 10 lost its customer link
    EXPECT_EQ(p[5].customer.elem[0], &later.e);
    EXPECT_EQ(p[1].customer.elem[0], &later.e);
}

TEST_F(Trees, EqualScoresKeepInsertionOrderAndDeleteShifts) {
    partner owner, a, b, c;
    EXPECT_TRUE(table_MA_insert(&owner.customer, &a.e, 50, &owner.e));
    EXPECT_TRUE(table_MA_insert(&owner.customer, &b.e, 50, &owner.e));
    EXPECT_TRUE(table_MA_insert(&owner.customer, &c.e, 70, &owner.e));
    EXPECT_EQ(owner.customer.elem[0], &c.e);
    EXPECT_EQ(owner.customer.elem[1], &a.e);
    EXPECT_EQ(owner.customer.elem[2], &b.e);

    EXPECT_TRUE(table_MA_delete(&owner.customer, &c.e));
    EXPECT_EQ(scores(owner.customer), (std::vector<std::int64_t>{50, 50}));
    EXPECT_EQ(owner.customer.elem[0], &a.e);
    EXPECT_EQ(owner.customer.elem[1], &b.e);

    ::testing::internal::CaptureStderr();
    // c is already out, so the second delete must report failure and leave count at 2.
    EXPECT_FALSE(table_MA_delete(&owner.customer, &c.e));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "* Warning : \"table_MA_delete() element not found\" \n");
    EXPECT_EQ(owner.customer.count, 2);
}

}  // namespace
}  // namespace zelk
