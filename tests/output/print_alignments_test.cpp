/*
 * Prints hand-made alignment lists through print_alignments and checks the text that display
 * layouts 0 to 5 produce. The fixture loads two small sequence files into the global inputs,
 * derives the reverse strand and sets scoring statistics that can be worked out by hand. After
 * that, add() links MAs into a list and print() captures what goes to gp_output. SetUp has to run
 * before either of them, and loops that need an empty list call TearDown and SetUp between cases.
 * The last test uses none of this state and checks the letter counters on a plain array of codes.
 */
#include "output/print_alignments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "hits/tuple.h"
#include "sequence/inputs.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"

namespace zelk {
namespace {

// The returned owner takes over the raw block. No constructors run on the elements, so T should be
// a plain type such as the integers and pointers used here.
template <class T>
owned<T[]> array_of(std::size_t n) {
    return owned<T[]>(static_cast<T*>(checked_calloc(n, sizeof(T), "test", "array_of()")));
}

// Builds the in-memory form of a sequence file: all letters run together as codes, with the chunk
// tables saying where each record starts. Records "chunkA" (100 letters) and "chunkB" (60) give
// size 160, chunk starts 0 and 100, and names at bytes 0 and 7 of the name buffer.
void load(sequence_data& s, const std::vector<std::pair<std::string, std::string>>& records) {
    std::string text, names;
    for (const auto& [name, letters] : records) {
        text += letters;
        names += name;
        names += '\0';
    }
    // Assigning an empty value first drops whatever an earlier load left, so no old table survives
    // beside the new ones.
    s = sequence_data{};
    s.size = static_cast<std::int64_t>(text.size());
    s.nbchunks = static_cast<std::int64_t>(records.size());
    s.data = array_of<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        s.data[i] = static_cast<std::uint8_t>(letter_code[static_cast<unsigned char>(text[i])]);
    s.names = array_of<char>(names.size());
    std::memcpy(s.names.get(), names.data(), names.size());
    // The entries point into s.names, not into the records, so they stay valid after load()
    // returns but only as long as that buffer lives.
    s.chunkname = array_of<const char*>(records.size());
    s.chunksize = array_of<std::int64_t>(records.size());
    s.chunkstart = array_of<std::int64_t>(records.size());
    std::int64_t start = 0, name_at = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        s.chunkname[k] = s.names.get() + name_at;
        s.chunkstart[k] = start;
        s.chunksize[k] = static_cast<std::int64_t>(records[k].second.size());
        start += s.chunksize[k];
        // The extra 1 steps over the terminating zero written after each name.
        name_at += static_cast<std::int64_t>(records[k].first.size()) + 1;
    }
}

// chunkA: lowercase at forward offsets 0..4 and an N at 95, so the forward span [0, 10) and
// the reverse-strand span [0, 10) (forward 90..99) count different letters.
std::string chunk_a() {
    // The length grows 5, 15, ... 95, 105 and is then cut to 100. The last repeat starts at 95, so
    // the N replaces its G and the final ten letters read CACGTNATTA.
    std::string s = "acgta";
    while (s.size() < 100) s += "GATTACACGT";
    s.resize(100);
    s[95] = 'N';
    return s;
}
// The ten letters from offset 5 are GATTACACGT, the right-hand span [5, 15) used by most cases.
const std::string target_text = "CCCCCGATTACACGTTTGGATCCAAGTCAGTCCTAGGATCGGCATGCATG";   // 50

// Offsets are 0-based with exclusive ends. For reverse = 1 the left offsets count along the
// reverse strand, so [0, 10) of the 100-letter chunkA is forward 90..99. left_chunk is set on its
// own and is not derived from the offsets.
struct ma_spec {
    std::int64_t left_begin, left_end, right_begin, right_end;
    std::uint8_t reverse = 0;
    std::int64_t left_chunk = 0;
};

// Owns the global state that the printer reads and the MAs under test. Both hooks are also called
// by hand inside loops, so each has to leave the fixture ready for the other.
class PrintAlignments : public ::testing::Test {
protected:
    // Kept in list order: the front is the head given to the printer, and each MA is linked to the
    // following one through next.
    std::vector<MA*> mas;

    void SetUp() override {
        params = run_params{};
        load(gv_files[0], {{"chunkA", chunk_a()}, {"chunkB", std::string(60, 'G')}});
        load(gv_files[1], {{"target", target_text}});
        gp_first = &gv_files[0];
        gp_second = &gv_files[1];
        // Needs the letters and chunk tables of the first file, so it comes after load() and after
        // gp_first is set.
        CreateDataReverseComplement(gp_first->data.get(), gp_first->size, gp_first->nbchunks,
                                    gp_first->chunksize.get(), gp_first->chunkstart.get(), data_rev);
        // bit score = score, E-value = m * n * 2^-score with m = 160, n = 50.
        lambda = 0.6931471805599453;
        // With lambda = ln 2 and K = 1 a raw score of 20 is also a bit score of 20.
        K = 1.0;
        gp_output = std::tmpfile();
        ASSERT_NE(gp_output, nullptr);
    }
    // Frees the MAs one by one and empties the vector, so that a second call cannot free them
    // again. The stream is closed only when there is one, for the same reason.
    void TearDown() override {
        for (MA* a : mas) free_MA(a);
        mas.clear();
        if (gp_output != nullptr) std::fclose(gp_output);
        gp_output = nullptr;
        gv_files[0] = sequence_data{};
        gv_files[1] = sequence_data{};
        data_rev.reset();
        lambda = K = -1.0;
        params = run_params{};
    }

    // A gapless MA of identical pairs: one tuple over the whole span, counts as the
    // traceback would leave them.
    MA* add(const ma_spec& s, std::int64_t score = 20) {
        // The storage comes from checked_malloc and the object is built in place. Mutation and gap
        // counters that are not set below keep what MA{} gives them, and the expected 100.00
        // identity rests on those counters, not on the letters: acgtaGATTA faces GATTACACGT.
        MA* a = new (checked_malloc(sizeof(MA), "ma", "test")) MA{};
        a->left_begin = s.left_begin;
        a->left_end = s.left_end;
        a->right_begin = s.right_begin;
        a->right_end = s.right_end;
        a->reverse = s.reverse;
        a->left_chunk = s.left_chunk;
        a->score = score;
        a->entropy = 2.5f;
        // The arguments are the end in the second file, the diagonal (right minus left) and the
        // length. The span {0, 10, 5, 15} gives 15, 5 and 10.
        a->tuples = CreateTuple(s.right_end, s.right_end - s.left_end, s.left_end - s.left_begin);
        // Appending at the tail makes the print order the order of the add() calls.
        if (!mas.empty()) mas.back()->next = a;
        mas.push_back(a);
        return a;
    }

    // Returns what one print_alignments call writes in the given layout. The stream is replaced
    // afterwards, so several calls in one test do not see each other's text, and the list itself
    // is kept.
    std::string print(std::int64_t display) {
        params.display = display;
        std::rewind(gp_output);
        print_alignments(mas.empty() ? nullptr : mas.front());
        std::fflush(gp_output);
        // The position after writing is the length of the text. It must be taken before the
        // rewind, which is also what allows reading after writing on the same stream.
        const long n = std::ftell(gp_output);
        std::string out(static_cast<std::size_t>(n), '\0');
        std::rewind(gp_output);
        const std::size_t got = std::fread(out.data(), 1, out.size(), gp_output);
        out.resize(got);
        std::fclose(gp_output);
        gp_output = std::tmpfile();
        return out;
    }
};

constexpr std::string_view header2 =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, q. "
    "start, q. end, s. start, s. end, e-value, bit score\n";
constexpr std::string_view header3 =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
constexpr std::string_view header4 =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";
// In the BED and PSL layouts these lines depend on an alignment's chunk, so an empty list prints
// none of them.
constexpr std::string_view track_a = "track name=\"chunkA\" description=\"empty\"\n";
constexpr std::string_view track_b = "track name=\"chunkB\" description=\"empty\"\n";

TEST_F(PrintAlignments, EmptyListWritesOnlyTheHeader) {
    // Checks the expected text itself; tabs and the newline count as one character each.
    EXPECT_EQ(header3.size(), 81u);
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, ""}, {1, ""}, {2, header2}, {3, header3}, {4, header4}, {5, ""}};
    for (const auto& [d, expected] : cases) {
        SCOPED_TRACE(d);
        EXPECT_EQ(print(d), expected);
    }
}

// Left [0, 10) against right [5, 15); on the reverse strand chunkA (L = 100) shows 91..100.
struct layout_case {
    std::int64_t display;
    std::uint8_t reverse;
    std::string expected;
};

TEST_F(PrintAlignments, CoordinatesOfBothStrandsInEveryLayout) {
    // The layouts show 0.00762939453 either with six significant digits, as here, or with two, as
    // 0.0076.
    const std::string hit = "0.00762939";   // 160 * 50 * 2^-20
    // Reverse-strand [0, 10) with L = 100 covers forward positions 91 to 100. Layout 0 shows them
    // descending, layout 2 shows them ascending and swaps the subject ends instead, and layout 3
    // leaves both ascending and marks the strand with r. Layouts 4 and 5 use 0-based starts with
    // exclusive ends, hence 90 and 100.
    const layout_case cases[] = {
        {0, 0, "*(1-10)(6-15) Ev: " + hit + " s: 10/10 f\n"},
        {0, 1, "*(100-91)(6-15) Ev: " + hit + " s: 10/10 r\n"},
        {2, 0, std::string(header2) + "chunkA\ttarget\t100.00\t10\t0\t0\t1\t10\t6\t15\t0.0076\t20\n"},
        {2, 1, std::string(header2) + "chunkA\ttarget\t100.00\t10\t0\t0\t91\t100\t15\t6\t0.0076\t20\n"},
        {3, 0, std::string(header3) + "1\t10\t6\t15\t10\t10\tf\t20\t" + hit + "\n"},
        {3, 1, std::string(header3) + "91\t100\t6\t15\t10\t10\tr\t20\t" + hit + "\n"},
        {4, 0, std::string(header4) + std::string(track_a) + "chunkA\t0\t10\t+\t5\t15\t20\t0.0076\t100.00\n"},
        {4, 1, std::string(header4) + std::string(track_a) + "chunkA\t90\t100\t-\t5\t15\t20\t0.0076\t100.00\n"},
        // repMatches and nCount come from the strand's own letters: the lowercase head of
        // chunkA forward, its N on the reverse strand.
        {5, 0, std::string(track_a) +
                   "10\t0\t5\t0\t0\t0\t0\t0\t+\tchunkA\t100\t0\t10\ttarget\t50\t5\t15\t1\t10,\t0,\t5,\n"},
        {5, 1, std::string(track_a) +
                   "10\t0\t0\t1\t0\t0\t0\t0\t-\tchunkA\t100\t90\t100\ttarget\t50\t5\t15\t1\t10,\t0,\t5,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "-d " << c.display << " reverse " << int(c.reverse));
        add({0, 10, 5, 15, c.reverse});
        EXPECT_EQ(print(c.display), c.expected);
        // Empties the list; otherwise the next case would print this MA as well.
        TearDown();
        SetUp();
    }
}

TEST_F(PrintAlignments, IdentityColumnsAndGapOpenings) {
    // 10 columns: 8 pairs, one of them a transition, and a run of 2 first-file letters
    // facing gaps. Only the counted fields are read by these layouts.
    MA* a = add({0, 10, 5, 13});
    // A transition is a mismatched pair, so 8 pairs leave 7 identical ones, and 7 of 10 columns is
    // 70.00.
    a->transitions = 1;
    // indels is the total over both sequences and indel_left the share of the first one, so they
    // agree when all gaps are on one side.
    a->indels = a->indel_left = 2;
    a->indel_open_left = 1;
    EXPECT_EQ(print(2), std::string(header2) +
                            "chunkA\ttarget\t70.00\t10\t1\t1\t1\t10\t6\t13\t0.0076\t20\n");
    EXPECT_EQ(print(4), std::string(header4) + std::string(track_a) +
                            "chunkA\t0\t10\t+\t5\t13\t20\t0.0076\t70.00\n");
}

TEST_F(PrintAlignments, FullLayoutRoundsThroughSinglePrecisionAndRendersTheStrandsLetters) {
    // ln K = -0.01 ln 2: the bit score is score + 0.01, which single precision rounds away.
    K = std::exp(-0.01 * 0.6931471805599453);
    // Near 1000000 neighbouring single-precision values lie 0.0625 apart, so the extra 0.01 is
    // lost and 1000000.00 is printed. At this score the E-value underflows to 0.
    MA* fwd = add({0, 10, 5, 15}, 1000000);
    // One mutation in each position of the triplet. The 2.22e-01 expected below equals 6/27, the
    // chance that three equally likely placements hit three positions once each.
    fwd->mut_left[0] = fwd->mut_left[1] = fwd->mut_left[2] = 1;
    fwd->transitions = 2;
    fwd->transversions = 1;
    MA* rev = add({0, 10, 5, 15, 1}, 1000000);
    (void)rev;
    const std::string out = print(1);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "*(1-10)(6-15) Ev: 0 s: 10/10 f");
    EXPECT_EQ(lines[1], "* \"chunkA\" (100 bp) / \"target\" (50 bp)");
    EXPECT_EQ(lines[2], "* score = 1000000 : bitscore = 1000000.00");
    EXPECT_EQ(lines[3], "* mutations per triplet 1, 1, 1 (2.22e-01) | ts : 2 tv : 1 | entropy : 2.5");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[6], "acgtaGATTA");   // first row: forward chunkA
    EXPECT_EQ(lines[8], "GATTACACGT");   // second row: target from offset 5
    // The second MA starts after the first one's block and its empty line.
    std::size_t second = 0;
    while (second < lines.size() && lines[second].rfind("*(100-91)", 0) != 0) ++second;
    // Also stops the test when the search found nothing, before the lines are indexed.
    ASSERT_LT(second + 8, lines.size());
    // Reverse strand: the reverse complement of forward 90..99 ("CACGTNATTA").
    EXPECT_EQ(lines[second + 6], "TAATNACGTG");
}

// The change is judged against the preceding MA, not against all chunks seen so far: chunks 0, 1,
// 0 print chunkA's track line twice.
TEST_F(PrintAlignments, TrackLineWheneverTheFirstFileChunkChanges) {
    struct track_case {
        std::vector<std::int64_t> chunks;
        std::vector<std::string_view> tracks;
    };
    const track_case cases[] = {
        {{0, 1, 0}, {track_a, track_b, track_a}},
        {{0, 0, 1}, {track_a, track_b}},
        {{1, 1}, {track_b}},
    };
    for (const auto& c : cases) {
        for (const std::int64_t d : {4, 5}) {
            SCOPED_TRACE(testing::Message() << "-d " << d << ", " << c.chunks.size() << " MAs");
            for (const std::int64_t k : c.chunks) add({0, 10, 5, 15, 0, k});
            const std::string out = print(d);
            std::vector<std::string_view> seen;
            std::int64_t lines = 0;
            for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
                // The view includes the newline so that it can equal the track constants. It
                // points into out, which therefore has to outlive seen.
                const std::string_view line(out.data() + at, nl - at + 1);
                if (line.rfind("track ", 0) == 0) seen.push_back(line);
                else if (line[0] != '#') ++lines;
            }
            EXPECT_EQ(seen, c.tracks);
            EXPECT_EQ(lines, static_cast<std::int64_t>(c.chunks.size()));
            TearDown();
            SetUp();
        }
    }
    EXPECT_EQ(print(3), header3);   // no track lines outside BED and PSL
}

TEST_F(PrintAlignments, AtMostOLimitAlignments) {
    // The chunks are 0, 1, 0, and the same list is printed by all the cases below.
    for (int k = 0; k < 3; ++k) add({0, 10, 5, 15, 0, k % 2});
    struct limit_case { std::int64_t limit; std::int64_t display; std::int64_t lines; };
    // The limit counts alignments, not lines, so header and track lines come on top of it. A limit
    // above the list length prints the whole list.
    const limit_case cases[] = {
        {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {1000000, 0, 3},
        {1, 3, 2}, {1, 4, 3},   // header, then one track line and one alignment
        {1, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "-O " << c.limit << " -d " << c.display);
        params.nb_ungapped_max = c.limit;
        const std::string out = print(c.display);
        EXPECT_EQ(static_cast<std::int64_t>(std::count(out.begin(), out.end(), '\n')), c.lines);
    }
}

// Lowercase codes are the uppercase ones plus 16, so 22 counts both as lowercase and as N, while
// 15 is the highest code that is not lowercase. A zero or negative count gives 0.
TEST(LetterCounts, LowercaseAndN) {
    // Codes: A 0, N 6, a 16, n 22, b 31.
    const std::uint8_t seq[] = {0, 16, 6, 22, 31, 15, 0};
    struct count_case { std::int64_t offset, count, lowercase, n; };
    const count_case cases[] = {
        {0, 7, 3, 2}, {1, 1, 1, 0}, {2, 2, 1, 2}, {5, 2, 0, 0}, {3, 0, 0, 0}, {3, -4, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
        EXPECT_EQ(count_lowercase(seq, c.offset, c.count), c.lowercase);
        EXPECT_EQ(count_N(seq, c.offset, c.count), c.n);
    }
}

}  // namespace
}  // namespace zelk
