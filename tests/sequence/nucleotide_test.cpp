/*
 * Checks the nucleotide code tables, the per-chunk reverse complement and the split of a progress
 * bar among chunks. Letters are turned into codes with encode, passed through the tables or
 * functions, and turned back with decode where a readable string is easier to compare. The table
 * of unindexable codes is global and can be changed by masking, so the fixture resets it on both
 * sides of each test.
 */
#include "sequence/nucleotide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;


// Each code must lie in 0 to 31, as it directly indexes nucleotide_letters.
std::string decode(const std::uint8_t* codes, std::int64_t n) {
    std::string s;
    for (std::int64_t k = 0; k < n; ++k) s += nucleotide_letters[codes[k]];
    return s;
}

class Nucleotide : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        reset_unindexable_codes();
    }
    // Undoes mask_lowercase_codes even when a test fails, so that tests outside this fixture do
    // not inherit the mask.
    void TearDown() override { reset_unindexable_codes(); }
};

TEST_F(Nucleotide, LetterCodesCoverBothCasesAndNothingElse) {
    for (std::size_t c = 0; c < 32; ++c) EXPECT_EQ(letter_code[static_cast<std::uint8_t>(nucleotide_letters[c])], c);
    EXPECT_EQ(letter_code['a'], letter_code['A'] + 16);
    EXPECT_EQ(letter_code['u'], 23);
    std::int64_t letters = 0;
    // Adds 1 for each byte that has a code. The loop above already found 32 distinct letters, so a
    // total of 32 leaves no room for another byte.
    for (std::int64_t b = 0; b < 256; ++b) letters += letter_code[static_cast<std::size_t>(b)] >= 0;
    EXPECT_EQ(letters, 32);
    for (const char ch : std::string_view("EFIJLOPQXZefijlopqxz-*.0>\n ")) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(letter_code[static_cast<std::uint8_t>(ch)], -1);
    }
}

TEST_F(Nucleotide, ComplementAndBasePerLetter) {
    struct letter_case {
        std::string_view letters, complements, bases;
    };
    // Position k of the three strings belongs together. U complements to A, but A complements to
    // T, so complementing twice does not bring U back. Ambiguity letters get base 0, the same as
    // A, so the base alone cannot tell them apart.
    constexpr letter_case cases[] = {
        {"ACGTRYNUKWSMVHDB", "TGCAYRNAMWSKBDHV", "0123000300000000"},
        {"acgtrynukwsmvhdb", "tgcayrnamwskbdhv", "0123000300000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        for (std::size_t k = 0; k < c.letters.size(); ++k) {
            const std::uint8_t code = encode(c.letters.substr(k, 1))[0];
            EXPECT_EQ(nucleotide_letters[complement_code[code]], c.complements[k]) << c.letters[k];
            EXPECT_EQ(code_to_base[code], c.bases[k] - '0') << c.letters[k];
        }
    }
}

TEST_F(Nucleotide, UnindexableAtStartAndAfterLowercaseMask) {
    const std::string_view indexable = "ACGTUacgtu";
    for (std::size_t c = 0; c < 32; ++c) {
        const char letter = nucleotide_letters[c];
        SCOPED_TRACE(letter);
        EXPECT_EQ(unindexable_code[c], indexable.find(letter) == std::string_view::npos ? 1 : 0);
    }
    // Only lowercase codes change: t and u become unindexable while T and U stay usable, and N
    // keeps the flag it had from the start.
    mask_lowercase_codes();
    EXPECT_EQ(unindexable_code[19], 1);   // t
    EXPECT_EQ(unindexable_code[23], 1);   // u
    EXPECT_EQ(unindexable_code[3], 0);    // T
    EXPECT_EQ(unindexable_code[7], 0);    // U
    EXPECT_EQ(unindexable_code[6], 1);    // N
}

TEST_F(Nucleotide, ReverseComplementStaysInEachChunk) {
    struct rc_case {
        std::vector<std::string_view> chunks;
        std::string expected;
    };
    // Each chunk is reversed in place within the whole: ACGTN gives NACGT and aCgU gives AcGt, in
    // the original chunk order. Case travels with its letter.
    const rc_case cases[] = {
        {{"ACGTN", "aCgU"}, "NACGTAcGt"},
        {{"G", "KMWSBVDH", "ttA"}, "CDHBVSWKMTaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string all;
        std::vector<std::int64_t> size, start;
        for (const auto chunk : c.chunks) {
            // Taken before the chunk is appended, so the length so far is the chunk's offset.
            start.push_back(static_cast<std::int64_t>(all.size()));
            size.push_back(static_cast<std::int64_t>(chunk.size()));
            all += chunk;
        }
        const std::vector<std::uint8_t> data = encode(all);
        owned<std::uint8_t[]> rev;
        CreateDataReverseComplement(data.data(), static_cast<std::int64_t>(data.size()),
                                    static_cast<std::int64_t>(size.size()), size.data(), start.data(), rev);
        EXPECT_EQ(decode(rev.get(), static_cast<std::int64_t>(data.size())), c.expected);
    }
    const std::vector<std::uint8_t> data = encode("aCgU");
    const std::int64_t size = 4, start = 0;
    owned<std::uint8_t[]> rev;
    CreateDataReverseComplement(data.data(), 4, 1, &size, &start, rev);
    // The input codes are 16, 1, 18, 7. Read backwards and complemented, U gives A (0), C gives G
    // (2), and lowercase g and a give c (17) and t (19).
    EXPECT_EQ(std::vector<std::uint8_t>(rev.get(), rev.get() + 4), (std::vector<std::uint8_t>{0, 17, 2, 19}));
}

TEST_F(Nucleotide, DotsTableSharesTheBarByCumulativeSize) {
    struct dots_case {
        std::int64_t reverse;
        std::vector<std::int64_t> sizes, dots;
    };
    // The bar is 40 dots wide when reverse is 2 and 80 otherwise. Each chunk gets the rounded-up
    // cumulative share minus what was already given: for sizes 1, 1, 1 over 40 dots the running
    // totals are 14, 27, 40, hence 14, 13, 13.
    const dots_case cases[] = {
        {2, {10, 10, 20}, {10, 10, 20}},
        {0, {1, 999}, {1, 79}},
        {1, {7}, {80}},
        {2, {1, 1, 1}, {14, 13, 13}},
        {0, {1000000, 1, 1}, {80, 0, 0}},
        // Chunks past 2^31 and a total past 2^32: size times dots must not wrap.
        {2, {3000000000, 3000000000}, {20, 20}},
        {0, {2147483648, 1, 6442450944}, {20, 1, 59}},
        {0, {std::int64_t{1} << 40, std::int64_t{3} << 40}, {20, 60}},
        {2, {1, 4294967296, 1}, {1, 39, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        // Set for every row, since SetUp runs once per test and the width depends on it.
        params.reverse = c.reverse;
        const auto n = static_cast<std::int64_t>(c.sizes.size());
        const owned<std::int64_t[]> dots = ComputeDotsTable(n, c.sizes.data());
        EXPECT_EQ(std::vector<std::int64_t>(dots.get(), dots.get() + n), c.dots);
    }
}

}  // namespace
}  // namespace zelk
