#include "output/render.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "align/realign.h"
#include "base/params.h"
#include "hits/walk.h"
#include "sequence/inputs.h"
#include "sequence/nucleotide.h"

namespace zelk {

namespace {

constexpr std::int64_t block_width = 80;

constexpr walk_texts display_texts = {
    {"", "display_left_alignment_SG_Border_noflush() 1",
     "display_left_alignment_SG_Border_noflush() 2", ""},
    {"display_alignment_SG_Border_noflush()", "display_alignment_SG_Border_noflush() 1",
     "display_alignment_SG_Border_noflush() 2", "display_alignment_SG_Border_noflush() 3"},
    {"display_right_alignment_SG_Border_noflush()",
     "display_right_alignment_SG_Border_noflush() 1",
     "display_right_alignment_SG_Border_noflush() 2",
     "display_right_alignment_SG_Border_noflush() 3"},
};

// In printing order: first ruler, first row, marks, second row, second ruler. A zero byte in
// a ruler is a column nothing has been written to yet. Alignments are drawn on several
// threads at once, each into its own stream.
thread_local char lines[5][block_width + 1];
thread_local std::int64_t column_count = 0;
thread_local std::FILE* lines_out = nullptr;
constexpr std::int64_t first_ruler = 0;
constexpr std::int64_t second_ruler = 4;

// A label "|<position>" at every tenth letter, when it fits in the block; a later blank never
// overwrites a label's tail.
void ruler_column(char* ruler, std::int64_t k, char row, std::int64_t pos) {
    if (row != '-' && pos % 10 == 0 && count_digits(pos) + k <= block_width - 1) {
        char text[24];
        const int n = std::snprintf(text, sizeof text, "|%ld", static_cast<long>(pos));
        std::memcpy(ruler + k, text, static_cast<std::size_t>(n));
    } else if (ruler[k] == 0) {
        ruler[k] = ' ';
    }
}

char mark_of(std::uint8_t x, std::uint8_t y) {
    if (compared_base(x) == compared_base(y)) return '|';
    return is_transition(x, y) ? ':' : '.';
}

struct display_walk {
    const std::uint8_t* left;
    const std::uint8_t* right;
    std::int64_t left_chunk;
    std::uint8_t reverse;
    std::int64_t L;   // first-file chunk length, for reverse-strand labels

    std::int64_t first_label(std::int64_t i) const { return reverse != 0 ? L - i : i + 1; }

    void column(std::int64_t code, std::int64_t i, std::int64_t j) {
        if (code == PAIR_AFTER_PAIR || code == PAIR_AFTER_GAP) {
            display_column(nucleotide_letters[left[i]], first_label(i), mark_of(left[i], right[j]),
                           nucleotide_letters[right[j]], j + 1);
        } else if (code == GAP1_OPEN || code == GAP1_EXTEND) {
            display_column(nucleotide_letters[left[i]], first_label(i), ' ', '-', 0);
        } else {
            display_column('-', 0, ' ', nucleotide_letters[right[j]], j + 1);
        }
    }

    void pairs(std::int64_t i, std::int64_t j, std::int64_t n) {
        display_ungapped(left, i, right, j, n, left_chunk, reverse);
    }
};

}  // namespace

std::int64_t count_digits(std::int64_t v) {
    std::int64_t n = v < 0 ? 2 : 1;
    // Magnitude in unsigned arithmetic, so that the most negative value is counted too.
    std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    while (m >= 10) {
        m /= 10;
        ++n;
    }
    return n;
}

void display_column(char first, std::int64_t first_pos, char mark, char second,
                    std::int64_t second_pos) {
    const std::int64_t k = column_count;
    ruler_column(lines[first_ruler], k, first, first_pos);
    ruler_column(lines[second_ruler], k, second, second_pos);
    lines[1][k] = first;
    lines[2][k] = mark;
    lines[3][k] = second;
    if (++column_count == block_width) flush_display_lines();
}

void flush_display_lines() {
    const std::int64_t n = column_count;
    if (n == 0) return;
    for (char* ruler : {lines[first_ruler], lines[second_ruler]}) {
        if (ruler[n] == 0) continue;
        // A label runs past the last column: it goes whole, from the blank before it.
        std::int64_t cut = n - 1;
        while (cut >= 1 && ruler[cut] != ' ') --cut;
        if (cut < 1) cut = 0;
        ruler[cut] = 0;
    }
    std::FILE* out = lines_out != nullptr ? lines_out : output_stream();
    for (char* line : lines) {
        line[n] = 0;
        std::fputs(line, out);
        std::fputc('\n', out);
    }
    std::fputc('\n', out);
    column_count = 0;
    std::memset(lines, 0, sizeof lines);
}

void display_ungapped(const std::uint8_t* left, std::int64_t i, const std::uint8_t* right,
                      std::int64_t j, std::int64_t n, std::int64_t left_chunk, std::uint8_t reverse) {
    const std::int64_t L = reverse != 0 ? gp_first->chunksize[left_chunk] : 0;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::uint8_t x = left[i + k], y = right[j + k];
        display_column(nucleotide_letters[x], reverse != 0 ? L - (i + k) : i + k + 1, mark_of(x, y),
                       nucleotide_letters[y], j + k + 1);
    }
}

void display_MA(const std::uint8_t* left, const std::uint8_t* right, const MA& a, std::FILE* out) {
    display_walk w{left, right, a.left_chunk, a.reverse,
                   a.reverse != 0 ? gp_first->chunksize[a.left_chunk] : 0};
    lines_out = out;
    walk_MA(left, right, 0, a, display_texts, w);
    flush_display_lines();
    lines_out = nullptr;
}

}  // namespace zelk
