#include "seeds/key_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "seeds/keycode.h"
#include "seeds/seed_pattern.h"
#include "sequence/nucleotide.h"
#include "support/test_support.h"

namespace zelk {
namespace {

using test_support::encode;
using test_support::random_bases;

class KeyIndex : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        newline_pending = false;
        reset_unindexable_codes();
        install_default_seeds();
        keys = std::make_unique<key_tables>();
        InitKeyTables(*keys);
    }
    void TearDown() override { reset_unindexable_codes(); }

    static void seeds(const std::vector<std::string>& pieces) {
        ::testing::internal::CaptureStderr();               // end-position warnings
        ASSERT_EQ(parse_seed_patterns(pieces), -1);
        ::testing::internal::GetCapturedStderr();
    }
    // Indexes `letters` with seed s, keeping the index for lookups. The 64-bit runs are built
    // first and kept beside the 32-bit ones: both packings leave the same keycode tables.
    void index(std::string_view letters, std::int64_t s = 0) {
        seq = encode(letters);
        const std::int64_t len = static_cast<std::int64_t>(seq.size());
        std::int64_t wide_entries = 0;
        const std::int64_t removed = keys->nb_keys_removed;   // counted once, as in a run
        wide_runs = CreateKeyList(seq.data(), len, s, *keys, &wide_entries, true);
        keys->nb_keys_removed = removed;
        listcompress = CreateKeyList(seq.data(), len, s, *keys, &entries);
        EXPECT_TRUE(wide_runs.is_wide());
        EXPECT_FALSE(listcompress.is_wide());
        EXPECT_EQ(wide_entries, entries);
        seed = s;
    }
    template <class Ix>
    std::vector<std::int64_t> ends_of(const Ix* runs, std::int64_t k) const {
        const key_run<Ix> r = key_lookup(keys->keycode_first[seed].get(), runs, k);
        std::vector<std::int64_t> ends;
        for (std::int64_t i = 0; i < r.bound && r.at[i] >= 0; ++i) ends.push_back(r.at[i]);
        return ends;
    }
    std::vector<std::int64_t> run(std::int64_t k) const {
        const std::vector<std::int64_t> ends = ends_of(listcompress.narrow.get(), k);
        EXPECT_EQ(ends_of(wide_runs.wide.get(), k), ends) << "keycode " << k;
        return ends;
    }
    std::vector<std::int64_t> run_of_word(std::string_view word) const {
        const std::vector<std::uint8_t> w = encode(word);
        const std::int64_t k = keycode(seed, w.data(), 0);
        EXPECT_GE(k, 0) << word;
        return k < 0 ? std::vector<std::int64_t>{} : run(k);
    }
    std::int64_t first_of_word(std::string_view word) const {
        const std::vector<std::uint8_t> w = encode(word);
        return keys->keycode_first[seed][keycode(seed, w.data(), 0)];
    }

    std::unique_ptr<key_tables> keys;
    std::vector<std::uint8_t> seq;
    key_list listcompress;
    key_list wide_runs;
    std::int64_t entries = 0;
    std::int64_t seed = 0;
};

TEST_F(KeyIndex, RunHoldsWordEndsInOrder) {
    seeds({"####"});
    std::string left(45, 'N');
    for (const std::size_t at : {1, 5, 36}) left.replace(at, 4, "ACGT");
    index(left);
    EXPECT_EQ(run_of_word("ACGT"), (std::vector<std::int64_t>{5, 9, 40}));
    EXPECT_EQ(run_of_word("CGTA"), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(run_of_word("TTTT"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(keys->keycode_list_count[0], 4);             // ACGT CGTA GTAC TACG
    EXPECT_EQ(entries, 6 + 4);                          // occurrences, then one -1 per keycode
}

TEST_F(KeyIndex, UnindexableLettersKeepWordsOut) {
    seeds({"####"});
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "-l" : "no -l");
        reset_unindexable_codes();
        if (masked) mask_lowercase_codes();
        index("ACGTNacgtRACGT");
        EXPECT_EQ(run_of_word("ACGT"), masked ? (std::vector<std::int64_t>{4, 14})
                                              : (std::vector<std::int64_t>{4, 9, 14}));
        EXPECT_EQ(keys->keycode_list_count[0], 1);
    }
}

TEST_F(KeyIndex, SequenceShorterThanSpanGivesEmptyIndex) {
    const std::string left = "ACGTACGTACG";              // 11 letters, spans 12 and 15
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
        SCOPED_TRACE(s);
        index(left, s);
        EXPECT_EQ(keys->keycode_list_count[s], 0);
        const std::int64_t K = std::int64_t{1} << gv_motif_weight[s];
        for (std::int64_t k = 0; k < K; ++k) ASSERT_EQ(run(k).size(), 0u) << k;
    }
}

struct exclusion_case {
    const char* pattern;
    const char* word;
    bool excluded;
};
constexpr exclusion_case exclusion_cases[] = {
    {"######", "AAAAAA", true},            // weight 12: homopolymers
    {"######", "GGGGGG", true},
    {"######", "ACACAC", false},           // two letters only from weight 16
    {"#####", "TTTTT", false},             // weight 10: nothing excluded
    {"######@", "AAAAAAG", true},          // '@' keeps the low bit: G keys as A there
    {"######@", "AAAAAAC", false},
    {"########", "ACACACAC", true},        // weight 16: two-letter words
    {"########", "GTTGTGGT", true},
    {"########", "ACGAACGA", false},
    {"###-#@-##@##", "AAAAAAAAAAAA", true},
    {"###-#@-##@##", "CCCGCTACCTCC", true},   // C over the structure, other letters under jokers
    {"###-#@-##@##", "ATATATATATAT", true},
    {"###-#@-##@##", "ACGTACGTACGT", false},
};

TEST_F(KeyIndex, LowComplexityKeycodesAreExcluded) {
    for (const auto& c : exclusion_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.word);
        SetUp();
        seeds({c.pattern});
        const std::string word = c.word;
        index(word + "N" + word);
        if (c.excluded) {
            EXPECT_EQ(first_of_word(word), keycode_excluded);
            EXPECT_EQ(keys->keycode_list_count[0], 0);
        } else {
            const std::int64_t n = static_cast<std::int64_t>(word.size());
            EXPECT_EQ(run_of_word(word), (std::vector<std::int64_t>{n, 2 * n + 1}));
        }
    }
}

TEST_F(KeyIndex, ExclusionsSurviveOverflowAndEveryReset) {
    // Every keycode's run is checked against a plain map of word ends; under "########"
    // (weight 16) a word of at most two distinct letters is excluded.
    seeds({"########"});
    // The 40000-letter chunk holds far more than 16384 distinct keycodes: overflow packing,
    // then a full reset at the next call; the others take the partial reset.
    const std::string low = "AAAAAAAAN" "CCCCCCCCN" "ACACACACN" "GTTGTGGTN";
    const std::vector<std::string> chunks = {
        low + random_bases(300, 1),
        random_bases(40000, 2) + "N" + low,
        low + random_bases(500, 3) + "N" + low,
        random_bases(200, 4) + "N" + low,
    };
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE(c);
        index(chunks[c]);
        std::map<std::int64_t, std::vector<std::int64_t>> expected;
        for (std::int64_t j = 0; j + 8 <= static_cast<std::int64_t>(seq.size()); ++j) {
            const std::int64_t k = keycode(0, seq.data(), j);
            const std::set<std::uint8_t> letters(seq.begin() + j, seq.begin() + j + 8);
            if (k >= 0 && letters.size() > 2) expected[k].push_back(j + 8);
        }
        EXPECT_EQ(keys->keycode_list_count[0] == keycode_list_max, c == 1);
        for (std::int64_t k = 0; k < (1 << 16); ++k) {
            const auto it = expected.find(k);
            ASSERT_EQ(run(k), it == expected.end() ? std::vector<std::int64_t>{} : it->second) << k;
        }
        for (const char* word : {"AAAAAAAA", "CCCCCCCC", "ACACACAC", "GTTGTGGT"}) {
            SCOPED_TRACE(word);
            if (c != 1) {                          // the overflow packing gives offsets
                EXPECT_EQ(first_of_word(word), keycode_excluded);
            }
            EXPECT_EQ(run_of_word(word), std::vector<std::int64_t>{});
        }
    }
}

// Words separated by N: ACGT 9 times, CCGA 3 times, ten keycodes once (seed "####", K = 256).
std::string trimming_left() {
    std::string s;
    for (int r = 0; r < 9; ++r) s += "ACGTN";
    for (int r = 0; r < 3; ++r) s += "CCGAN";
    for (const char* w : {"AAAC", "AAAG", "AAAT", "AACA", "AACC", "AACG", "AACT", "AAGA", "AAGC", "AAGG"})
        s += std::string(w) + "N";
    return s;
}

struct trim_case {
    double t;
    bool acgt_removed, ccga_removed;
};
// h = (1 - t / 16) 256: t = 0 and 0.001 keep all; h in [10, 11) stops at class 1 (counts up
// to 3 kept); a negative h stops at class 0 (counts above 1 go).
constexpr trim_case trim_cases[] = {
    {0.0, false, false},
    {0.001, false, false},
    {(256.0 - 10.5) / 16.0, true, false},
    {100.0, true, true},
};

TEST_F(KeyIndex, TrimmingRemovesTheMostFrequentKeycodes) {
    seeds({"####"});
    std::int64_t removed_before = 0;
    for (const auto& c : trim_cases) {
        SCOPED_TRACE(c.t);
        params.trim = c.t;
        index(trimming_left());
        const std::int64_t removed = keys->nb_keys_removed - removed_before;
        removed_before = keys->nb_keys_removed;
        EXPECT_EQ(removed, (c.acgt_removed ? 1 : 0) + (c.ccga_removed ? 1 : 0));
        EXPECT_EQ(run_of_word("ACGT").size(), c.acgt_removed ? 0u : 9u);
        EXPECT_EQ(run_of_word("CCGA").size(), c.ccga_removed ? 0u : 3u);
        EXPECT_EQ(run_of_word("AAGG"), (std::vector<std::int64_t>{109}));
        // The removed occurrences leave the packed array too.
        EXPECT_EQ(entries, 22 - (c.acgt_removed ? 9 : 0) - (c.ccga_removed ? 3 : 0) + 12);
    }
}

}  // namespace
}  // namespace zelk
