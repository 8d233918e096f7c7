/*
 * Cuts the columns of one alignment into gap-free blocks and prints one field of them. walk_MA
 * feeds psl_walk from left to right: a gap column writes the open block, and the next pair starts
 * another. The last block may have no gap after it, so PSL_MA writes it after the walk.
 */
#include "output/psl.h"

#include <cstdint>
#include <cstdio>

#include "align/realign.h"
#include "base/params.h"
#include "hits/walk.h"

namespace zelk {

namespace {

constexpr walk_texts psl_texts = {
    {"", "left_alignment_SG_PSL_Border() 1", "left_alignment_SG_PSL_Border() 2", ""},
    {"alignment_SG_PSL_Border()", "alignment_SG_PSL_Border_noflush() 1",
     "alignment_SG_PSL_Border_noflush() 2", "alignment_SG_PSL_Border_noflush() 3"},
    {"right_alignment_SG_PSL_Border_noflush()", "right_alignment_SG_PSL_Border() 1",
     "right_alignment_SG_PSL_Border() 2", "right_alignment_SG_PSL_Border() 3"},
};

// The alignment's first column is a pair, so the first block is open from the start.
struct psl_walk {
    std::FILE* out;
    std::int64_t selector;
    std::int64_t left_start, right_start;
    std::int64_t size = 0;
    std::int64_t count = 1;
    bool last_pair = true;

    // psl_count falls to default: PSL_MA prints the total after the walk.
    void write_block() const {
        std::int64_t v;
        switch (selector) {
        case psl_left_starts: v = left_start; break;
        case psl_right_starts: v = right_start; break;
        case psl_sizes: v = size; break;
        default: return;
        }
        std::fprintf(out, "%ld,", static_cast<long>(v));
    }

    void pair(std::int64_t i, std::int64_t j) {
        if (!last_pair) {
            left_start = i;
            right_start = j;
            size = 0;
            ++count;
            last_pair = true;
        }
        ++size;
    }

    // Only the first gap column of a run closes the block.
    void column(std::int64_t code, std::int64_t i, std::int64_t j) {
        if (code == PAIR_AFTER_PAIR || code == PAIR_AFTER_GAP) {
            pair(i, j);
        } else if (last_pair) {
            write_block();
            last_pair = false;
        }
    }

    // Only the first pair can open a block; the other n - 1 lengthen it. After a gap, pairs(10,
    // 12, 5) gives starts 10 and 12 and size 5. n must be at least 1, since pair() counts one
    // regardless.
    void pairs(std::int64_t i, std::int64_t j, std::int64_t n) {
        pair(i, j);
        size += n - 1;
    }
};

}  // namespace

void PSL_MA(const std::uint8_t* left, const std::uint8_t* right, std::int64_t left_offset,
            const MA& a, std::int64_t selector, std::FILE* out) {
    // These starts serve the first block: last_pair begins true, so pair() does not set them.
    psl_walk w{out, selector, a.left_begin, a.right_begin};
    walk_MA(left, right, left_offset, a, psl_texts, w);
    if (selector == psl_count)
        std::fprintf(w.out, "%ld", static_cast<long>(w.count));
    else if (w.last_pair)
        w.write_block();
}

}  // namespace zelk
