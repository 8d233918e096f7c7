#include "post/sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/params.h"
#include "sequence/inputs.h"

namespace zelk {

namespace {


std::int64_t tens_digit() { return params.sort / 10; }

// Float-to-integer conversion is undefined outside the int64 range, and a NaN entropy must
// not decide anything: NaN sorts as 0, overflows clamp.
std::int64_t truncate_key(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Identity per mille; an MA of zero length has no identity and sorts as 0.
std::int64_t identity_key(std::int64_t differences, std::int64_t length) {
    if (length == 0) return 0;
    return 1000 - 1000 * differences / length;
}

std::int64_t key_score(const MA& a) { return a.score; }
std::int64_t key_entropy(const MA& a) { return truncate_key(a.entropy * 1000.0f); }
std::int64_t key_mutual_info(const MA& a) { return truncate_key(a.mutual_info * 1000.0f); }
std::int64_t key_score_entropy(const MA& a) {
    return truncate_key(static_cast<float>(a.score) * a.entropy);
}
// Both strands end up ordered by increasing position on the forward first-file chunk.
std::int64_t key_left_position(const MA& a) {
    return a.reverse != 0 ? a.left_begin : gp_first->chunksize[a.left_chunk] - a.left_end;
}
std::int64_t key_right_position(const MA& a) { return 2147483647 - a.right_begin; }
std::int64_t key_identity_both(const MA& a) {
    return identity_key(a.transitions + a.transversions + a.indels,
                        a.right_end - a.right_begin + a.indel_left);
}
std::int64_t key_identity_left(const MA& a) {
    const std::int64_t span = a.left_end - a.left_begin;
    return identity_key(a.transitions + a.transversions + a.indel_left, span < 0 ? -span : span);
}
std::int64_t key_identity_right(const MA& a) {
    return identity_key(a.transitions + a.transversions + a.indel_right, a.right_end - a.right_begin);
}

constexpr ma_key_getter key_by_units[9] = {
    key_score,         key_entropy,        key_mutual_info,   key_score_entropy, key_left_position,
    key_right_position, key_identity_both, key_identity_left, key_identity_right};

std::int64_t chunk_key_right(const MA& a) { return a.right_chunk; }
std::int64_t chunk_key_pair(const MA& a) { return a.right_chunk * gp_second->nbchunks + a.left_chunk; }

// Flipping the sign bit makes the unsigned order of the bits the signed order of the keys.
std::uint64_t ordered_key(const MA& a) {
    return static_cast<std::uint64_t>(sort_key(a)) ^ (std::uint64_t{1} << 63);
}

bool same_block(const MA& a, const MA& b, bool block_mode) {
    return block_mode && chunk_key != nullptr && chunk_key(a) == chunk_key(b);
}

// A part of a list under sort, with the OR and AND of its block leaders' keys: the bits
// where they differ are the only ones left to split on.
struct part {
    MA* head = nullptr;
    MA* tail = nullptr;
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t{0};
};

// A block that meets an equal chunk_key at the part's tail joins that block there, and its
// own first key no longer leads anything.
void append_block(part& p, MA* first, MA* last, std::uint64_t key, bool block_mode) {
    if (p.head == nullptr)
        p.head = first;
    else
        p.tail->next = first;
    if (p.head == first || !same_block(*p.tail, *first, block_mode)) {
        p.any |= key;
        p.all &= key;
    }
    p.tail = last;
    last->next = nullptr;
}

// Walks `list` a block at a time, keeping the order: blocks whose first key has `bit` set go
// to `one`, the others to `zero` (bit 0 puts everything in `zero`).
void distribute(MA* list, std::uint64_t bit, part& one, part& zero, bool block_mode) {
    while (list != nullptr) {
        MA* last = list;
        while (last->next != nullptr && same_block(*last, *last->next, block_mode)) last = last->next;
        MA* rest = last->next;
        const std::uint64_t key = ordered_key(*list);
        append_block((key & bit) != 0 ? one : zero, list, last, key, block_mode);
        list = rest;
    }
}

// Most significant differing bit first: each level removes one bit, so at most 64 levels,
// and a part whose leaders all agree (one block, or equal keys) is already in order.
void sort_part(part& p, bool block_mode) {
    const std::uint64_t differing = p.any ^ p.all;
    if (p.head == nullptr || differing == 0) return;
    const std::uint64_t bit = std::uint64_t{1} << (std::bit_width(differing) - 1);
    part one, zero;
    distribute(p.head, bit, one, zero, block_mode);
    sort_part(one, block_mode);
    sort_part(zero, block_mode);
    one.tail->next = zero.head;
    p.head = one.head;
    p.tail = zero.tail;
}

// Standard merge of a then b, taking b's MA only when it is strictly better: ties keep a first.
void merge_lists(MA* a, MA* a_tail, MA* b, MA* b_tail, bool by_right_chunk, MA** head, MA** tail) {
    auto b_first = [by_right_chunk](const MA& x, const MA& y) {
        if (by_right_chunk && x.right_chunk != y.right_chunk) return x.right_chunk < y.right_chunk;
        return sort_key(x) > sort_key(y);
    };
    MA* first = nullptr;
    MA* last = nullptr;
    while (a != nullptr && b != nullptr) {
        MA*& from = b_first(*b, *a) ? b : a;
        MA* taken = from;
        from = from->next;
        if (last == nullptr)
            first = taken;
        else
            last->next = taken;
        last = taken;
    }
    MA* rest = a != nullptr ? a : b;
    last->next = rest;
    *head = first;
    *tail = rest == nullptr ? last : (a != nullptr ? a_tail : b_tail);
    (*tail)->next = nullptr;
}

// Inserts a whole list by left_chunk; the result's tail moves only on an append.
void insert_by_left_chunk(MA* head, MA* tail) {
    if (gp_result_tail->left_chunk < head->left_chunk) {
        gp_result_tail->next = head;
        gp_result_tail = tail;
        return;
    }
    MA* before = nullptr;
    if (gp_result_head->left_chunk <= tail->left_chunk) {
        for (MA* cur = gp_result_head; cur != nullptr && cur->left_chunk < head->left_chunk; cur = cur->next)
            before = cur;
    }
    if (before == nullptr) {
        tail->next = gp_result_head;
        gp_result_head = head;
    } else {
        tail->next = before->next;
        before->next = head;
    }
}

// The plain sort of one run through an array of its keys: the radix sort walks the list once
// a bit level, each walk a chain of cache misses. The sorted run is appended to `order`.
void sort_run(MA*& head, MA*& tail, std::vector<std::pair<std::int64_t, MA*>>& keyed,
              std::vector<sorted_MA>* order) {
    keyed.clear();
    for (MA* a = head; a != nullptr; a = a->next) keyed.emplace_back(sort_key(*a), a);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    head = keyed.front().second;
    for (std::size_t i = 1; i < keyed.size(); ++i) keyed[i - 1].second->next = keyed[i].second;
    tail = keyed.back().second;
    tail->next = nullptr;
    if (order != nullptr)
        for (const auto& [key, a] : keyed) order->push_back({key, a->right_chunk, a});
}

// The merged list kept as an array while it is the whole result list.
std::vector<sorted_MA> result_array;
bool result_array_valid = false;

// Links the MAs of `order` in its order; head and tail of the list.
void link_order(const std::vector<sorted_MA>& order, MA** head, MA** tail) {
    for (std::size_t i = 1; i < order.size(); ++i) order[i - 1].a->next = order[i].a;
    order.back().a->next = nullptr;
    *head = order.front().a;
    *tail = order.back().a;
}

// radix_sort_MA in block mode on an array: its blocks, when their chunk keys are all distinct,
// are ordered by their first keys, stable. False, with nothing done, when two blocks share a
// chunk key (the radix sort would join them where they meet; a chunk's merged strands never
// have two).
bool block_sort_order(std::vector<sorted_MA>& order) {
    if (chunk_key == nullptr) {   // every MA a block of its own
        std::stable_sort(order.begin(), order.end(), [](const sorted_MA& x, const sorted_MA& y) { return x.key > y.key; });
        return true;
    }
    struct block {
        std::size_t begin, end;
        std::int64_t chunk;
    };
    std::vector<block> blocks;
    for (std::size_t i = 0; i < order.size();) {
        const std::int64_t chunk = chunk_key(*order[i].a);
        std::size_t j = i + 1;
        while (j < order.size() && chunk_key(*order[j].a) == chunk) ++j;
        blocks.push_back({i, j, chunk});
        i = j;
    }
    if (blocks.size() < 2) return true;
    std::vector<std::int64_t> chunks;
    for (const block& b : blocks) chunks.push_back(b.chunk);
    std::sort(chunks.begin(), chunks.end());
    if (std::adjacent_find(chunks.begin(), chunks.end()) != chunks.end()) return false;
    std::stable_sort(blocks.begin(), blocks.end(),
                     [&](const block& x, const block& y) { return order[x.begin].key > order[y.begin].key; });
    std::vector<sorted_MA> sorted;
    sorted.reserve(order.size());
    for (const block& b : blocks) sorted.insert(sorted.end(), order.begin() + static_cast<std::ptrdiff_t>(b.begin),
                                                order.begin() + static_cast<std::ptrdiff_t>(b.end));
    order = std::move(sorted);
    return true;
}

}  // namespace

void select_sort_keys() {
    const std::int64_t units = params.sort % 10;
    sort_key = units >= 0 && units < 9 ? key_by_units[units] : key_score;
    switch (tens_digit()) {
    case 4: chunk_key = chunk_key_left; break;
    case 5: case 6: case 7: chunk_key = chunk_key_right; break;
    case 8: chunk_key = chunk_key_pair; break;
    default: chunk_key = nullptr; break;
    }
}

std::int64_t chunk_key_left(const MA& a) { return a.left_chunk; }

void radix_sort_MA(MA** head, MA** tail, bool block_mode) {
    part whole, unused;
    distribute(*head, 0, unused, whole, block_mode);
    sort_part(whole, block_mode);
    *head = whole.head;
    *tail = whole.tail;
}

void sort_MA_list(feature& f, std::vector<sorted_MA>* order, const std::vector<MA*>* list) {
    if (order != nullptr) order->clear();
    if (f.ma_head == nullptr) return;
    std::vector<std::pair<std::int64_t, MA*>> keyed;
    if (list != nullptr) {
        // The same runs, read from the array; every MA is linked again in the sorted order.
        std::vector<sorted_MA> local;
        std::vector<sorted_MA>& out = order != nullptr ? *order : local;
        out.reserve(list->size());
        for (std::size_t i = 0; i < list->size();) {
            std::size_t j = i + 1;
            if (params.sort < 20)
                j = list->size();
            else
                while (j < list->size() && (*list)[j]->right_chunk == (*list)[i]->right_chunk) ++j;
            keyed.clear();
            for (std::size_t k = i; k < j; ++k) keyed.emplace_back(sort_key(*(*list)[k]), (*list)[k]);
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
            for (const auto& [key, a] : keyed) out.push_back({key, a->right_chunk, a});
            i = j;
        }
        link_order(out, &f.ma_head, &f.ma_tail);
        return;
    }
    if (params.sort < 20) {
        sort_run(f.ma_head, f.ma_tail, keyed, order);
        return;
    }
    MA* head = nullptr;
    MA* tail = nullptr;
    MA* cur = f.ma_head;
    while (cur != nullptr) {
        MA* run_head = cur;
        MA* run_tail = cur;
        while (run_tail->next != nullptr && run_tail->next->right_chunk == cur->right_chunk)
            run_tail = run_tail->next;
        cur = run_tail->next;
        if (run_head != run_tail) {
            run_tail->next = nullptr;
            sort_run(run_head, run_tail, keyed, order);
        } else if (order != nullptr) {
            order->push_back({sort_key(*run_head), run_head->right_chunk, run_head});
        }
        if (tail == nullptr)
            head = run_head;
        else
            tail->next = run_head;
        tail = run_tail;
    }
    tail->next = nullptr;
    f.ma_head = head;
    f.ma_tail = tail;
}

void MergeSort_forward_reverse(feature& fwd, feature& rev, MA** head, MA** tail) {
    if (fwd.ma_head == nullptr) {
        *head = rev.ma_head;
        *tail = rev.ma_tail;
    } else if (rev.ma_head == nullptr) {
        *head = fwd.ma_head;
        *tail = fwd.ma_tail;
    } else {
        merge_lists(rev.ma_head, rev.ma_tail, fwd.ma_head, fwd.ma_tail, params.sort >= 20, head, tail);
    }
    fwd.ma_head = fwd.ma_tail = nullptr;
    rev.ma_head = rev.ma_tail = nullptr;
}

void MergeSort_MALists(MA* head, MA* tail) {
    if (head == nullptr) return;
    result_array_valid = false;
    tail->next = nullptr;
    if (gp_result_head == nullptr) {
        gp_result_head = head;
        gp_result_tail = tail;
        return;
    }
    const std::int64_t t = tens_digit();
    if (t == 0 || t == 2 || t == 5)
        merge_lists(gp_result_head, gp_result_tail, head, tail, t != 0, &gp_result_head, &gp_result_tail);
    else
        insert_by_left_chunk(head, tail);
}

void merge_chunk_results(feature& fwd, feature& rev) {
    MA* head = nullptr;
    MA* tail = nullptr;
    MergeSort_forward_reverse(fwd, rev, &head, &tail);
    if (head != nullptr && tens_digit() >= 5) radix_sort_MA(&head, &tail, true);
    MergeSort_MALists(head, tail);
}

void merge_chunk_orders(feature& fwd, feature& rev, std::vector<sorted_MA>& fwd_order,
                        std::vector<sorted_MA>& rev_order) {
    // As merge_lists: the reverse list first, a forward MA taken only when strictly better.
    const bool by_right_chunk = params.sort >= 20;
    std::vector<sorted_MA> merged;
    merged.reserve(fwd_order.size() + rev_order.size());
    std::size_t i = 0, j = 0;
    while (i < rev_order.size() && j < fwd_order.size()) {
        const sorted_MA& x = fwd_order[j];
        const sorted_MA& y = rev_order[i];
        const bool forward_first =
            by_right_chunk && x.right_chunk != y.right_chunk ? x.right_chunk < y.right_chunk : x.key > y.key;
        merged.push_back(forward_first ? fwd_order[j++] : rev_order[i++]);
    }
    merged.insert(merged.end(), rev_order.begin() + static_cast<std::ptrdiff_t>(i), rev_order.end());
    merged.insert(merged.end(), fwd_order.begin() + static_cast<std::ptrdiff_t>(j), fwd_order.end());
    fwd_order.clear();
    rev_order.clear();
    fwd.ma_head = fwd.ma_tail = nullptr;
    rev.ma_head = rev.ma_tail = nullptr;
    if (merged.empty()) return;
    MA* head = nullptr;
    MA* tail = nullptr;
    const bool blocks = tens_digit() >= 5;
    if (blocks && !block_sort_order(merged)) {
        link_order(merged, &head, &tail);
        radix_sort_MA(&head, &tail, true);
        MergeSort_MALists(head, tail);
        return;
    }
    link_order(merged, &head, &tail);
    const bool alone = gp_result_head == nullptr;
    MergeSort_MALists(head, tail);
    if (alone) {
        result_array = std::move(merged);
        result_array_valid = true;
    }
}

const std::vector<sorted_MA>* result_order() {
    const bool same = result_array_valid && !result_array.empty() && result_array.front().a == gp_result_head &&
                      result_array.back().a == gp_result_tail;
    return same ? &result_array : nullptr;
}

void final_sort_results() {
    const std::int64_t t = tens_digit();
    if (t != 4 && t != 6 && t != 8) return;
    result_array_valid = false;
    if (t == 6) chunk_key = chunk_key_left;
    if (gp_result_head != nullptr) radix_sort_MA(&gp_result_head, &gp_result_tail, true);
}

}  // namespace zelk
