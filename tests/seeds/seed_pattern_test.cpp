/*
 * Pins how parse_seed_patterns turns a list of seed texts into the global motif table: stored
 * characters, weights, spans, order, warnings on standard error and the returned index of an
 * over-heavy seed. The fixture reinstalls the two default seeds before each test, because the
 * table is global and would otherwise carry over. Tests then go through parse(), which captures
 * standard error around one call, and compare the globals with values worked out by hand.
 */
#include "seeds/seed_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"

namespace zelk {
namespace {

// Both warning texts are matched byte for byte, including the blank before the line end, and their
// lengths serve to account for the whole output.
constexpr std::string_view invalid_text =
    "* Warning : \"some Invalid chars in the seed : Silently replaced by \\'-\\'\" \n";
constexpr std::string_view ends_text =
    "* Warning : \"chars Other than Full Matches ('#'/'1'/'N') or Partial Matches "
    "('@'/'R'/'Y'/'S'/'W'/'M'/'K') at first or last position of the Seeds are Strongly "
    "Discouraged!!\" \n";

std::int64_t count_of(const std::string& text, std::string_view what) {
    std::int64_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SeedPattern : public ::testing::Test {
protected:
    void SetUp() override {
        // A pending newline left by an earlier test could put a line end before the first warning
        // and break the exact comparisons.
        newline_pending = false;
        install_default_seeds();
    }
    // Parses quietly and hands back what went to standard error.
    std::string parse(const std::vector<std::string>& pieces, std::int64_t* heavy = nullptr) {
        ::testing::internal::CaptureStderr();
        const std::int64_t h = parse_seed_patterns(pieces);
        if (heavy != nullptr) *heavy = h;
        return ::testing::internal::GetCapturedStderr();
    }
    // Copies just the first gv_nbmotif entries; what lies behind the count has to be read from
    // gp_motif itself.
    static std::vector<std::string> table() {
        return std::vector<std::string>(gp_motif, gp_motif + gv_nbmotif);
    }
};

TEST_F(SeedPattern, DefaultsAreInstalledDirectly) {
    EXPECT_EQ(gv_nbmotif, 2);
    EXPECT_EQ(table(), (std::vector<std::string>{"###-#@-##@##", "###--#-#--#-###"}));
    // Eight '#' at 2 each and two '@' at 1 each give 18; the second seed reaches 18 with nine '#'.
    EXPECT_EQ(gv_motif_weight[0], 18);
    EXPECT_EQ(gv_motif_weight[1], 18);
    EXPECT_EQ(gv_motif_span[0], 12);
    EXPECT_EQ(gv_motif_span[1], 15);
    EXPECT_EQ(gv_motif_span_min, 12);
    EXPECT_EQ(gv_motif_span_max, 15);
    // The parser agrees with the installed values.
    EXPECT_EQ(parse({"###-#@-##@##", "###--#-#--#-###"}), "");
    EXPECT_EQ(gv_motif_weight[0] + gv_motif_weight[1], 36);
    EXPECT_EQ(gv_motif_span_min, 12);
}

struct normalise_case {
    std::string_view pattern, stored;
    std::int64_t weight, span, invalid_warnings, ends_warnings;
};
// Weight is 2 for '#', '1' and 'N', and 1 for '@', 'X' and R, Y, S, W, M, K; the other characters
// weigh 0 yet count in the span. RYNNNNNnnnNNNN thus weighs 1 + 1 + 9 * 2 = 20 over 14 positions.
// '*', '0' and '_' become '-' silently, while U, u, x and B also cost a warning each.
constexpr normalise_case normalise_cases[] = {
    {"1#1", "###", 6, 3, 0, 0},
    {"X@", "@@", 2, 2, 0, 0},
    {"RYNNNNNnnnNNNN", "RYNNNNNnnnNNNN", 20, 14, 0, 0},
    {"#u#", "#-#", 4, 3, 1, 0},
    {"-##", "-##", 4, 3, 0, 1},
    {"-#-", "-#-", 2, 3, 0, 2},
    {"#*0_-#", "#----#", 4, 6, 0, 0},
    {"KMRSWY", "KMRSWY", 6, 6, 0, 0},
    {"#ACGTacgtkmnrstwy#", "#ACGTacgtkmnrstwy#", 4, 18, 0, 0},
    {"a", "a", 0, 1, 0, 1},                     // one character: tested as first only
    {"@", "@", 1, 1, 0, 0},
    {"U#xB", "-#--", 2, 4, 3, 2},
    {"#\xc3\xa9#", "#--#", 4, 4, 2, 0},         // each byte of a multibyte letter counts
    {"", "", 0, 0, 0, 0},                       // no first or last position to warn about
};

TEST_F(SeedPattern, NormalisesWeighsAndWarns) {
    for (const auto& c : normalise_cases) {
        SCOPED_TRACE(std::string(c.pattern));
        const std::string err = parse({std::string(c.pattern)});
        // An empty text still takes a slot, so slot 0 can be read in each case.
        ASSERT_EQ(gv_nbmotif, 1);
        EXPECT_EQ(gp_motif[0], c.stored);
        EXPECT_EQ(gv_motif_weight[0], c.weight);
        EXPECT_EQ(gv_motif_span[0], c.span);
        EXPECT_EQ(count_of(err, invalid_text), c.invalid_warnings);
        EXPECT_EQ(count_of(err, ends_text), c.ends_warnings);
        // Lengths must add up too: U#xB owes three invalid and two ends texts, and one byte more
        // would mean some other output.
        EXPECT_EQ(err.size(), c.invalid_warnings * invalid_text.size() +
                                  c.ends_warnings * ends_text.size());
    }
}

TEST_F(SeedPattern, WarningsComeInSeedOrderAfterEachSeedsCharacters) {
    // u# owes one warning of each kind, # none, and #x#x two invalid ones followed by a single one
    // for its last position.
    const std::string err = parse({"u#", "#", "#x#x"});
    EXPECT_EQ(err, std::string(invalid_text) + std::string(ends_text) + std::string(invalid_text) +
                       std::string(invalid_text) + std::string(ends_text));
}

TEST_F(SeedPattern, OrdersByExchangeProcedure) {
    parse({"##-#", "#-#", "##"});
    EXPECT_EQ(table(), (std::vector<std::string>{"##", "#-#", "##-#"}));
    EXPECT_EQ(gv_motif_span[0], 2);
    EXPECT_EQ(gv_motif_span[2], 4);
    EXPECT_EQ(gv_motif_weight[1], 4);
    EXPECT_EQ(gv_motif_span_min, 2);
    EXPECT_EQ(gv_motif_span_max, 4);

    // Spans 2, 2, 1: the exchange of positions 2 and 0 puts "##" after "@@", where a stable
    // sort would keep "##" first; the weights must travel with their patterns.
    parse({"##", "@@", "#"});
    EXPECT_EQ(table(), (std::vector<std::string>{"#", "@@", "##"}));
    // Weights were 4, 2, 2 in given order, so a 4 left at index 0 would show that they stayed
    // behind.
    EXPECT_EQ(gv_motif_weight[0], 2);
    EXPECT_EQ(gv_motif_weight[1], 2);
    EXPECT_EQ(gv_motif_weight[2], 4);
}

TEST_F(SeedPattern, ReplacesThePreviousTable) {
    parse({"#"});
    EXPECT_EQ(gv_nbmotif, 1);
    // Slot 1 held a default seed until now: it must be cleared, not just hidden by the smaller
    // count.
    EXPECT_EQ(gp_motif[1], "");
    EXPECT_EQ(gv_motif_span[1], 0);
    EXPECT_EQ(gv_motif_span_max, 1);

    std::vector<std::string> full(static_cast<std::size_t>(max_seeds), "#@");
    parse(full);
    EXPECT_EQ(gv_nbmotif, max_seeds);
    EXPECT_EQ(gp_motif[max_seeds - 1], "#@");
}

TEST_F(SeedPattern, EmptyAndUnweightedSeedsDoNotSetTheSmallestSpan) {
    parse({"", "##", ""});
    EXPECT_EQ(table(), (std::vector<std::string>{"", "", "##"}));
    EXPECT_EQ(gv_motif_span_min, 2);
    EXPECT_EQ(gv_motif_span_max, 2);

    // Spans are 3, 7 and 2, but only the middle seed has weight, so the smallest is 7 rather than
    // 2.
    parse({"ACG", "#-----#", "--"});
    EXPECT_EQ(gv_motif_span_min, 7);
    EXPECT_EQ(gv_motif_span_max, 7);

    parse({"ACGT", "--"});                      // no weight anywhere: every seed counts
    EXPECT_EQ(gv_motif_span_min, 2);
    EXPECT_EQ(gv_motif_span_max, 4);
}

struct heavy_case {
    std::vector<std::string> pieces;
    std::int64_t heavy;
};

TEST_F(SeedPattern, ReportsTheFirstSeedHeavierThan30BitsInGivenOrder) {
    // 15 '#' weigh exactly 30, which is still allowed; one '@' more makes 31 and is reported.
    const std::string w30(15, '#');
    const heavy_case cases[] = {
        {{w30}, -1},
        {{w30 + "@"}, 0},
        {{"#", w30, "@"}, -1},
        {{w30 + "#", "#"}, 0},                      // ordered to position 1, reported as 0
        {{"#", "@@", w30 + "--@", w30 + "##"}, 2},
        {{"", "1111111111111111"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pieces.back());
        std::int64_t heavy = 0;
        parse(c.pieces, &heavy);
        EXPECT_EQ(heavy, c.heavy);
        // A heavy seed is reported but stays in the table.
        EXPECT_EQ(gv_nbmotif, static_cast<std::int64_t>(c.pieces.size()));
    }
}

}  // namespace
}  // namespace zelk
