// The columns of an MA, left to right: its tuples give the pairs, and the regions before,
// between and after them are aligned again by the banded re-alignment. Nothing is kept: each
// consumer sees every column once and counts or prints what it needs.
#pragma once

#include <atomic>
#include <cstdint>

#include "align/realign.h"
#include "hits/ma.h"
#include "hits/tuple.h"

namespace zelk {

// Every column of `a` in order: the leading region when both its lengths are > 0, each
// tuple's pairs, the region between consecutive tuples (always), the trailing region when
// both its lengths are > 0. left_offset is added to the first-sequence positions taken from
// the tuples (tuples carry plain diagonals). An MA without tuples has no columns.
template <class Consumer>
void walk_MA(const std::uint8_t* left, const std::uint8_t* right, std::int64_t left_offset,
             const MA& a, const walk_texts& texts, Consumer& consumer) {
    const tuple* t = a.tuples;
    if (t == nullptr) return;
    std::int64_t size = t->size.load(std::memory_order_relaxed);
    std::int64_t rb = t->pos.load(std::memory_order_relaxed) - size;
    std::int64_t lb = rb - t->diag + left_offset;
    if (lb > a.left_begin && rb > a.right_begin)
        realign_region(left, right, {a.left_begin, lb - a.left_begin, a.right_begin, rb - a.right_begin},
                       region_kind::leading, texts.leading, consumer);
    for (;;) {
        if (size > 0) consumer.pairs(lb, rb, size);
        const std::int64_t le = lb + size, re = rb + size;
        const tuple* n = t->next.load(std::memory_order_relaxed);
        if (n == nullptr) {
            if (a.left_end > le && a.right_end > re)
                realign_region(left, right, {le, a.left_end - le, re, a.right_end - re},
                               region_kind::trailing, texts.trailing, consumer);
            return;
        }
        t = n;
        size = t->size.load(std::memory_order_relaxed);
        rb = t->pos.load(std::memory_order_relaxed) - size;
        lb = rb - t->diag + left_offset;
        realign_region(left, right, {le, lb - le, re, rb - re}, region_kind::between, texts.between,
                       consumer);
    }
}

}  // namespace zelk
