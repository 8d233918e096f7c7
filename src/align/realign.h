// Re-alignment of the regions around and between the tuples of an alignment (the leading
// region, the regions between tuples, the trailing region) by a banded affine-gap programme
// (delta, gp_matrix, params.gap_open/gap_extend; read-only). Each region call owns its two
// tables and its traceback buffer; the consumer only sees columns, left to right.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

// The column codes of a traced path. "Opening" is the gap column next to a pair or to the
// region's origin: the leftmost column of a run for the between and trailing regions, the
// rightmost for the leading region, whose origin is on its right.
enum column_code : std::int64_t {
    PAIR_AFTER_PAIR = 1,
    PAIR_AFTER_GAP = 2,
    GAP1_OPEN = 3,     // a first-sequence letter facing a gap
    GAP2_OPEN = 4,     // a second-sequence letter facing a gap
    GAP1_EXTEND = 5,
    GAP2_EXTEND = 6,
};

enum class region_kind : std::uint8_t { leading, between, trailing };

// The messages of one region of one consumer. bk_function carries its own "()" and is unused
// for the leading region (it has no traceback buffer, and no warning 3).
struct region_texts {
    std::string_view bk_function;
    std::string_view warning1;   // no move matches in state M
    std::string_view warning2;   // no move matches in state G
    std::string_view warning3;   // replayed code outside 1..6
};

struct walk_texts {
    region_texts leading, between, trailing;
};

// First-sequence part [left_start, left_start + a), second-sequence part
// [right_start, right_start + b), whatever the variant.
struct realign_span {
    std::int64_t left_start;
    std::int64_t a;
    std::int64_t right_start;
    std::int64_t b;
};

// Called once per column with its code and the current positions: i is the first-sequence
// letter of codes 1, 2, 3, 5 and j the second-sequence letter of codes 1, 2, 4, 6. For a gap
// column the other position is that sequence's next letter, not part of the column.
using column_action = void (*)(void* context, std::int64_t code, std::int64_t i, std::int64_t j);

// Aligns one region and hands its columns to `action`, left to right. A negative length is a
// broken chain: the region is skipped. For the leading and trailing regions the end cell must
// lie within delta + 1 of the diagonal (the X-drop extension guarantees it); otherwise the
// band is widened as for a region between tuples.
void realign_region(const std::uint8_t* left, const std::uint8_t* right, const realign_span& span,
                    region_kind kind, const region_texts& texts, column_action action,
                    void* context);

// A consumer provides
//   void column(std::int64_t code, std::int64_t i, std::int64_t j);   // region columns
//   void pairs(std::int64_t i, std::int64_t j, std::int64_t n);       // n >= 1 tuple pairs from (i, j)
template <class Consumer>
void realign_region(const std::uint8_t* left, const std::uint8_t* right, const realign_span& span,
                    region_kind kind, const region_texts& texts, Consumer& consumer) {
    realign_region(
        left, right, span, kind, texts,
        [](void* c, std::int64_t code, std::int64_t i, std::int64_t j) {
            static_cast<Consumer*>(c)->column(code, i, j);
        },
        &consumer);
}

}  // namespace zelk
