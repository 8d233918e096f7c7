/*
 * Checks the text picture that display_MA draws of an alignment: blocks of up to 80 columns, each
 * with a ruler, the two rows of letters with a row of marks between them, and a second ruler. The
 * renderer keeps lines in buffers that outlive a call, so the fixture flushes them to the old
 * stream before opening a new one. The tests then read the stream back, split it into blocks and
 * compare them with literal text or with the sequences. A last test covers the digit counter on
 * its own.
 */
#include "output/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/sensitivity.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

using test_support::seq;


using chain = test_support::hand_chain;

// The lines come without their newlines. Text after the last newline would not be returned, so the
// check at the end reports it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "output ends inside a line";
    return lines;
}

// The members stand in output order, which the brace initialisation in blocks_of relies on.
struct block {
    std::string ruler1, row1, marks, row2, ruler2;
};

// Five lines and an empty one per block.
std::vector<block> blocks_of(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    EXPECT_EQ(lines.size() % 6, 0u);
    std::vector<block> out;
    // Stops before an incomplete group, so a wrong line count fails the check above without
    // reading past the end.
    for (std::size_t k = 0; k + 5 < lines.size(); k += 6) {
        EXPECT_EQ(lines[k + 5], "");
        out.push_back({lines[k], lines[k + 1], lines[k + 2], lines[k + 3], lines[k + 4]});
    }
    return out;
}

class Render : public ::testing::Test {
protected:
    // The scoring is reset first because the marks and the gap placement depend on it.
    void SetUp() override {
        test_support::reset_scoring(3);
        fresh_output();
    }
    void TearDown() override {
        std::fclose(gp_output);
        gp_output = nullptr;
        // Drops the table that first_chunk_of_length may have installed, so later tests do not see
        // a made-up chunk length.
        gv_files[0].chunksize.reset();
        delta = 0;
    }
    // Whatever an earlier case left in the line buffers goes to the old stream.
    void fresh_output() {
        // On the first call there may be no stream yet, but the flush below needs one to write to.
        // The flush must come before the close, or leftover text would end up in the next case's
        // output.
        if (gp_output == nullptr) gp_output = std::tmpfile();
        flush_display_lines();
        std::fclose(gp_output);
        gp_output = std::tmpfile();
        ASSERT_NE(gp_output, nullptr);
    }
    std::string written() {
        std::fflush(gp_output);
        std::rewind(gp_output);
        std::string s;
        for (int ch; (ch = std::fgetc(gp_output)) != EOF;) s.push_back(static_cast<char>(ch));
        return s;
    }
    // Installs a chunk table with a single entry. The reverse-strand ruler counts down from this
    // length, so a test that sets reverse needs it before display_MA.
    void first_chunk_of_length(std::int64_t L) {
        gv_files[0].chunksize.reset(static_cast<std::int64_t*>(checked_malloc(sizeof(std::int64_t), "test", "test()")));
        gv_files[0].chunksize[0] = L;
    }
};

TEST_F(Render, SmallForwardAlignment) {
    // Letters from offset 9 and 2; a run of two first letters facing gaps between the tuples.
    const seq x = encode("TTTTTTTTTACGTAggCCGTAC");
    const seq y = encode("TTACGTGcTGAAC");
    // The chain takes left begin, right begin, left end and right end. The first tuple covers left
    // 9..13 and the second starts at 16, so letters 14 and 15 face the gaps.
    chain c(9, 2, 22, 13);
    c.add(9, 2, 5).add(16, 7, 6);
    display_MA(x.data(), y.data(), c.ma);
    // Labels are 1-based: left offset 9 is position 10 at column 0, and right offset 9 is position
    // 10 at column 9, after the two gap columns. The marks ignore case, so C over c is '|'; A over
    // G is the transition ':' and T over A is '.'.
    EXPECT_EQ(written(),
              "|10       |20\n"
              "ACGTAggCCGTAC\n"
              "||||:  |:|.||\n"
              "ACGTG--cTGAAC\n"
              "         |10 \n"
              "\n");
}

TEST_F(Render, BlocksOfEightyColumns) {
    const seq x(400, 1), y(400, 1);
    // 80 columns fill one block exactly and must not start an empty second one, 81 leave one
    // column for a second block, and 237 give three blocks with 77 columns in the last.
    for (const std::int64_t n : {80, 81, 237}) {
        SCOPED_TRACE(n);
        fresh_output();
        chain c(0, 0, n, n);
        c.add(0, 0, n);
        display_MA(x.data(), y.data(), c.ma);
        const std::vector<block> b = blocks_of(written());
        ASSERT_EQ(static_cast<std::int64_t>(b.size()), (n + 79) / 80);
        EXPECT_EQ(static_cast<std::int64_t>(b.back().row1.size()), (n - 1) % 80 + 1);
        for (const block& k : b) EXPECT_LE(k.row1.size(), 80u);
    }
}

TEST_F(Render, LabelThatWouldPassColumnEightyIsABlank) {
    const seq x(120, 2), y(120, 2);
    // The first row starts at position 22, so position p stands at column p - 22: 90 at column 68,
    // 100 at column 78. The label |100 would need columns 78 to 81 and is dropped whole. In the
    // second row |80 would start at column 79 and is dropped too.
    chain c(21, 0, 101, 80);
    c.add(21, 0, 80);
    display_MA(x.data(), y.data(), c.ma);
    const std::vector<block> b = blocks_of(written());
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].ruler1.size(), 80u);
    EXPECT_EQ(b[0].ruler1.substr(68, 3), "|90");
    EXPECT_EQ(b[0].ruler1.substr(71), "         ");   // position 100 sits at column 78
    EXPECT_EQ(b[0].ruler2.substr(69, 3), "|70");
    EXPECT_EQ(b[0].ruler2[79], ' ');                 // position 80 at the last column
}

TEST_F(Render, OverhangingLabelIsCutAtTheFinalFlush) {
    const seq x(40, 0), y(40, 0);
    struct cut_case { std::int64_t n; const char* ruler; };
    // Position 10 is at column 9 and its label takes columns 9 to 11, so 12 columns just hold it.
    // With 11 or 10 the label is removed whole, not cut to a shorter number, and the ruler ends
    // before the row does. The row itself keeps its n letters, which is checked separately.
    const cut_case cases[] = {{12, "         |10"}, {11, "        "}, {10, "        "}};
    for (const cut_case& k : cases) {
        SCOPED_TRACE(k.n);
        fresh_output();
        chain c(0, 0, k.n, k.n);
        c.add(0, 0, k.n);
        display_MA(x.data(), y.data(), c.ma);
        const std::vector<block> b = blocks_of(written());
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].ruler1, k.ruler);
        EXPECT_EQ(b[0].ruler2, k.ruler);
        EXPECT_EQ(static_cast<std::int64_t>(b[0].row1.size()), k.n);
    }
}

TEST_F(Render, ReverseStrandRulerCountsDown) {
    first_chunk_of_length(100);
    const seq x(100, 3), y(100, 3);
    chain c(0, 0, 25, 25);
    c.add(0, 0, 25);
    c.ma.reverse = 1;
    display_MA(x.data(), y.data(), c.ma);
    const std::vector<block> b = blocks_of(written());
    ASSERT_EQ(b.size(), 1u);
    // The letter at left offset k is position 100 - k, so columns 0, 10 and 20 carry 100, 90 and
    // 80. The second sequence is not reversed and its ruler still counts up.
    EXPECT_EQ(b[0].ruler1, "|100      |90       |80  ");
    EXPECT_EQ(b[0].ruler2, "         |10       |20   ");
}

// A random alignment through every kind of region, checked column by column.
TEST_F(Render, LongGappedAlignmentReadsBack) {
    std::mt19937_64 rng(99);
    const seq pool = encode("ACGTACGTacgtNR");
    auto letter = [&] { return pool[rng() % pool.size()]; };
    seq x, y;
    auto region = [&](std::int64_t a, std::int64_t b) {
        for (std::int64_t k = 0; k < a; ++k) x.push_back(letter());
        for (std::int64_t k = 0; k < b; ++k) y.push_back(letter());
    };
    region(7, 5);   // before the alignment
    // The end bounds are set after the sequences are complete. Unlike the tuples, the leading
    // region here and the trailing one added after the loop may have different lengths on the two
    // sides.
    chain c(7, 5, 0, 0);
    region(4, 3);
    for (int t = 0; t < 25; ++t) {
        if (t > 0) region(static_cast<std::int64_t>(rng() % 4), static_cast<std::int64_t>(rng() % 4));
        const std::int64_t l = static_cast<std::int64_t>(x.size()), r = static_cast<std::int64_t>(y.size());
        const std::int64_t n = 3 + static_cast<std::int64_t>(rng() % 15);
        for (std::int64_t k = 0; k < n; ++k) {
            x.push_back(letter());
            y.push_back(rng() % 4 ? x.back() : letter());
        }
        c.add(l, r, n);
    }
    region(3, 5);
    c.ma.left_end = static_cast<std::int64_t>(x.size());
    c.ma.right_end = static_cast<std::int64_t>(y.size());
    display_MA(x.data(), y.data(), c.ma);

    const std::vector<block> b = blocks_of(written());
    ASSERT_GT(b.size(), 3u);
    std::string row1, row2;
    // Offsets of the next letter in each sequence. They move on only when the row shows a letter,
    // not a gap.
    std::int64_t i = c.ma.left_begin, j = c.ma.right_begin;
    for (std::size_t k = 0; k < b.size(); ++k) {
        const block& bl = b[k];
        const std::size_t n = bl.row1.size();
        ASSERT_LE(n, 80u);
        // A block before the last one must be full; only the last may be shorter.
        if (k + 1 < b.size()) {
            ASSERT_EQ(n, 80u);
        }
        ASSERT_EQ(bl.marks.size(), n);
        ASSERT_EQ(bl.row2.size(), n);
        for (std::size_t col = 0; col < n; ++col) {
            const char p = bl.row1[col], q = bl.row2[col], m = bl.marks[col];
            // A column with gaps on both sides would align nothing.
            ASSERT_FALSE(p == '-' && q == '-');
            if (p == '-' || q == '-') {
                EXPECT_EQ(m, ' ');
            } else {
                const auto cx = static_cast<std::uint8_t>(letter_code[static_cast<unsigned char>(p)]);
                const auto cy = static_cast<std::uint8_t>(letter_code[static_cast<unsigned char>(q)]);
                // compared_base is used instead of the raw codes because upper and lower case of
                // one base count as equal.
                EXPECT_EQ(m, compared_base(cx) == compared_base(cy) ? '|' : is_transition(cx, cy) ? ':' : '.');
            }
            // Each ruler labels every tenth letter whose label fits, and nothing else; the
            // last block may have lost a label that ran past its end.
            const std::int64_t posv[2] = {i + 1, j + 1};
            const char rowc[2] = {p, q};
            const std::string* rulers[2] = {&bl.ruler1, &bl.ruler2};
            for (int s = 0; s < 2; ++s) {
                std::string label(1, '|');
                label += std::to_string(posv[s]);
                // A label is due on a letter whose 1-based position is a multiple of ten, if it
                // ends by column 80. "|90" at column 77 ends exactly there and is shown; at column
                // 78 it is not.
                const bool labelled = rowc[s] != '-' && posv[s] % 10 == 0 && col + label.size() <= 80;
                const bool shown = rulers[s]->compare(col, label.size(), label) == 0;
                // In the last block a label is checked only if it lies within the ruler that was
                // written.
                if (k + 1 < b.size() || col + label.size() <= rulers[s]->size()) {
                    EXPECT_EQ(shown, labelled) << "block " << k << " column " << col;
                }
            }
            if (p != '-') ++i;
            if (q != '-') ++j;
        }
        row1 += bl.row1;
        row2 += bl.row2;
    }
    // Reaching both ends shows that the rows together contain as many letters as the alignment
    // spans.
    EXPECT_EQ(i, c.ma.left_end);
    EXPECT_EQ(j, c.ma.right_end);
    std::string want1, want2;
    for (std::int64_t k = c.ma.left_begin; k < c.ma.left_end; ++k) want1 += nucleotide_letters[x[k]];
    for (std::int64_t k = c.ma.right_begin; k < c.ma.right_end; ++k) want2 += nucleotide_letters[y[k]];
    // With the gaps removed, the joined rows must spell out the aligned parts of both sequences,
    // including upper and lower case.
    row1.erase(std::remove(row1.begin(), row1.end(), '-'), row1.end());
    row2.erase(std::remove(row2.begin(), row2.end(), '-'), row2.end());
    EXPECT_EQ(row1, want1);
    EXPECT_EQ(row2, want2);
}

// The minus sign counts as a digit, so -10 gives 3. The largest value needs 19 characters and the
// smallest 20; the smallest is also the one whose negation does not fit in 64 bits.
TEST_F(Render, CountDigitsMatchesPrintf) {
    for (const std::int64_t v : {std::int64_t{0}, std::int64_t{9}, std::int64_t{10}, std::int64_t{-1},
                                 std::int64_t{-10}, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(v);
        // With a null buffer of size 0, snprintf writes nothing and returns the length the text
        // would have.
        EXPECT_EQ(count_digits(v), std::snprintf(nullptr, 0, "%ld", static_cast<long>(v)));
    }
}

}  // namespace
}  // namespace zelk
