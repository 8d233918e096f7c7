/*
 * Keeps list elements for MAs in an AVL tree keyed by end diagonal, each node holding a queue
 * sorted by right end, and the nodes themselves chained through prev and next in key order. A
 * Fenwick tree over a fixed set of diagonals counts elements beside it, and small score-ordered
 * tables pair elements as producers and customers. A node made by avl_probe is completed by
 * new_data, which fills its queue and chains it to a neighbour. Deletion takes two steps sharing
 * the path stored in the tree: avl_find_path records it, avl_delete_found consumes it. Extracted
 * elements are unlinked, not freed, and pass to the caller.
 */
#include "post/trees.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/diag.h"
#include "base/memory.h"

namespace zelk {

namespace {

// The link that path entry k went through; entry 0 is the root pointer.
avl_node*& path_link(avl_tree& t, std::int64_t k) {
    // Returned by reference, so assigning to it rehangs a subtree under its parent or at the root
    // without separate cases.
    return k == 0 ? t.root : t.path_node[k]->link[t.path_dir[k]];
}

void push_path(avl_tree& t, std::int64_t& k, avl_node* n, std::uint8_t dir) {
    if (k >= avl_max_path) fatal("maximal avltree heigh exceeded, (try with -w 0 parameter)");
    t.path_node[k] = n;
    t.path_dir[k] = dir;
    ++k;
}

// (right_end, left_end) of x strictly before that of a.
bool ends_before(const MA& x, const MA& a) {
    return x.right_end < a.right_end || (x.right_end == a.right_end && x.left_end < a.left_end);
}

// `at` must be an element of q. Its next link is changed last because the lines before still need
// the old successor.
void insert_after(queue_MA& q, list_MA* at, list_MA* e) {
    e->prev = at;
    e->next = at->next;
    if (at->next != nullptr)
        at->next->prev = e;
    else
        q.tail = e;
    at->next = e;
}

void insert_before(queue_MA& q, list_MA* at, list_MA* e) {
    e->next = at;
    e->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = e;
    else
        q.head = e;
    at->prev = e;
}

void insert_head(queue_MA& q, list_MA* e) {
    if (q.head != nullptr)
        insert_before(q, q.head, e);
    else
        q.head = q.tail = e;
}

// Leaves e allocated with both links null, so it can be queued again or freed.
void unlink(queue_MA& q, list_MA* e) {
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        q.head = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        q.tail = e->prev;
    e->next = e->prev = nullptr;
}

// Null for an MA without tuples. The recorded tail saves the walk; the relaxed loads order nothing
// between threads, so the tuples must already be visible to this one.
const tuple* last_tuple_of(const MA& a) {
    const tuple* t = a.tuples;
    if (t == nullptr) return nullptr;
    if (a.tuples_tail != nullptr) return a.tuples_tail;
    for (const tuple* n = t->next.load(std::memory_order_relaxed); n != nullptr;
         n = t->next.load(std::memory_order_relaxed))
        t = n;
    return t;
}

// Fenwick index (1-based) of `key`, or 0 when it is not one of the keys.
std::int64_t count_slot(const diagonal_counts& c, std::int64_t key) {
    // With keys -4, 2, 7, key 2 gives slot 2 and key 3 gives 0. Slot 0 is free to mean "absent"
    // because Fenwick slots start at 1.
    const std::int64_t* begin = c.keys.get();
    const std::int64_t* end = begin + c.nb_keys;
    const std::int64_t* at = std::lower_bound(begin, end, key);
    return at != end && *at == key ? at - begin + 1 : 0;
}

// Elements on the keys below `key`.
std::int64_t count_below(const diagonal_counts& c, std::int64_t key) {
    // The number of smaller keys is also the last slot to sum. Each step drops the lowest set bit:
    // for i = 6 it adds sums[6] (slots 5 and 6), then sums[4] (slots 1 to 4).
    std::int64_t i = std::lower_bound(c.keys.get(), c.keys.get() + c.nb_keys, key) - c.keys.get();
    std::int64_t sum = 0;
    for (; i > 0; i -= i & -i) sum += c.sums[i];
    return sum;
}

// Double rotation at y, heavy on side d (sign s), whose child there leans the other way:
// the grandchild becomes the subtree's root, returned with every balance set.
avl_node* rotate_double(avl_node* y, int d, std::int8_t s) {
    avl_node* x = y->link[d];
    avl_node* w = x->link[1 - d];
    x->link[1 - d] = w->link[d];
    w->link[d] = x;
    y->link[d] = w->link[1 - d];
    w->link[1 - d] = y;
    // w's subtree on side d went to x and the other one to y. If w leaned to side d, x received
    // the taller one and is level, while y received the shorter one and now leans away from d.
    if (w->bal == s) {
        x->bal = 0;
        y->bal = static_cast<std::int8_t>(-s);
    } else if (w->bal == 0) {
        x->bal = y->bal = 0;
    } else {
        x->bal = s;
        y->bal = 0;
    }
    w->bal = 0;
    return w;
}

}  // namespace

// Growing replaces both arrays without copying, so earlier keys and sums are lost and the keys
// have to be written afterwards. Capacity at least doubles: from 100, a request for 101 gives 200.
void diagonal_counts_reserve(diagonal_counts& c, std::int64_t n) {
    if (n <= c.cap) return;
    const std::int64_t cap = std::max<std::int64_t>(n, 2 * c.cap);
    // One extra entry because the sums use slots 1 to cap.
    const std::size_t bytes = static_cast<std::size_t>(cap + 1) * sizeof(std::int64_t);
    c.keys.reset(static_cast<std::int64_t*>(checked_malloc(bytes, "counts", "diagonal_counts_reserve()")));
    c.sums.reset(static_cast<std::int64_t*>(checked_malloc(bytes, "counts", "diagonal_counts_reserve()")));
    c.cap = cap;
}

// Expects n keys already written to c.keys, in any order and with duplicates, and n within the
// reserved capacity. Keys 5, 3, 5 become 3, 5 with nb_keys 2. All counts restart at zero.
void diagonal_counts_reset(diagonal_counts& c, std::int64_t n) {
    std::int64_t* keys = c.keys.get();
    if (!std::is_sorted(keys, keys + n)) std::sort(keys, keys + n);
    c.nb_keys = std::unique(keys, keys + n) - keys;
    std::fill_n(c.sums.get(), c.nb_keys + 1, 0);
    c.on = true;
}

void diagonal_counts_add(diagonal_counts& c, std::int64_t key, std::int64_t change) {
    if (!c.on) return;
    std::int64_t i = count_slot(c, key);
    if (i == 0) {
        // A key outside the fixed set cannot be counted, so counting stops until the next reset.
        // diagonal_counts_between does not look at `on`; its callers have to.
        c.on = false;
        return;
    }
    // Visits each slot whose range covers i: with 8 keys, a change at slot 3 goes to slots 3, 4
    // and 8.
    for (; i <= c.nb_keys; i += i & -i) c.sums[i] += change;
}

// Both ends are included, and neither needs to be one of the keys.
std::int64_t diagonal_counts_between(const diagonal_counts& c, std::int64_t lo, std::int64_t hi) {
    if (lo > hi) return 0;
    // hi + 1 cannot wrap: hi is at most a diagonal plus a reach kept far from the int64 range.
    return count_below(c, hi + 1) - count_below(c, lo);
}

// Built in malloc storage, hence the explicit destructor call and free in avl_delete_found rather
// than delete.
avl_node* new_avl_node() {
    return new (checked_malloc(sizeof(avl_node), "n", "\"new_avl_node\"()")) avl_node{};
}

// Insertion keeps in path_dir the directions taken below y, the last node met with a
// non-zero balance: only that stretch changes balance, and y is where a rotation may happen.
avl_node* avl_probe(avl_tree& t, std::int64_t key) {
    // ylink is the link that leads to y, kept so that a rotated subtree can be hung back in y's
    // place.
    avl_node** ylink = &t.root;
    avl_node* y = t.root;
    avl_node** plink = &t.root;
    std::int64_t k = 0;
    for (avl_node* p = t.root; p != nullptr; p = *plink) {
        // An existing node is returned with the tree unchanged; the return value does not tell
        // this case from a new node.
        if (key == p->dist) return p;
        if (p->bal != 0) {
            ylink = plink;
            y = p;
            // Directions above y are dropped, since the balances there will not change. The length
            // check below therefore limits the stretch from y down, not the whole depth.
            k = 0;
        }
        if (k >= avl_max_path - 1) fatal("maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n");
        const std::uint8_t dir = key > p->dist ? 1 : 0;
        t.path_dir[k++] = dir;
        plink = &p->link[dir];
    }
    avl_node* n = new_avl_node();
    n->dist = key;      // new_data sets it again from the MA; the tree needs it from now on
    *plink = n;
    // y is null only when the tree was empty, and the new node is then the root.
    if (y == nullptr) return n;

    k = 0;
    // path_dir[k] is read in the body before the step advances k, so balance and descent use the
    // same direction. The new node itself stays at 0.
    for (avl_node* p = y; p != n; p = p->link[t.path_dir[k++]]) p->bal += t.path_dir[k] != 0 ? 1 : -1;

    // Without a 2 here, y either became level, keeping its height, or was a level root that grew.
    // A rotation restores the height from before the insertion, so no ancestor needs an update.
    if (y->bal != -2 && y->bal != 2) return n;
    const int d = y->bal == 2 ? 1 : 0;         // the heavy side
    const std::int8_t s = d == 1 ? 1 : -1;     // its sign
    avl_node* x = y->link[d];
    avl_node* w;
    // x leans the same way as y. Inserting 1, 2, 3 gives y = 1 with balance 2 and x = 2 with
    // balance 1; 2 becomes the root over 1 and 3.
    if (x->bal == s) {                         // single rotation
        w = x;
        y->link[d] = x->link[1 - d];
        x->link[1 - d] = y;
        x->bal = y->bal = 0;
    } else {
        // x leans the other way, as after inserting 1, 3, 2: the grandchild 2 becomes the root.
        w = rotate_double(y, d, s);
    }
    *ylink = w;
    return n;
}

// Not the numerically closest key: without an exact match it is the greatest smaller key, or the
// smallest key if none is smaller. With keys 10 and 20, both 19 and 5 give 10. Either result is
// adjacent to `key` in order, as new_data needs of its neighbour. Null for an empty tree.
avl_node* avl_find_nearest(const avl_tree& t, std::int64_t key) {
    avl_node* below = nullptr;
    avl_node* above = nullptr;
    for (avl_node* p = t.root; p != nullptr;) {
        if (key == p->dist) return p;
        if (key > p->dist) {
            below = p;
            p = p->link[1];
        } else {
            above = p;
            p = p->link[0];
        }
    }
    return below != nullptr ? below : above;
}

// The path holds the nodes above the match, not the match, so entry path_len - 1 is the link
// leading to it. It is valid only until the tree changes or avl_probe reuses path_dir.
avl_node* avl_find_path(avl_tree& t, std::int64_t key) {
    t.path_node[0] = nullptr;
    t.path_dir[0] = 0;
    std::int64_t k = 1;
    avl_node* p = t.root;
    while (p != nullptr && key != p->dist) {
        const std::uint8_t dir = key > p->dist ? 1 : 0;
        push_path(t, k, p, dir);
        p = p->link[dir];
    }
    t.path_len = k;
    t.found = p;
    return p;
}

// Needs avl_find_path just before, with no change to the tree between. The node is freed here, so
// it must already be out of the prev/next chain, as tree_q_delete arranges.
void avl_delete_found(avl_tree& t) {
    avl_node* p = t.found;
    if (p == nullptr) return;
    std::int64_t k = t.path_len;
    // With no right child, the left child, possibly null, moves up, and the last path entry
    // already names the side that shrank.
    if (p->link[1] == nullptr) {
        path_link(t, k - 1) = p->link[0];
    } else {
        avl_node* r = p->link[1];
        // r has no left child, so it can adopt p's left subtree directly. It takes p's balance,
        // and is pushed with direction 1 because its right side is now one level lower than p's
        // was.
        if (r->link[0] == nullptr) {
            r->link[0] = p->link[0];
            r->bal = p->bal;
            path_link(t, k - 1) = r;
            push_path(t, k, r, 1);
        } else {
            // The in-order successor s takes p's place; the path through p now runs through s.
            const std::int64_t j = k;
            // Reserves entry j for the successor, which is not known yet; it is filled in once s
            // is found.
            push_path(t, k, nullptr, 1);
            avl_node* s;
            for (;;) {
                push_path(t, k, r, 0);
                s = r->link[0];
                if (s->link[0] == nullptr) break;
                r = s;
            }
            s->link[0] = p->link[0];
            // s's right subtree must be handed to r before the next line overwrites that link.
            r->link[0] = s->link[1];
            s->link[1] = p->link[1];
            s->bal = p->bal;
            path_link(t, j - 1) = s;
            t.path_node[j] = s;
            t.path_dir[j] = 1;
        }
    }
    p->~avl_node();
    std::free(p);
    t.found = nullptr;

    // Walk up: each step the subtree on path_dir[k] lost one level of height.
    while (--k > 0) {
        // Entry 0 stands for the root pointer and has no node, so the walk ends before it.
        avl_node* y = t.path_node[k];
        const int d = t.path_dir[k];
        const std::int8_t s = d == 0 ? 1 : -1;     // sign of the side that is now taller
        y->bal = static_cast<std::int8_t>(y->bal + s);
        if (y->bal == s) break;                     // was level: height unchanged
        if (y->bal == 0) continue;                  // was taller on the shrunk side: height fell
        const int h = 1 - d;                        // |bal| == 2: rotate toward the shrunk side
        avl_node* x = y->link[h];
        // x leans toward the shrunk side, so a single rotation would not level the subtree. After
        // the double one the subtree is a level shorter and the walk goes on.
        if (x->bal == -s) {
            path_link(t, k - 1) = rotate_double(y, h, s);
        } else {
            y->link[h] = x->link[d];
            x->link[d] = y;
            path_link(t, k - 1) = x;
            // A level x cannot occur at this point in an insertion. Here both of its subtrees are
            // tall, so after the rotation y still leans to side h and x leans to side d.
            if (x->bal == 0) {
                x->bal = static_cast<std::int8_t>(-s);
                y->bal = s;
                break;                              // height unchanged after this rotation
            }
            x->bal = y->bal = 0;
        }
    }
}

// For a node fresh from avl_probe, since its queue is overwritten. The neighbour must be adjacent
// in diagonal order, so it has to be looked up before the node enters the tree; a later search
// would return the node itself. Null means there is no other node.
list_MA* new_data(avl_node* node, avl_node* neighbour, list_MA* queue_elem) {
    list_MA* e = new (checked_malloc(sizeof(list_MA), "first", "\"new_data()\"()")) list_MA{};
    e->ma = queue_elem->ma;
    e->twin = queue_elem;
    e->last = last_tuple_of(*e->ma);
    // Has to equal the key given to avl_probe, or the tree's order no longer holds.
    node->dist = end_diagonal(*e->ma);
    node->elems.head = node->elems.tail = e;
    if (neighbour == nullptr) {
        node->prev = node->next = nullptr;
    } else if (node->dist < neighbour->dist) {
        node->next = neighbour;
        node->prev = neighbour->prev;
        if (node->prev != nullptr) node->prev->next = node;
        neighbour->prev = node;
    } else {
        node->prev = neighbour;
        node->next = neighbour->next;
        if (node->next != nullptr) node->next->prev = node;
        neighbour->next = node;
    }
    return e;
}

// Finds the node by the MA's end diagonal, which must be the same as when it was inserted. Returns
// the unlinked element, now the caller's to free, or null after a warning.
list_MA* tree_q_delete(avl_tree& t, const MA* a) {
    avl_node* n = avl_find_path(t, end_diagonal(*a));
    if (n == nullptr) {
        warning("tree_q_delete() searched element not found : data empty");
        return nullptr;
    }
    list_MA* e = queue_extract_MA(n->elems, a, nullptr);
    if (e != nullptr) diagonal_counts_add(t.counts, n->dist, -1);
    // An emptied node leaves the chain first, because avl_delete_found frees it using the path
    // recorded above.
    if (n->elems.head == nullptr) {
        if (n->prev != nullptr) n->prev->next = n->next;
        if (n->next != nullptr) n->next->prev = n->prev;
        avl_delete_found(t);
    }
    return e;
}

// Orders by right_end, then left_end, and puts a new MA ahead of equal ones. With (10,2), (10,5),
// (12,1) queued, another (10,5) lands second.
list_MA* queue_insert_and_sort_MA(queue_MA& q, MA* a) {
    // Exactly one null end means the queue is inconsistent; it is refused before anything is
    // allocated.
    if ((q.head == nullptr) != (q.tail == nullptr)) {
        warning("queue_insert_and_sort_MA() : badly formed queue");
        return nullptr;
    }
    list_MA* e = new (checked_malloc(sizeof(list_MA), "new_list_MA", "\"queue_insert_and_sort_MA\"()"))
        list_MA{};
    e->ma = a;
    if (q.head == nullptr) {
        q.head = q.tail = e;
        return e;
    }
    // Both walks find the same place in a sorted queue; MAs mostly arrive near the tail.
    for (list_MA *back = q.tail, *fwd = q.head; back != nullptr || fwd != nullptr;) {
        if (back != nullptr) {
            if (ends_before(*back->ma, *a)) {
                insert_after(q, back, e);
                return e;
            }
            back = back->prev;
        }
        if (fwd != nullptr) {
            if (!ends_before(*fwd->ma, *a)) {
                insert_before(q, fwd, e);
                return e;
            }
            fwd = fwd->next;
        }
    }
    // Reached only with broken links: in a sound queue either some element ends before the MA and
    // stops the backward walk, or the head stops the forward one.
    free_list_MA(e);
    warning("queue_insert_and_sort_MA() : badly formed queue");
    return nullptr;
}

// Unlike queue_insert_and_sort_MA, compares right_end alone and puts ties last: among right ends
// 5, 8, 8, 11 a new 8 goes after the second 8. An MA that ends before all others becomes the head.
list_MA* queue_push_and_sort_MA(queue_MA& elems, MA* a, list_MA* queue_elem) {
    list_MA* e = new (checked_malloc(sizeof(list_MA), "new_list_MA", "\"queue_push_and_sort_MA\"()"))
        list_MA{};
    e->ma = a;
    e->twin = queue_elem;
    e->last = last_tuple_of(*a);
    list_MA* p = elems.tail;
    while (p != nullptr && p->ma->right_end > a->right_end) p = p->prev;
    if (p != nullptr)
        insert_after(elems, p, e);
    else
        insert_head(elems, e);
    return e;
}

// Matches by MA pointer. A non-null *hint must be an element still in q; the search spreads out
// from it both ways, and on success *hint moves to the previous element, else the next, or null if
// the queue empties. On failure *hint is unchanged.
list_MA* queue_extract_MA(queue_MA& q, const MA* a, list_MA** hint) {
    list_MA* hit = nullptr;
    if (hint != nullptr && *hint != nullptr) {
        for (list_MA *fwd = *hint, *back = (*hint)->prev; fwd != nullptr || back != nullptr;) {
            if (fwd != nullptr) {
                if (fwd->ma == a) {
                    hit = fwd;
                    break;
                }
                fwd = fwd->next;
            }
            if (back != nullptr) {
                if (back->ma == a) {
                    hit = back;
                    break;
                }
                back = back->prev;
            }
        }
        if (hit == nullptr) {
            warning("queue_extract_MA() : missing MA from hint in the queue, or invalid queue");
            return nullptr;
        }
        *hint = hit->prev != nullptr ? hit->prev : hit->next;
    } else {
        if (q.head == nullptr) {
            warning("queue_extract_MA() : empty queue, missing MA in the queue");
            return nullptr;
        }
        // The two walks stop where they meet: each element is looked at once.
        for (list_MA *fwd = q.head, *back = q.tail; fwd != nullptr && back != nullptr;) {
            if (fwd->ma == a) {
                hit = fwd;
                break;
            }
            if (back->ma == a) {
                hit = back;
                break;
            }
            // Equal pointers end an odd length, neighbours an even one: with four elements the
            // pairs 1, 4 and 2, 3 are tested, then the walk stops.
            if (fwd == back || fwd->next == back) break;
            fwd = fwd->next;
            back = back->prev;
        }
        if (hit == nullptr) {
            warning("queue_extract_MA() : missing MA in the queue or invalid queue");
            return nullptr;
        }
    }
    // Comes after the hint is updated, because unlinking clears the links the hint is taken from.
    unlink(q, hit);
    return hit;
}

list_MA* queue_pop_MA(queue_MA& q) {
    list_MA* e = q.head;
    if (e != nullptr) unlink(q, e);
    return e;
}

// Neighbours are not updated, so e must be unlinked first. Null is accepted.
void free_list_MA(list_MA* e) {
    if (e == nullptr) return;
    e->~list_MA();
    std::free(e);
}

table_MA* table_MA_new(const char* object, const char* function) {
    return new (checked_malloc(sizeof(table_MA), object, function)) table_MA{};
}

void free_table_MA(table_MA* t) {
    if (t == nullptr) return;
    t->~table_MA();
    std::free(t);
}

// Keeps scores in descending order, with a new entry after equal ones: 90, 70, 70, 40 plus 70 puts
// it fourth and 40 fifth. `owner` is the element whose producer or customer table t is. False
// means the table was left unchanged.
bool table_MA_insert(table_MA* t, list_MA* elem, std::int64_t score, list_MA* owner) {
    std::int64_t i = t->count;
    if (i < table_MA_size) {
        ++t->count;
    } else {
        i = table_MA_size - 1;
        // A full table takes only a score strictly above its lowest.
        if (t->score[i] >= score) return false;
        list_MA* evicted = t->elem[i];
        // The link is held on both sides, so the evicted element's opposite table must drop the
        // owner too. The last slot of t is then overwritten by the shift or the new entry, and
        // count stays at the maximum.
        if (t == owner->producer)
            table_MA_delete(evicted->customer, owner);
        else if (t == owner->customer)
            table_MA_delete(evicted->producer, owner);
    }
    for (; i > 0 && t->score[i - 1] < score; --i) {
        t->score[i] = t->score[i - 1];
        t->elem[i] = t->elem[i - 1];
    }
    t->score[i] = score;
    t->elem[i] = elem;
    return true;
}

// Closes the gap so the scores stay in order, and clears the vacated last slot. A null table
// counts as empty and ends in the warning.
bool table_MA_delete(table_MA* t, const list_MA* elem) {
    const std::int64_t n = t != nullptr ? t->count : 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (t->elem[i] != elem) continue;
        for (std::int64_t j = i + 1; j < n; ++j) {
            t->score[j - 1] = t->score[j];
            t->elem[j - 1] = t->elem[j];
        }
        t->count = n - 1;
        t->score[n - 1] = 0;
        t->elem[n - 1] = nullptr;
        return true;
    }
    warning("table_MA_delete() element not found");
    return false;
}

}  // namespace zelk
