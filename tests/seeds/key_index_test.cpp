/*
 * Checks the index that CreateKeyList builds over an encoded sequence, where looking up a keycode
 * gives the end positions of its words in increasing order. The fixture keeps one key_tables
 * across calls to index(), so what carries over from chunk to chunk is tested too, and it compares
 * 64-bit runs with 32-bit ones. Cases with hand-worked positions come first, then a comparison
 * with a plain direct-mapped implementation over many seeds and trimming levels. The last test
 * splits the build into ranges and expects the same table entries as a build in one go.
 */
#include "seeds/key_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// Order of use in a test: seeds(), then index(), then the lookups, which read the lists and the
// seed number left by the latest index().
class KeyIndex : public ::testing::Test {
protected:
    // Some tests also call this inside their loops, before installing another pattern. The new
    // key_tables keeps anything gathered under one pattern from reaching the next, whose keycodes
    // may have another width.
    void SetUp() override {
        params = run_params{};
        newline_pending = false;
        reset_unindexable_codes();
        install_default_seeds();
        keys = std::make_unique<key_tables>();
    }
    // Masking set by mask_lowercase_codes() is global and would otherwise leak into later tests of
    // the same process.
    void TearDown() override { reset_unindexable_codes(); }

    // Installs the patterns in order, so that pieces[s] is seed s, and expects -1 from the parser.
    // A failed ASSERT leaves this helper but not the calling test.
    static void seeds(const std::vector<std::string>& pieces) {
        ::testing::internal::CaptureStderr();               // end-position warnings
        ASSERT_EQ(parse_seed_patterns(pieces), -1);
        ::testing::internal::GetCapturedStderr();
    }
    // Indexes `letters` with seed s, keeping the index for lookups. The 64-bit runs are built
    // first and kept beside the 32-bit ones: both must give the same runs.
    void index(std::string_view letters, std::int64_t s = 0) {
        // Kept as a member because tests recompute the expected keycodes from these same codes
        // once index() has returned.
        seq = encode(letters);
        const std::int64_t len = static_cast<std::int64_t>(seq.size());
        std::int64_t wide_entries = 0;
        const std::int64_t removed = keys->nb_keys_removed;   // counted once, as in a run
        // Both builds share *keys, so the 32-bit build starts from tables the 64-bit one has just
        // used; a chunk is thus also tested as its own successor.
        wide_runs = CreateKeyList(seq.data(), len, s, *keys, &wide_entries, true);
        keys->nb_keys_removed = removed;
        listcompress = CreateKeyList(seq.data(), len, s, *keys, &entries);
        EXPECT_TRUE(wide_runs.is_wide());
        EXPECT_FALSE(listcompress.is_wide());
        EXPECT_EQ(wide_entries, entries);
        seed = s;
    }
    // Widens the run to 64 bits whatever the stored type, so that results of both widths compare
    // directly. Ix must match the width the list was built with. A keycode without occurrences
    // gives an empty vector.
    template <class Ix>
    static std::vector<std::int64_t> ends_of(const key_list& l, std::int64_t k) {
        const key_run<Ix> r = key_lookup<Ix>(l, k);
        std::vector<std::int64_t> ends;
        for (std::int64_t i = 0; i < r.bound; ++i) ends.push_back(r.at[i]);
        return ends;
    }
    // Returns the 32-bit run after checking it against the 64-bit one, so each lookup made through
    // here tests both widths.
    std::vector<std::int64_t> run(std::int64_t k) const {
        const std::vector<std::int64_t> ends = ends_of<std::int32_t>(listcompress, k);
        EXPECT_EQ(ends_of<std::int64_t>(wide_runs, k), ends) << "keycode " << k;
        return ends;
    }
    // The word must be at least as long as the seed's span, since keycode() reads it from position
    // 0. A word with no keycode fails the test and yields an empty run, so that no negative
    // keycode reaches the lookup.
    std::vector<std::int64_t> run_of_word(std::string_view word) const {
        const std::vector<std::uint8_t> w = encode(word);
        const std::int64_t k = keycode(seed, w.data(), 0);
        EXPECT_GE(k, 0) << word;
        return k < 0 ? std::vector<std::int64_t>{} : run(k);
    }
    bool excluded_word(std::string_view word) const {
        const std::vector<std::uint8_t> w = encode(word);
        return keycode_is_excluded(seed, keycode(seed, w.data(), 0));
    }

    std::unique_ptr<key_tables> keys;
    std::vector<std::uint8_t> seq;
    key_list listcompress;
    key_list wide_runs;
    // Entry count reported by the 32-bit build; index() checks that the 64-bit build reports the
    // same.
    std::int64_t entries = 0;
    std::int64_t seed = 0;
};

TEST_F(KeyIndex, RunHoldsWordEndsInOrder) {
    seeds({"####"});
    std::string left(45, 'N');
    // An end is the start plus the span: starts 1, 5 and 36 give ends 5, 9 and 40. The first two
    // copies touch, so the three words across their joint are indexed as well, CGTA from 2 to 6
    // among them. The N letters rule out the rest.
    for (const std::size_t at : {1, 5, 36}) left.replace(at, 4, "ACGT");
    index(left);
    EXPECT_EQ(run_of_word("ACGT"), (std::vector<std::int64_t>{5, 9, 40}));
    EXPECT_EQ(run_of_word("CGTA"), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(run_of_word("TTTT"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(entries, 6);                              // 3 ACGT, CGTA, GTAC, TACG
}

// The words start at 0, 5 and 10, hence ends 4, 9 and 14. N and R break up the windows between
// them in both passes; masking additionally drops the lowercase word, which takes entries from 3
// to 2.
TEST_F(KeyIndex, UnindexableLettersKeepWordsOut) {
    seeds({"####"});
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "-l" : "no -l");
        // Masking changes the global code table, so each pass starts from the unmasked state.
        reset_unindexable_codes();
        if (masked) mask_lowercase_codes();
        index("ACGTNacgtRACGT");
        EXPECT_EQ(run_of_word("ACGT"), masked ? (std::vector<std::int64_t>{4, 14})
                                              : (std::vector<std::int64_t>{4, 9, 14}));
        EXPECT_EQ(entries, masked ? 2 : 3);
    }
}

// With no complete word to index, the lookup must still work for the whole keycode range of each
// default seed, and find nothing. ASSERT stops at the first bad keycode instead of reporting
// thousands.
TEST_F(KeyIndex, SequenceShorterThanSpanGivesEmptyIndex) {
    const std::string left = "ACGTACGTACG";              // 11 letters, spans 12 and 15
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
        SCOPED_TRACE(s);
        index(left, s);
        EXPECT_EQ(entries, 0);
        const std::int64_t K = std::int64_t{1} << gv_motif_weight[s];
        for (std::int64_t k = 0; k < K; ++k) ASSERT_EQ(run(k).size(), 0u) << k;
    }
}

struct exclusion_case {
    const char* pattern;
    const char* word;
    bool excluded;
};
// Codes are A 0, C 1, G 2, T 3, and '@' keeps the low bit. In CCCGCTACCTCC the two T letters fall
// under '@', where 3 and 1 both give 1, so the key equals that of a word of C alone.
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
        // A new pattern needs new tables; without this call the loop would go on with those used
        // for the previous pattern.
        SetUp();
        seeds({c.pattern});
        const std::string word = c.word;
        // The N keeps words from straddling the two copies, so just two windows can be indexed.
        // For ACACAC, n is 6 and the ends are 6 and 13.
        index(word + "N" + word);
        EXPECT_EQ(excluded_word(word), c.excluded);
        // An excluded word still has a keycode of 0 or more, so its lookup is valid; it is the run
        // that must be empty, and with both copies gone the index holds nothing.
        if (c.excluded) {
            EXPECT_EQ(run_of_word(word), std::vector<std::int64_t>{});
            EXPECT_EQ(entries, 0);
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
    // Low-complexity words appear in all four chunks, before and after the overflowing one, so an
    // exclusion lost in a reset would show up as a non-empty run.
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
        // The expected runs come straight from the sequence: j + 8 is the end of the 8-letter word
        // at j, and going through j in order keeps the ends increasing. The set counts distinct
        // letter codes, which stands in for the exclusion rule.
        for (std::int64_t j = 0; j + 8 <= static_cast<std::int64_t>(seq.size()); ++j) {
            const std::int64_t k = keycode(0, seq.data(), j);
            const std::set<std::uint8_t> letters(seq.begin() + j, seq.begin() + j + 8);
            if (k >= 0 && letters.size() > 2) expected[k].push_back(j + 8);
        }
        // All 65536 keycodes are looked up, so entries left over from an earlier chunk are caught
        // as well as missing ones.
        for (std::int64_t k = 0; k < (1 << 16); ++k) {
            const auto it = expected.find(k);
            ASSERT_EQ(run(k), it == expected.end() ? std::vector<std::int64_t>{} : it->second) << k;
        }
        for (const char* word : {"AAAAAAAA", "CCCCCCCC", "ACACACAC", "GTTGTGGT"}) {
            SCOPED_TRACE(word);
            EXPECT_TRUE(excluded_word(word));
            EXPECT_EQ(run_of_word(word), std::vector<std::int64_t>{});
        }
    }
}

// Words separated by N: ACGT 9 times, CCGA 3 times, ten keycodes once (seed "####", K = 256).
std::string trimming_left() {
    // The repeated words take 9 * 5 + 3 * 5 = 60 letters. The tenth single word, AAGG, starts at
    // 60 + 9 * 5 = 105 and ends at 109, the position the test expects. Entries total 9 + 3 + 10 =
    // 22.
    std::string s;
    for (int r = 0; r < 9; ++r) s += "ACGTN";
    for (int r = 0; r < 3; ++r) s += "CCGAN";
    for (const char* w : {"AAAC", "AAAG", "AAAT", "AACA", "AACC", "AACG", "AACT", "AAGA", "AAGC", "AAGG"})
        s += std::string(w) + "N";
    return s;
}

// A trimming level t and which of the two repeated words it removes. For the third case h = 256 -
// 16 t = 10.5: the ten single words do not exceed it, adding CCGA makes 11, which does, so counts
// up to 3 stay and ACGT with 9 goes.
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
    // The same key_tables serves all cases and nb_keys_removed accumulates, so each case is judged
    // by the difference.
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
        // The removed occurrences leave the runs too.
        EXPECT_EQ(entries, 22 - (c.acgt_removed ? 9 : 0) - (c.ccga_removed ? 3 : 0));
    }
}

// The direct-mapped index the compact one replaced, as the oracle: per-keycode tables of 2^w
// entries kept across chunks (first occurrence or -1, excluded -2, count), with a list of the
// first 16384 keycodes seen for the partial reset, the trimming histogram and the runs.
struct direct_mapped {
    std::int64_t s = 0;
    // first holds the end of the first occurrence, not its start. In listed, the leading nb_listed
    // slots are valid; the rest may be stale.
    std::vector<std::int64_t> first, count, listed;
    std::int64_t nb_listed = 0;
    // Grows from call to call; the test sets it back to zero after each chunk.
    std::int64_t removed = 0;
    std::map<std::int64_t, std::vector<std::int64_t>> runs;   // non-empty runs only

    static constexpr std::int64_t list_max = 16384;

    // Walks the structure symbol by symbol and marks each key that a word made of letters a and b
    // can have. '#' appends two bits and '@' the low bit. Where a and b share that bit, as A and G
    // do, the second branch would repeat the first and is skipped. Passing a equal to b marks the
    // single-letter word.
    void mark_words(const std::string& structure, std::size_t at, std::int64_t key, std::int64_t a,
                    std::int64_t b) {
        if (at == structure.size()) {
            first[static_cast<std::size_t>(key)] = -2;
            return;
        }
        if (structure[at] == '#') {
            mark_words(structure, at + 1, key * 4 + a, a, b);
            if (b != a) mark_words(structure, at + 1, key * 4 + b, a, b);
            return;
        }
        mark_words(structure, at + 1, key * 2 + (a & 1), a, b);
        if ((b & 1) != (a & 1)) mark_words(structure, at + 1, key * 2 + (b & 1), a, b);
    }
    void mark_exclusions() {
        std::string structure;
        for (const char ch : gp_motif[s])
            if (ch == '#' || ch == '@') structure.push_back(ch);
        // With neither '#' nor '@' in the pattern, keycode 0 is the one marked.
        if (structure.empty()) {
            first[0] = -2;
            return;
        }
        const std::int64_t w = gv_motif_weight[s];
        if (w >= 12)
            for (std::int64_t c = 0; c < 4; ++c) mark_words(structure, 0, 0, c, c);
        if (w >= 16) {
            // The six unordered pairs of distinct base codes; single letters have been marked
            // above, since a weight of 16 also passes the test for 12.
            constexpr std::int64_t pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
            for (const auto& p : pairs) mark_words(structure, 0, 0, p[0], p[1]);
        }
    }
    // Class j covers counts from 2^j to 2^(j+1) - 1, and class 0 takes 0 as well. So 1 is in class
    // 0, 3 in class 1 and 9 in class 3.
    static std::int64_t count_class(std::int64_t c) {
        std::int64_t j = 0;
        while (c > (std::int64_t{2} << j) - 1) ++j;
        return j;
    }

    // Resets what the previous chunk left, counts the keycodes, picks the trimming class from a
    // histogram of the counts, then reads the sequence again to collect the runs that remain.
    // Calls must follow chunk order, since the kind of reset depends on the chunk before.
    void index(const std::vector<std::uint8_t>& left) {
        const std::int64_t w = gv_motif_weight[s], n = gv_motif_span[s];
        const std::int64_t K = std::int64_t{1} << w;
        const std::int64_t len = static_cast<std::int64_t>(left.size());
        const auto at = [](std::int64_t k) { return static_cast<std::size_t>(k); };
        if (first.empty()) {
            first.assign(at(K + 1), -1);
            count.assign(at(K), 0);
            listed.assign(at(list_max), 0);
            mark_exclusions();
        } else if (nb_listed < list_max) {
            // Enough while the list has room, as it then names every keycode seen. Excluded
            // keycodes are never listed, so writing -1 here cannot undo a -2.
            for (std::int64_t r = 0; r < nb_listed; ++r) {
                count[at(listed[at(r)])] = 0;
                first[at(listed[at(r)])] = -1;
            }
        } else {
            // A full list may have missed keycodes, so the whole table is cleared. Entries of -2
            // are left as they are.
            std::fill(count.begin(), count.end(), 0);
            for (auto& v : first)
                if (v >= 0) v = -1;
            mark_exclusions();
        }
        nb_listed = 0;
        for (std::int64_t j = 0; j <= len - n; ++j) {
            const std::int64_t k = keycode(s, left.data(), j);
            if (k < 0 || first[at(k)] == -2) continue;
            if (first[at(k)] == -1) {
                first[at(k)] = j + n;
                if (nb_listed < list_max) listed[at(nb_listed++)] = k;
            }
            ++count[at(k)];
        }
        // True from exactly 16384 distinct keycodes on, since the list cannot tell whether more
        // followed.
        const bool overflow = nb_listed == list_max;
        std::int64_t H[64] = {};
        // After an overflow all K keycodes enter the histogram, and those with no occurrence fall
        // into class 0. Otherwise just the listed ones count, so the sum below stays at or under
        // nb_listed.
        const std::int64_t nk = overflow ? K : nb_listed;
        for (std::int64_t r = 0; r < nk; ++r) ++H[count_class(count[at(overflow ? r : listed[at(r)])])];
        const double Kd = static_cast<double>(K);
        const double h = (1.0 - (params.trim + 1e-32) / std::sqrt(Kd)) * Kd;
        std::int64_t J = -1, sum = 0;
        // J is the first class at which the running total passes h, or -1 when none does. At trim
        // 0, h equals K, which the total cannot exceed, so nothing is removed.
        for (std::int64_t j = 0; j <= 62 && J < 0; ++j) {
            sum += H[j];
            if (static_cast<double>(sum) > h) J = j;
        }
        std::set<std::int64_t> gone;
        if (J >= 0) {
            for (std::int64_t r = 0; r < nk; ++r) {
                const std::int64_t k = overflow ? r : listed[at(r)];
                // Class J itself is kept: J = 1 removes counts above 3. The test on first leaves
                // out excluded and unseen keycodes.
                if (first[at(k)] >= 0 && count[at(k)] > (std::int64_t{2} << J) - 1) {
                    gone.insert(k);
                    ++removed;
                }
            }
        }
        // Trimming is decided afresh for each chunk: gone is local, and first keeps its value for
        // a trimmed keycode.
        runs.clear();
        for (std::int64_t j = 0; j <= len - n; ++j) {
            const std::int64_t k = keycode(s, left.data(), j);
            if (k < 0 || first[at(k)] < 0 || gone.count(k) != 0) continue;
            runs[k].push_back(j + n);
        }
    }
};

// The strongest trimming, 1e6 on a seed of weight 22, has K = 4194304 and a square root of 2048,
// so h is far below zero and any keycode occurring more than once is removed.
struct oracle_case {
    const char* pattern;
    double trim;
};
// Light seeds (one directory entry per keycode) and heavy ones (a directory by high bits),
// with '@', class and exact symbols, at trimming levels that keep all, some and most.
constexpr oracle_case oracle_cases[] = {
    {"####", 0.001},           {"####", 3.0},            {"######@", 0.5},
    {"########", 0.001},       {"##R#N#@##", 0.001},     {"###-#@-##@##", 0.001},
    {"###########", 0.001},    {"####-#@-##@###", 0.001}, {"####-#@-##@###", 1e6},
    {"A###-#@-##@####", 0.001}, {"######--#-#--#-##", 30.0},
};

TEST_F(KeyIndex, MatchesTheDirectMappedOracle) {
    // Chunks one after the other in one record, as a run indexes them: few and many distinct
    // keycodes (the oracle's partial and full resets), repeats, low complexity, N runs.
    const std::string low = "AAAAAAAAAAAAAAAAAAAAN" "CACACACACACACACACACAN" "GTTGTGGTGGTTGTGGTTTGN";
    std::string repeats;
    // An N follows rounds 0, 3, 6 and so on; elsewhere the pieces touch, so words across the
    // joints are indexed too.
    for (int r = 0; r < 40; ++r) repeats += random_bases(25, 7) + (r % 3 == 0 ? "N" : "");
    const std::vector<std::string> chunks = {
        random_bases(3000, 11) + low,
        random_bases(40000, 12) + "N" + repeats,
        low + repeats + random_bases(500, 13),
        random_bases(20, 14),
        repeats + repeats + low + random_bases(30000, 15),
    };
    for (const auto& c : oracle_cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " -t " << c.trim);
        SetUp();
        seeds({c.pattern});
        params.trim = c.trim;
        // Lives as long as the fixture's key_tables does, so both carry state through the same
        // chunks.
        direct_mapped oracle;
        for (std::size_t ch = 0; ch < chunks.size(); ++ch) {
            SCOPED_TRACE(ch);
            const std::int64_t removed = keys->nb_keys_removed;
            index(chunks[ch]);
            // Must follow index(), which fills seq with this chunk's codes.
            oracle.index(seq);
            EXPECT_EQ(keys->nb_keys_removed - removed, oracle.removed);
            oracle.removed = 0;
            std::int64_t total = 0;
            for (const auto& [k, ends] : oracle.runs) {
                ASSERT_EQ(run(k), ends) << "keycode " << k;
                total += static_cast<std::int64_t>(ends.size());
            }
            // Together with the matching runs above, an equal total means that no other keycode
            // holds entries.
            EXPECT_EQ(entries, total);
            // Keycodes with no run, near and far from those with one.
            std::mt19937_64 rng(ch);
            const std::int64_t K = std::int64_t{1} << gv_motif_weight[0];
            for (int r = 0; r < 3000; ++r) {
                const std::int64_t k = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(K));
                // Heavy seeds have millions of keycodes, so absent ones are sampled. k ^ 1 differs
                // in the lowest bit, which also tests the direct neighbour of a keycode that may
                // be present.
                for (const std::int64_t q : {k, k ^ 1}) {
                    if (oracle.runs.count(q) == 0) {
                        ASSERT_EQ(run(q), std::vector<std::int64_t>{}) << q;
                    }
                }
            }
            // Covers the whole range for weights up to 16, as 2^16 is 65536; for heavier seeds it
            // checks the low keycodes.
            for (std::int64_t k = 0; k < K && k < 70000; ++k)
                EXPECT_EQ(keycode_is_excluded(0, k), oracle.first[static_cast<std::size_t>(k)] == -2) << k;
        }
    }
}


// The tables of one build, entry by entry, with their lengths read from the directory.
template <class Ix>
std::vector<std::vector<std::int64_t>> table_entries(const key_list& l, std::int64_t s) {
    // With shift 0 the last directory entry is the number of occurrences. Otherwise it is the
    // number of distinct keycodes nk, and keys holds two values for each plus a closing pair whose
    // second value is the number of occurrences. The padding after the occurrences is copied too,
    // so it must match as well.
    const key_table<Ix>& t = table_of<Ix>(l);
    const std::int64_t w = gv_motif_weight[s];
    const std::int64_t dir_len = l.shift == 0 ? (std::int64_t{1} << w) + 2 : (std::int64_t{1} << (w - l.shift)) + 1;
    const std::int64_t nk = l.shift == 0 ? 0 : t.dir[dir_len - 1];
    const std::int64_t total = l.shift == 0 ? t.dir[dir_len - 1] : t.keys[2 * nk + 1];
    const auto copy = [](const Ix* p, std::int64_t n) { return std::vector<std::int64_t>(p, p + n); };
    return {copy(t.dir.get(), dir_len), copy(t.occ.get(), total + listcompress_pad),
            l.shift == 0 ? std::vector<std::int64_t>{} : copy(t.keys.get(), 2 * nk + 2)};
}

TEST_F(KeyIndex, RangesBuildTheSameTables) {
    // A tandem repeat long enough to be trimmed and to cross many range boundaries, a
    // homopolymer left out as low complexity, N runs, and a sequence shorter than the ranges.
    std::string tandem;
    for (int r = 0; r < 300; ++r) tandem += "ACGTTGCA";
    const std::vector<std::string> sequences = {
        random_bases(6001, 21) + tandem + std::string(500, 'A') + "NNN" + random_bases(3333, 22) + tandem,
        random_bases(40, 23),
    };
    // For weight 18, K is 262144 and -t 30 gives h = 262144 - 30 * 512 = 246784. The long sequence
    // has 14637 letters and cannot reach that many keycodes, hence no trimming there.
    struct pattern_case {
        const char* pattern;
        bool two_level;
        bool trims;           // at the highest -t
    };
    constexpr pattern_case patterns[] = {{"####", false, true},
                                         {"######@", false, true},
                                         {"###-#@-##@##", false, false},
                                         {"#####-#@-##@###", true, false},
                                         {"#####--#-#--#-#####", true, false}};
    // Jobs run first to last and last to first, so that no range may lean on another having
    // run or not yet.
    const run_jobs forwards = [](std::int64_t n, const std::function<void(std::int64_t)>& job) {
        for (std::int64_t i = 0; i < n; ++i) job(i);
    };
    const run_jobs backwards = [](std::int64_t n, const std::function<void(std::int64_t)>& job) {
        for (std::int64_t i = n - 1; i >= 0; --i) job(i);
    };
    // With 64 ranges the 40-letter sequence has fewer words than ranges, 37 under "####", so some
    // ranges have no word of their own.
    const std::pair<std::int64_t, const run_jobs*> splits[] = {{2, &forwards}, {3, &backwards}, {7, &forwards}, {64, &backwards}};
    for (const auto& p : patterns) {
        for (const double trim : {0.001, 3.0, 30.0}) {
            SetUp();
            seeds({p.pattern});
            params.trim = trim;
            for (std::size_t q = 0; q < sequences.size(); ++q) {
                const std::vector<std::uint8_t> letters = encode(sequences[q]);
                const std::int64_t len = static_cast<std::int64_t>(letters.size());
                for (const bool wide : {false, true}) {
                    // Reference and split builds each start from fresh tables, so a difference can
                    // come from the ranges alone.
                    key_tables one_keys;
                    std::int64_t one_entries = 0;
                    const key_list one = CreateKeyList(letters.data(), len, 0, one_keys, &one_entries, wide);
                    // The short sequence may take the two-level directory whatever the seed.
                    if (q == 0) {
                        EXPECT_EQ(one.shift != 0, p.two_level) << p.pattern;
                    }
                    for (const auto& [ranges, run] : splits) {
                        SCOPED_TRACE(testing::Message() << p.pattern << " -t " << trim << " sequence " << q
                                                        << (wide ? " wide " : " narrow ") << ranges << " ranges"
                                                        << (run == &forwards ? " forwards" : " backwards"));
                        key_tables many_keys;
                        std::int64_t many_entries = 0;
                        const key_list many =
                            CreateKeyList(letters.data(), len, 0, many_keys, &many_entries, wide, ranges, run);
                        EXPECT_EQ(many.shift, one.shift);
                        EXPECT_EQ(many_entries, one_entries);
                        EXPECT_EQ(many_keys.nb_keys_removed, one_keys.nb_keys_removed);
                        if (wide) {
                            // Compares the raw arrays, not lookups, so a different layout fails
                            // even if it would answer the same.
                            EXPECT_EQ(table_entries<std::int64_t>(many, 0), table_entries<std::int64_t>(one, 0));
                        } else {
                            EXPECT_EQ(table_entries<std::int32_t>(many, 0), table_entries<std::int32_t>(one, 0));
                        }
                    }
                    if (trim == 30.0 && q == 0) {
                        EXPECT_EQ(one_keys.nb_keys_removed > 0, p.trims) << p.pattern;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelk
