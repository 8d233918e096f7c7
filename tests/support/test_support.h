// Helpers shared by the unit tests: coded sequences from letters, MAs built by hand from runs
// of pairs, and the one worker record (32 MiB of DP rows) that a test binary needs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "hits/ma.h"
#include "hits/tuple.h"
#include "hits/worker.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"

namespace zelk::test_support {

using seq = std::vector<std::uint8_t>;

// Nucleotide codes of `text`; every character must be a sequence letter.
inline seq encode(std::string_view text) {
    seq s;
    s.reserve(text.size());
    for (const char ch : text) {
        const std::int8_t c = letter_code[static_cast<unsigned char>(ch)];
        EXPECT_GE(c, 0) << "not a sequence letter: " << ch;
        s.push_back(static_cast<std::uint8_t>(c));
    }
    return s;
}

// `n` random bases from a fixed seed.
inline std::string random_bases(std::int64_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(static_cast<std::size_t>(n), 'A');
    for (auto& ch : s) ch = "ACGT"[rng() % 4];
    return s;
}

// The scoring set-up of the alignment tests: default parameters and matrix, delta as given.
inline void reset_scoring(std::int64_t delta_value) {
    params = run_params{};
    allocate_matrix();
    build_matrix_from_costs();
    delta = delta_value;
}

// An MA built by hand; its tuples carry plain diagonals (left end = pos - diag) and live in
// the deque, so nothing is freed through free_MA.
struct hand_chain {
    std::deque<tuple> tuples;
    MA ma;
    hand_chain(std::int64_t lb, std::int64_t rb, std::int64_t le, std::int64_t re) {
        ma.left_begin = lb, ma.right_begin = rb, ma.left_end = le, ma.right_end = re;
    }
    // A run of n pairs from left position l and right position r.
    hand_chain& add(std::int64_t l, std::int64_t r, std::int64_t n) {
        tuple& t = tuples.emplace_back();
        t.pos.store(r + n, std::memory_order_relaxed);
        t.diag = r - l;
        t.size.store(n, std::memory_order_relaxed);
        if (tuples.size() > 1) tuples[tuples.size() - 2].next.store(&t, std::memory_order_relaxed);
        ma.tuples = &tuples.front();
        return *this;
    }
};

// A run of pairs on one diagonal, as the tuples of an MA describe it.
struct span {
    std::int64_t left_begin, right_begin, size;
    bool operator==(const span&) const = default;
};

// An MA allocated as the program allocates one (freed with free_MA), over tuples made with
// CreateTuple; its bounds are those of its first and last runs.
inline MA* make_ma(std::initializer_list<span> runs, std::int64_t score) {
    MA* a = new (checked_malloc(sizeof(MA), "ma", "make_ma()")) MA{};
    tuple* last = nullptr;
    for (const span& s : runs) {
        tuple* t = CreateTuple(s.right_begin + s.size, s.right_begin - s.left_begin, s.size);
        if (last != nullptr)
            last->next.store(t);
        else
            a->tuples = t;
        last = t;
    }
    const span& first = *runs.begin();
    const span& back = *(runs.end() - 1);
    a->left_begin = first.left_begin;
    a->right_begin = first.right_begin;
    a->left_end = back.left_begin + back.size;
    a->right_end = back.right_begin + back.size;
    a->score = score;
    return a;
}

// The runs of an MA's tuple chain (plain diagonals).
inline std::vector<span> chain_of(const MA* a) {
    std::vector<span> out;
    for (const tuple* t = a->tuples; t != nullptr; t = t->next.load()) {
        const std::int64_t size = t->size.load();
        const std::int64_t right_begin = t->pos.load() - size;
        out.push_back({right_begin - t->diag, right_begin, size});
    }
    return out;
}

// One record for the whole test binary, as the program keeps its records until exit.
inline feature& shared_feature() {
    static feature* record = nullptr;
    if (record == nullptr) InitFeature(record);
    return *record;
}
// Its band buffer, for the X-drop kernels.
inline band_buffer shared_band() { return band_of(shared_feature()); }

}  // namespace zelk::test_support
