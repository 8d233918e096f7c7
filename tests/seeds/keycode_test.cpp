/*
 * Compares keycode() with a plain symbol-by-symbol version on random sequences, then
 * for_each_keycode() with keycode() over several position ranges. Fixed words follow, giving exact
 * keys for transitions, ambiguity letters, lowercase masking and the empty seed. The fixture
 * restores the global seeds and unindexable codes, because patterns and masking set by one test
 * would change the keys in the next.
 */
#include "seeds/keycode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "seeds/seed_pattern.h"
#include "sequence/nucleotide.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;

// The plain version: one symbol at a time, straight from the symbol table.
std::int64_t keycode_oracle(std::string_view motif, const std::uint8_t* seq, std::int64_t p) {
    // Symbols are taken left to right and each shifts the key, so the first one ends up most
    // significant. An empty motif leaves the key at 0.
    std::int64_t key = 0;
    for (std::size_t i = 0; i < motif.size(); ++i) {
        const std::uint8_t x = seq[p + static_cast<std::int64_t>(i)];
        // Tested before the symbol is looked at, so an unindexable letter spoils the word even
        // under a joker.
        if (unindexable_code[x] == 1) return -1;
        // Codes are A 00, C 01, G 10, T 11. The low bit separates A and G from C and T, the high
        // bit A and C from G and T, and equal bits mean A or T. An uppercase class symbol tests
        // one such property and appends a bit that tells its two letters apart: R accepts A and G
        // and appends 0 or 1. Lowercase classes and exact letters test without appending.
        const std::int64_t c = code_to_base[x], c1 = c >> 1, c0 = c & 1;
        switch (motif[i]) {
        case '#': case 'N': key = key * 4 + c; break;
        case '@': key = key * 2 + c0; break;
        case 'R': if (c0 != 0) return -1; key = key * 2 + c1; break;
        case 'Y': if (c0 != 1) return -1; key = key * 2 + c1; break;
        case 'S': if ((c1 ^ c0) != 1) return -1; key = key * 2 + c0; break;
        case 'W': if (c1 != c0) return -1; key = key * 2 + c1; break;
        case 'M': if (c1 != 0) return -1; key = key * 2 + c0; break;
        case 'K': if (c1 != 1) return -1; key = key * 2 + c0; break;
        case 'A': case 'a': if (c != 0) return -1; break;
        case 'C': case 'c': if (c != 1) return -1; break;
        case 'G': case 'g': if (c != 2) return -1; break;
        case 'T': case 't': if (c != 3) return -1; break;
        case 'r': if (c0 != 0) return -1; break;
        case 'y': if (c0 != 1) return -1; break;
        case 's': if ((c1 ^ c0) != 1) return -1; break;
        case 'w': if (c1 != c0) return -1; break;
        case 'm': if (c1 != 0) return -1; break;
        case 'k': if (c1 != 1) return -1; break;
        case '-': case 'n': break;
        // Fails the test, so a symbol accepted by the parser but unknown here cannot pass
        // unnoticed.
        default: ADD_FAILURE() << "unexpected symbol " << motif[i]; return -1;
        }
    }
    return key;
}


class Keycode : public ::testing::Test {
protected:
    void SetUp() override {
        newline_pending = false;
        reset_unindexable_codes();
        install_default_seeds();
    }
    void TearDown() override { reset_unindexable_codes(); }
    static void seeds(const std::vector<std::string>& pieces) {
        ::testing::internal::CaptureStderr();               // end-position warnings
        ASSERT_EQ(parse_seed_patterns(pieces), -1);
        ::testing::internal::GetCapturedStderr();
    }
    // Key of the word at position 0 under seed s; letters must cover the seed's span.
    static std::int64_t key_of(std::int64_t s, std::string_view letters) {
        const std::vector<std::uint8_t> codes = encode(letters);
        return keycode(s, codes.data(), 0);
    }
};

TEST_F(Keycode, MatchesThePlainVersionOnRandomSequences) {
    const std::vector<std::string> patterns = {
        "###-#@-##@##", "###--#-#--#-###", "RYNNNNNnnnNNNN", "#@RYSWMK", "KMRSWY@N",
        "ACGTacgt##", "#rysw-mkn@", "K", "@#-#@", "###############", "@@@@@@@@@@##########",
        "R", "w", "",
    };
    // Mostly bases of both cases, with U/u and ambiguity letters now and then.
    std::mt19937_64 rng(20240611);
    std::vector<std::uint8_t> seq(8000);
    for (auto& x : seq) {
        const std::uint64_t r = rng() % 100;
        // Of 100 draws, 80 give an uppercase base and 10 a lowercase one, whose code is 16 higher.
        // 7 and 23 are U and u, and the last five draws take any code from 0 to 31.
        x = static_cast<std::uint8_t>(r < 80   ? r % 4
                                      : r < 90 ? 16 + r % 4
                                      : r < 93 ? 7
                                      : r < 95 ? 23
                                               : rng() % 32);
    }
    // Planted words, so that the exact symbols meet accepted letters too.
    const std::vector<std::uint8_t> planted = encode("ACGTACGTAC");
    // One word every 250 letters makes 32. In the 8 at 500, 1500 and so on, the fourth letter is
    // lowercase, so with masking 24 still match "ACGTacgt##", each with key 1 from its last two
    // letters, A and C.
    for (std::size_t at = 0; at + planted.size() <= seq.size(); at += 250)
        for (std::size_t i = 0; i < planted.size(); ++i)
            seq[at + i] =
                static_cast<std::uint8_t>(planted[i] + (at % 1000 == 500 && i == 3 ? 16 : 0));
    for (const bool lowercase_masked : {false, true}) {
        SCOPED_TRACE(lowercase_masked ? "-l" : "no -l");
        reset_unindexable_codes();
        seeds(patterns);
        if (lowercase_masked) mask_lowercase_codes();
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
            SCOPED_TRACE(gp_motif[s]);
            std::int64_t with_key = 0;
            const std::int64_t last = static_cast<std::int64_t>(seq.size()) - gv_motif_span[s];
            for (std::int64_t p = 0; p <= last; ++p) {
                const std::int64_t k = keycode(s, seq.data(), p);
                ASSERT_EQ(k, keycode_oracle(gp_motif[s], seq.data(), p)) << "at " << p;
                // A keycode must fit in the seed's weight, as tables of 2^weight entries are
                // indexed by it. The empty pattern has weight 0 and so allows 0 alone.
                ASSERT_LT(k, std::int64_t{1} << gv_motif_weight[s]);
                with_key += k >= 0;
            }
            // Even the most selective patterns here must have been compared on real keys.
            EXPECT_GT(with_key, 3);
        }
    }
}

TEST_F(Keycode, RollingKeysMatchThePlainOnes) {
    // Window seeds of one letter to 32 (one past it takes the plain path), '@' beside '#' and
    // alone, jokers at the ends; and seeds with class symbols, which never take the window.
    const std::vector<std::pair<std::string, bool>> patterns = {
        {"###-#@-##@##", true},  {"###--#-#--#-###", true}, {"#", true},   {"@", true},
        {"@@#-@", true},         {"##n-#", true},            {"#N@#", true}, {std::string(15, '#'), true},
        {"#" + std::string(30, '-') + "@", true},          {"#" + std::string(31, '-') + "#", false},
        {"##R#", false},         {"#a#", false},             {"#rysw-mkn@", false},
    };
    std::mt19937_64 rng(7);
    std::vector<std::uint8_t> seq(5000);
    for (auto& x : seq) {
        const std::uint64_t r = rng() % 100;
        x = static_cast<std::uint8_t>(r < 85 ? r % 4 : r < 95 ? 16 + r % 4 : rng() % 32);
    }
    std::vector<std::string> motifs;
    for (const auto& p : patterns) motifs.push_back(p.first);
    for (const bool lowercase_masked : {false, true}) {
        reset_unindexable_codes();
        seeds(motifs);
        if (lowercase_masked) mask_lowercase_codes();
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
            SCOPED_TRACE(testing::Message() << gp_motif[s] << (lowercase_masked ? " -l" : ""));
            bool window = false;
            // Looks the expected flag up by pattern text.
            for (const auto& p : patterns)
                if (p.first == gp_motif[s]) window = p.second;
            EXPECT_EQ(gp_seed_windows[s].on, window);
            const std::int64_t words = static_cast<std::int64_t>(seq.size()) - gv_motif_span[s] + 1;
            // The ranges are half open: all words, a single one, a stretch starting mid-sequence,
            // the last three words, and an empty range. A start past 0 tests that the first key is
            // right without earlier positions to roll from.
            for (const auto& [from, to] : {std::pair<std::int64_t, std::int64_t>{0, words}, {1, 2}, {17, 1200},
                                          {words - 3, words}, {40, 40}}) {
                std::vector<std::pair<std::int64_t, std::int64_t>> plain, rolled;
                // Words without a key are left out here, so for_each_keycode() must skip them and
                // not report -1.
                for (std::int64_t j = from; j < to; ++j)
                    if (const std::int64_t k = keycode(s, seq.data(), j); k >= 0) plain.emplace_back(j, k);
                for_each_keycode(s, seq.data(), from, to, [&](std::int64_t j, std::int64_t k) { rolled.emplace_back(j, k); });
                ASSERT_EQ(rolled, plain) << "from " << from << " to " << to;
            }
        }
    }
}

TEST_F(Keycode, TransitionsShareAnAtKey) {
    seeds({"@@@@", "####", "RRRR"});
    EXPECT_EQ(key_of(0, "ACGT"), key_of(0, "GTAC"));
    // The low bits of A, C, G and T are 0, 1, 0, 1. G, T, A, C give the same bits, while '#' keeps
    // the high bits and tells the two words apart.
    EXPECT_EQ(key_of(0, "ACGT"), 0b0101);
    EXPECT_NE(key_of(1, "ACGT"), key_of(1, "GTAC"));
    EXPECT_EQ(key_of(1, "ACGT"), 0b00011011);             // first position most significant
    EXPECT_EQ(key_of(1, "acgu"), 0b00011011);
    // R appends the high bit, 0 for A and 1 for G, hence 0110. The C in the next word is outside
    // the class, so that word has no key.
    EXPECT_EQ(key_of(2, "AGGA"), 0b0110);
    EXPECT_EQ(key_of(2, "AGCA"), -1);
}

TEST_F(Keycode, AmbiguityLettersHaveNoKeyUnderAnySymbol) {
    // "----" and "nnnn" take no bits from the letters, yet must reject an ambiguity letter at any
    // of the four positions.
    seeds({"####", "@@@@", "----", "nnnn", "RRRR", "rrrr"});
    for (const char ambiguous : std::string_view("RYNKWSMVHDBrynkwsmvhdb")) {
        for (std::int64_t at = 0; at < 4; ++at) {
            std::string word = "AAAA";
            word[static_cast<std::size_t>(at)] = ambiguous;
            SCOPED_TRACE(word);
            for (std::int64_t s = 0; s < gv_nbmotif; ++s)
                EXPECT_EQ(key_of(s, word), -1) << gp_motif[s];
        }
    }
    install_default_seeds();
    EXPECT_EQ(key_of(0, "ACGTACGTACGN"), -1);
    EXPECT_GE(key_of(0, "ACGTACGTACGT"), 0);
}

TEST_F(Keycode, LowercaseHasNoKeyWithMasking) {
    seeds({"#-#", "####"});
    // Without masking the joker hides the difference between c and T, so both words have the key
    // of A and G.
    EXPECT_EQ(key_of(0, "AcG"), key_of(0, "ATG"));
    EXPECT_EQ(key_of(1, "acgt"), key_of(1, "ACGT"));
    mask_lowercase_codes();
    EXPECT_EQ(key_of(0, "AcG"), -1);                        // under a joker too
    EXPECT_EQ(key_of(1, "acgt"), -1);
    // A single masked letter is enough to lose the key, and u counts as lowercase like the rest.
    EXPECT_EQ(key_of(1, "ACGu"), -1);
    EXPECT_EQ(key_of(1, "ACGU"), key_of(1, "ACGT"));
}

TEST_F(Keycode, EmptySeedGivesKeyZero) {
    seeds({"", "#"});
    const std::vector<std::uint8_t> codes = encode("N");
    // N would give -1 under any symbol; with a span of 0 it is never looked at, so the key is 0.
    EXPECT_EQ(keycode(0, codes.data(), 0), 0);
    EXPECT_EQ(keycode(0, codes.data(), 1), 0);              // past the end: reads nothing
}

}  // namespace
}  // namespace zelk
