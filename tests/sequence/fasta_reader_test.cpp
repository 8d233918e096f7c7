/*
 * Exercises CreateData, which loads a FASTA file into chunks of nucleotide codes and adds
 * strand-symmetric base and trinucleotide counts to the caller's arrays. A typical test writes
 * text to a temp_file, runs load() to capture standard error, and compares loaded::chunks(), which
 * turns the codes back into letters. Inputs that end the process are run by EXPECT_EXIT instead,
 * with the message matched as a whole. A second, simpler reader written here checks chunks and
 * counts on random files, and the last test drives count_fasta and fill_fasta directly to make the
 * two passes disagree.
 */
#include "sequence/fasta_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "sequence/fasta_passes.h"
#include "sequence/nucleotide.h"

namespace zelk {
namespace {

const std::string data_dir = ZELK_TEST_DATA;

// One record in comparable form. Equality includes start, so right letters at a wrong offset in
// the shared array still fail.
struct chunk {
    std::string name, letters;
    std::int64_t start;
    bool operator==(const chunk&) const = default;
};
void PrintTo(const chunk& c, std::ostream* os) { *os << '{' << c.name << ", " << c.letters << ", " << c.start << '}'; }

// A temporary file that lives as long as the test needs its name.
struct temp_file {
    std::string path;
    explicit temp_file(std::string_view content) {
        // mkstemp overwrites the six X in place, so the template has to be a writable buffer, and
        // path ends up holding the real name.
        path = testing::TempDir() + "zelk_fasta_XXXXXX";
        const int fd = mkstemp(path.data());
        EXPECT_GE(fd, 0);
        // Writes by length, not up to a NUL, since the gzip cases hold zero bytes.
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~temp_file() { unlink(path.c_str()); }
};

struct loaded {
    sequence_data seq;
    // Counters start at zero here because CreateData adds to them and does not clear them.
    std::int64_t base[4] = {};
    std::int64_t triplet[64] = {};
    std::string err;

    std::vector<chunk> chunks() const {
        std::vector<chunk> out;
        for (std::int64_t k = 0; k < seq.nbchunks; ++k) {
            std::string letters;
            // A record's codes run from chunkstart[k] for chunksize[k] entries; nucleotide_letters
            // maps each back to its letter, case included.
            for (std::int64_t t = 0; t < seq.chunksize[k]; ++t)
                letters += nucleotide_letters[seq.data[seq.chunkstart[k] + t]];
            out.push_back({seq.chunkname[k], letters, seq.chunkstart[k]});
        }
        return out;
    }
};

void load(const char* path, loaded& out) {
    // Fits only inputs that load: on an error CreateData ends the process, and the capture would
    // never be collected. Counters in out are left as they are, so a second call accumulates.
    testing::internal::CaptureStderr();
    CreateData(path, out.seq, out.base, out.triplet);
    out.err = testing::internal::GetCapturedStderr();
}

// The index of a trinucleotide written as three letters of ACGT.
std::int64_t tri(std::string_view t) {
    // A, C, G, T are the base-4 digits 0 to 3: AAC is 0 + 0 + 1 = 1 and GTT is 32 + 12 + 3 = 47.
    const auto b = [](char ch) { return static_cast<std::int64_t>(std::string_view("ACGT").find(ch)); };
    return 16 * b(t[0]) + 4 * b(t[1]) + b(t[2]);
}

// A literal as an anchored POSIX regex, so that a death test pins the whole of stderr.
std::string exactly(std::string_view text) {
    // Death tests search for the pattern anywhere in the output; the two anchors turn that into a
    // full match.
    std::string re = "^";
    for (const char ch : text) {
        // File names and messages contain dots, parentheses and '*', which would act as operators
        // unescaped.
        if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) re += '\\';
        re += ch;
    }
    return re + "$";
}

// Expected messages name the file as "%s".
std::string named(std::string_view text, const std::string& path) {
    std::string out(text);
    // Each search starts from the front again, so path must not contain "%s" itself.
    for (std::size_t at; (at = out.find("%s")) != std::string::npos;) out.replace(at, 2, path);
    return out;
}

class FastaReader : public ::testing::Test {
protected:
    void SetUp() override {
        params = run_params{};
        newline_pending = false;
    }
};

TEST_F(FastaReader, RecordsBecomeChunks) {
    struct reader_case {
        std::string_view what, text;
        std::vector<chunk> chunks;
    };
    // A dropped record takes no space: in the first case y starts at 4, right after ACGT, and in
    // the second b starts at 0 although a came first.
    const reader_case cases[] = {
        {"two records over several lines", ">x\nAC\nGT\n>y\nTT\n", {{"x", "ACGT", 0}, {"y", "TT", 4}}},
        {"first empty record dropped", ">a\n>b\nACGT\n", {{"b", "ACGT", 0}}},
        {"trailing empty record dropped", ">a\nAC\n>b\n", {{"a", "AC", 0}}},
        {"blank and tab in the name", "> my seq\tx\nAC\n", {{"_my_seq_x", "AC", 0}}},
        {"CR LF line ends", ">a b\r\nAC\r\nGT\r\n", {{"a_b", "ACGT", 0}}},
        {"old Mac line ends", ">a\rAC\r>b\rGT\r", {{"a", "AC", 0}, {"b", "GT", 2}}},
        {"last line without line end", ">only\nACG", {{"only", "ACG", 0}}},
        {"trailing header without line end", ">a\nAC\n>b c", {{"a", "AC", 0}}},
        {"every header character", ">a\nA\n#b\nC\n:c\nG\n", {{"a", "A", 0}, {"b", "C", 1}, {"c", "G", 2}}},
        {"header characters inside a name", ">a>b#c:d\nAC\n", {{"a>b#c:d", "AC", 0}}},
        {"empty name", ">\nAC\n", {{"", "AC", 0}}},
        {"lowercase keeps its codes", ">l\nacgtu\nRYN\n", {{"l", "acgtuRYN", 0}}},
        {"blanks and tabs between letters", ">s\nA C\tG \n", {{"s", "ACG", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file f(c.text);
        loaded got;
        load(f.path.c_str(), got);
        EXPECT_EQ(got.chunks(), c.chunks);
        EXPECT_EQ(got.err, "");
        // The size counts kept letters only: 4 + 2 = 6 for the first case, without names, blanks
        // or line ends.
        std::int64_t letters = 0;
        for (const auto& ch : c.chunks) letters += static_cast<std::int64_t>(ch.letters.size());
        EXPECT_EQ(got.seq.size, letters);
    }
}

TEST_F(FastaReader, EmptyRecordsAnywhereAreDropped) {
    loaded got;
    load((data_dir + "/empty_records.fa").c_str(), got);
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{"second", "ACGT", 0}, {"third", "acGT", 4}}));
    EXPECT_EQ(got.seq.nbchunks, 2);
}

TEST_F(FastaReader, HeaderlessFileIsOneChunkNamedByTheCallersText) {
    const std::string path = data_dir + "/headerless.fa";
    loaded got;
    load(path.c_str(), got);
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{path, "ACGTNNacgu", 0}}));
    EXPECT_EQ(got.seq.size, 10);
}

// A file name may hold what a header line cannot: each blank, tab and line end would split a
// tabular line, so the name gets the header rule too.
TEST_F(FastaReader, HeaderlessNameGetsTheHeaderRule) {
    const std::string dir = testing::TempDir();
    // temp_file picks its own name, so the file is made by hand here. The blank, tab, CR and LF
    // each become one '_', which gives the double one before breaks, while the quotes stay.
    const std::string path = dir + "zelk name\twith\r\nbreaks \"q\".fa";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("ACGT\n", f);
    std::fclose(f);
    loaded got;
    load(path.c_str(), got);
    unlink(path.c_str());
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{dir + "zelk_name_with__breaks_\"q\".fa", "ACGT", 0}}));
}

TEST_F(FastaReader, LongNamesKeepTheirFirst1024Bytes) {
    // The last name has 1025 bytes, one over the limit; the other long ones lie well past it.
    const std::string long_name(2000, 'n'), kept(1024, 'n');
    // The second record's name is discarded with its empty record; its space is reused.
    const temp_file f(">" + long_name + "\nAC\n>" + long_name + "\n>" + std::string(1500, 'm') + "\nG\n>" + kept +
                      "x\nT");
    loaded got;
    load(f.path.c_str(), got);
    EXPECT_EQ(got.chunks(),
              (std::vector<chunk>{{kept, "AC", 0}, {std::string(1024, 'm'), "G", 2}, {kept, "T", 3}}));
}

TEST_F(FastaReader, RefusedBytesWarnOncePerValueWithTheirPlace) {
    loaded got;
    load((data_dir + "/invalid_chars.fa").c_str(), got);
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{"r", "ACGTA", 0}}));
    const std::string file = data_dir + "/invalid_chars.fa";
    EXPECT_EQ(got.err, "* Warning : file \"" + file +
                           "\" : invalid character '-' (\"0x2D\") on Unix line 2 (Windows line 1), column 3 (ignored "
                           "and not reported anymore on this file)\n"
                           "* Warning : file \"" + file +
                           "\" : invalid character '*' (\"0x2A\") on Unix line 3 (Windows line 2), column 3 (ignored "
                           "and not reported anymore on this file)\n");

    // Bytes above 127 print as unsigned; the marks start clear on every call.
    const temp_file f(">s\nA\xe9\x01\nC\xe9\n");
    loaded high;
    load(f.path.c_str(), high);
    EXPECT_EQ(high.chunks(), (std::vector<chunk>{{"s", "AC", 0}}));
    const std::string head = "* Warning : file \"" + f.path + "\" : invalid character '";
    const std::string tail = " (ignored and not reported anymore on this file)\n";
    // 0xE9 occurs twice but is reported at its first place only; the value 1 is padded with a
    // blank to two places. Refused bytes still take up a column, so the second one is at column 3.
    EXPECT_EQ(high.err, head + "\xe9' (\"0xE9\") on Unix line 2 (Windows line 1), column 2" + tail + head +
                            "\x01' (\"0x 1\") on Unix line 2 (Windows line 1), column 3" + tail);
    // Loading the same file again must warn again, so the marks cannot outlive one call.
    loaded again;
    load(f.path.c_str(), again);
    EXPECT_EQ(again.err, high.err);
}

TEST_F(FastaReader, WarningStartsOnAFreshLineAfterProgressDots) {
    const temp_file f(">s\nA-C\n");
    newline_pending = true;
    loaded got;
    load(f.path.c_str(), got);
    EXPECT_EQ(got.err.substr(0, 12), "\n* Warning :");
    EXPECT_FALSE(newline_pending);
}

TEST_F(FastaReader, LettersBeforeTheFirstHeaderBelongToNoRecord) {
    const temp_file f("NNAC\nGGG\n>rec\nAAC\n");
    loaded got;
    load(f.path.c_str(), got);
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{"rec", "AAC", 0}}));
    // The seven leading letters NNAC and GGG take no room, so rec starts at offset 0.
    EXPECT_EQ(got.seq.size, 3);
    EXPECT_EQ(got.err, "* Warning : \"file \"" + f.path +
                           "\" : sequence letters before the first header line belong to no record and are ignored\" \n");
    // Only AAC is counted: A 2, C 1 and the trinucleotide AAC, then made strand-symmetric.
    EXPECT_EQ(std::vector<std::int64_t>(got.base, got.base + 4), (std::vector<std::int64_t>{2, 1, 1, 2}));
    // Had the leading letters stayed in the trinucleotide context, GGA and GAA would be counted
    // too and the sum would exceed 2.
    std::int64_t triplets = 0;
    for (const std::int64_t t : got.triplet) triplets += t;
    EXPECT_EQ(triplets, 2);
    EXPECT_EQ(got.triplet[tri("AAC")], 1);
    EXPECT_EQ(got.triplet[tri("GTT")], 1);
}

TEST_F(FastaReader, CountsAreStrandSymmetricAndSkipAmbiguityLetters) {
    struct count_case {
        std::string_view what, text;
        std::int64_t base[4];
        std::map<std::string, std::int64_t> triplets;   // the entries that are not 0
    };
    // Each base also counts its complement and each trinucleotide its reverse complement. In ACGNT
    // the N is stepped over, so the window joins G and T: ACG and CGT occur, and as they are each
    // other's reverse complement both reach 2. The header case would also yield ACG if the context
    // ran on from AC into GTA.
    const count_case cases[] = {
        {"N neither counted nor breaking", ">s\nACGNT\n", {2, 2, 2, 2}, {{"ACG", 2}, {"CGT", 2}}},
        {"lowercase counts as uppercase", ">s\nacgnt\n", {2, 2, 2, 2}, {{"ACG", 2}, {"CGT", 2}}},
        {"reverse complement added", ">s\nAAC\n", {2, 1, 1, 2}, {{"AAC", 1}, {"GTT", 1}}},
        {"U as T across lines", ">s\nuUN\nt\n", {3, 0, 0, 3}, {{"TTT", 1}, {"AAA", 1}}},
        {"a header empties the context", ">a\nAC\n>b\nGTA\n", {3, 2, 2, 3}, {{"GTA", 1}, {"TAC", 1}}},
        {"headerless file counts everything", "ACGT\nRYKM\n", {2, 2, 2, 2}, {{"ACG", 2}, {"CGT", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file f(c.text);
        loaded got;
        load(f.path.c_str(), got);
        EXPECT_EQ(std::vector<std::int64_t>(got.base, got.base + 4), std::vector<std::int64_t>(c.base, c.base + 4));
        std::map<std::string, std::int64_t> nonzero;
        // Undoes tri() two bits at a time: 47 is binary 10 11 11, so G, T, T. Only nonzero entries
        // enter the map, so an unexpected count shows up as an extra key.
        for (std::int64_t k = 0; k < 64; ++k)
            if (got.triplet[k] != 0)
                nonzero[std::string{"ACGT"[k >> 4], "ACGT"[(k >> 2) & 3], "ACGT"[k & 3]}] = got.triplet[k];
        EXPECT_EQ(nonzero, c.triplets);
    }
}

TEST_F(FastaReader, CountsAddToTheCallersAccumulators) {
    const temp_file f(">s\nAAC\n");
    loaded got;
    // Start values differ from zero to tell adding from overwriting: base A goes 10 + 2 + 2 = 14
    // and AAC 5 + 1 + 1 = 7.
    got.base[0] = 10;
    got.triplet[tri("AAC")] = 5;
    load(f.path.c_str(), got);
    load(f.path.c_str(), got);
    EXPECT_EQ(std::vector<std::int64_t>(got.base, got.base + 4), (std::vector<std::int64_t>{14, 2, 2, 4}));
    EXPECT_EQ(got.triplet[tri("AAC")], 7);
    EXPECT_EQ(got.triplet[tri("GTT")], 2);
}

TEST_F(FastaReader, RecordsSpanningReadBlocks) {
    // A name, a line and trinucleotides that cross the 1 MiB read blocks.
    const std::int64_t block = std::int64_t{1} << 20;
    // append, not operator+: g++ 12 -O3 warns falsely (-Wrestrict) on the insert that + makes.
    std::string text = std::string(1, '>').append(static_cast<std::size_t>(block + 5), 'h').append("\n");
    // The name runs past the first block and the A's past the next boundary. G stands on a line of
    // its own, so ACG has to be pieced together across a line end.
    text += std::string(static_cast<std::size_t>(block), 'A') + "\r\n>second name\nAC\nG";
    const temp_file f(text);
    loaded got;
    load(f.path.c_str(), got);
    ASSERT_EQ(got.seq.nbchunks, 2);
    EXPECT_EQ(std::string(got.seq.chunkname[0]), std::string(1024, 'h'));
    EXPECT_EQ(got.seq.chunksize[0], block);
    EXPECT_EQ(std::string(got.seq.chunkname[1]), "second_name");
    EXPECT_EQ(got.seq.chunkstart[1], block);
    EXPECT_EQ(got.seq.chunksize[1], 3);
    // A run of n equal bases holds n - 2 trinucleotides; the reverse complements are entered under
    // TTT.
    EXPECT_EQ(got.triplet[tri("AAA")], block - 2);
    EXPECT_EQ(got.triplet[tri("ACG")], 1);
}

// The plain reading, line by line, that the two-pass byte loop must agree with.
struct oracle_result {
    std::vector<chunk> chunks;
    std::int64_t base[4] = {};
    std::int64_t triplet[64] = {};
};

// Works on lines that have not been joined yet, so line-end handling cannot affect it. It collects
// records first, then drops the empty ones and counts the rest.
oracle_result read_by_lines(const std::vector<std::string>& lines, const std::string& path) {
    std::vector<chunk> records;
    std::string leading;
    for (const std::string& line : lines) {
        if (!line.empty() && std::string_view(">#:").find(line[0]) != std::string_view::npos) {
            std::string name = line.substr(1);
            for (char& ch : name) ch = ch == ' ' || ch == '\t' ? '_' : ch;
            records.push_back({name, "", 0});
            continue;
        }
        // Letters before the first header go to leading, which is used only if no header turns up.
        // The reference is taken anew for each line, since push_back may move the records.
        std::string& to = records.empty() ? leading : records.back().letters;
        for (const char ch : line)
            if (ch != ' ' && ch != '\t') to += ch;
    }
    oracle_result r;
    if (records.empty()) records.push_back({path, leading, 0});
    std::int64_t at = 0;
    for (chunk& c : records) {
        // Skipped before at advances, so an empty record leaves no gap in the offsets.
        if (c.letters.empty()) continue;
        c.start = at;
        at += static_cast<std::int64_t>(c.letters.size());
        r.chunks.push_back(c);
        // A fresh list per record keeps trinucleotides from spanning two records, and leaving
        // ambiguity letters out lets a window reach across them.
        std::vector<std::int64_t> bases;
        for (const char ch : c.letters) {
            // Positions repeat every five: c is 6 and gives 1, while U is 4 and u is 9, and both
            // fold to 3, the code of T.
            const std::size_t b = std::string_view("ACGTUacgtu").find(ch);
            if (b != std::string_view::npos) bases.push_back(static_cast<std::int64_t>(b % 5 == 4 ? 3 : b % 5));
        }
        for (std::size_t k = 0; k < bases.size(); ++k) {
            r.base[bases[k]] += 1;
            // 3 - b is the complement under this numbering: A (0) with T (3), C (1) with G (2).
            r.base[3 - bases[k]] += 1;
            if (k < 2) continue;
            const std::int64_t b1 = bases[k - 2], b2 = bases[k - 1], b3 = bases[k];
            r.triplet[16 * b1 + 4 * b2 + b3] += 1;
            // Reversed and complemented: AAC, digits 0 0 1, becomes 2 3 3, which is GTT.
            r.triplet[16 * (3 - b3) + 4 * (3 - b2) + (3 - b1)] += 1;
        }
    }
    return r;
}

TEST_F(FastaReader, AgreesWithALineByLineReadingOnRandomFiles) {
    // A fixed seed gives the same files on each run. Taking the remainder by hand keeps that true
    // across libraries, whose standard distributions may differ.
    std::mt19937_64 rng(20240611);
    const auto below = [&rng](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
    const auto letters = [&](std::int64_t n) {
        // Repeating ACGT makes the plain bases frequent. No header or refused character is in the
        // pool, so header lines arise only where they are built below.
        constexpr std::string_view pool = "ACGTACGTACGTacgtUuNnRYKMWSBDHV  \t";
        std::string s;
        for (std::int64_t k = 0; k < n; ++k) s += pool[static_cast<std::size_t>(below(pool.size()))];
        return s;
    };
    constexpr std::string_view line_ends[] = {"\n", "\r\n", "\r"};
    std::int64_t compared = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> lines;
        const std::int64_t records = below(5);   // 0: a headerless file
        if (records == 0 || below(5) == 0) lines.push_back(letters(1 + below(9)));
        for (std::int64_t r = 0; r < records; ++r) {
            lines.push_back(std::string(1, ">#:"[below(3)]).append(letters(below(6))));
            // A record can get no lines, and a line no letters, so empty records and blank lines
            // come up too.
            for (std::int64_t n = below(4); n > 0; --n) lines.push_back(letters(below(40)));
        }
        const std::string_view eol = line_ends[below(3)];
        std::string text;
        for (const std::string& line : lines) text += line + std::string(eol);
        // The text has at least one line by now, so there is a line end to cut.
        if (below(3) == 0) text.resize(text.size() - eol.size());   // no line end at the end
        const temp_file f(text);
        const oracle_result expected = read_by_lines(lines, f.path);
        // CreateData would end the whole test process on such a file.
        if (expected.chunks.empty()) continue;   // no letter in any record: the empty file error
        SCOPED_TRACE(text);
        loaded got;
        load(f.path.c_str(), got);
        // Standard error is left out of the comparison, because files with leading letters warn.
        ASSERT_EQ(got.chunks(), expected.chunks);
        ASSERT_EQ(std::vector<std::int64_t>(got.base, got.base + 4),
                  std::vector<std::int64_t>(expected.base, expected.base + 4));
        ASSERT_EQ(std::vector<std::int64_t>(got.triplet, got.triplet + 64),
                  std::vector<std::int64_t>(expected.triplet, expected.triplet + 64));
        ++compared;
    }
    // Guards against a generator change that makes most rounds skip and the test pass on little.
    EXPECT_GT(compared, 300);
}

TEST_F(FastaReader, ReaderErrorsEndTheRun) {
    struct error_case {
        std::string_view what, text, expected;   // "%s" stands for the file name
    };
    // A header character is accepted only at the very start of a line. A blank takes up a column,
    // so the '>' after it is at column 2, and the '#' after AC is at column 3.
    const error_case cases[] = {
        {"empty file", "", "* Error : empty file \"%s\"\n"},
        {"headers only", ">a\n>b\n\n", "* Error : empty file \"%s\"\n"},
        {"blanks and refused bytes only", " \n-\n",
         "* Warning : file \"%s\" : invalid character '-' (\"0x2D\") on Unix line 2 (Windows line 1), column 1 "
         "(ignored and not reported anymore on this file)\n* Error : empty file \"%s\"\n"},
        {"letters only before the header", "ACGT\n>a\n",
         "* Warning : \"file \"%s\" : sequence letters before the first header line belong to no record and are "
         "ignored\" \n* Error : empty file \"%s\"\n"},
        {"blank before the header char", ">a\nAC\n >x\n",
         "* Error : file \"%s\" : invalid header char '>' on Unix line 3 (Windows line 2), column 2\n"},
        {"header char after letters", ">a\nAC#\n",
         "* Error : file \"%s\" : invalid header char '#' on Unix line 2 (Windows line 1), column 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file f(c.text);
        loaded got;
        // EXPECT_EXIT runs the call in a child process, so the exit ends just that one and the
        // loop goes on.
        EXPECT_EXIT(CreateData(f.path.c_str(), got.seq, got.base, got.triplet), ::testing::ExitedWithCode(1),
                    exactly(named(c.expected, f.path)));
    }
}

TEST_F(FastaReader, CrLfErrorGivesUnixAndWindowsLines) {
    const std::string path = data_dir + "/crlf_invalid_header.fa";
    loaded got;
    EXPECT_EXIT(CreateData(path.c_str(), got.seq, got.base, got.triplet), ::testing::ExitedWithCode(1),
                exactly("* Error : file \"" + path + "\" : invalid header char '>' on Unix line 5 (Windows line 3), "
                        "column 3\n"));
}

TEST_F(FastaReader, UnreadableInputsEndTheRun) {
    loaded got;
    const std::string missing = testing::TempDir() + "zelk_no_such_file.fa";
    // errno 2 is ENOENT, no such file. A directory can be opened on Linux and fails at the first
    // read, hence its different message.
    EXPECT_EXIT(CreateData(missing.c_str(), got.seq, got.base, got.triplet), ::testing::ExitedWithCode(1),
                exactly("* Error : unable to open \"" + missing + "\": errno = 2 \n"));
    EXPECT_EXIT(CreateData(data_dir.c_str(), got.seq, got.base, got.triplet), ::testing::ExitedWithCode(1),
                exactly("* Error : cannot read \"" + data_dir + "\": Is a directory\n"));
    // A pipe without a letter ends like an empty file.
    const auto read_empty_pipe = [&got] {
        int fds[2];
        // abort ends the child by a signal, so a failed setup cannot pass for the expected exit
        // code 1.
        if (pipe(fds) != 0) std::abort();
        if (write(fds[1], ">a\n", 3) != 3) std::abort();
        // With the write end closed the reader meets end of file instead of waiting.
        close(fds[1]);
        const std::string path = "/dev/fd/" + std::to_string(fds[0]);
        CreateData(path.c_str(), got.seq, got.base, got.triplet);
    };
    // The descriptor number is not known beforehand, so this pattern allows for digits and cannot
    // come from exactly().
    EXPECT_EXIT(read_empty_pipe(), ::testing::ExitedWithCode(1), R"(^\* Error : empty file "/dev/fd/[0-9]+"
$)");
}

// A pipe cannot be rewound for the second pass: it is read into memory once and loads
// exactly as the same bytes in a file.
TEST_F(FastaReader, PipeLoadsLikeAFile) {
    const std::string text = ">a\nACGTN\nacg\n>b c\r\nGGT\n";
    loaded from_file;
    const temp_file f(text);
    load(f.path.c_str(), from_file);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing reads yet, so the text must fit in the pipe's buffer or this write would block.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    loaded got;
    load(path.c_str(), got);
    close(fds[0]);
    EXPECT_EQ(got.chunks(), (std::vector<chunk>{{"a", "ACGTNacg", 0}, {"b_c", "GGT", 8}}));
    EXPECT_EQ(got.chunks(), from_file.chunks());
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(std::equal(got.base, got.base + 4, from_file.base));
    EXPECT_TRUE(std::equal(got.triplet, got.triplet + 64, from_file.triplet));
}

// gzip of ">a\nACGT\n", one member.
constexpr std::string_view gzip_a(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x4b\xe4\x72\x74\x76\x0f\xe1\x02\x00\x30\x96\xda\xde\x08\x00\x00\x00", 28);

// A gzip file is read as its text, whatever its name, member after member; a pipe too.
TEST_F(FastaReader, GzipLoadsAsItsText) {
    // Both members decompress to a whole record, so the joined text has two records of the same
    // name, at 0 and 4; names need not be unique.
    const std::string two(std::string(gzip_a) + std::string(gzip_a));
    struct gzip_case {
        std::string_view what;
        std::string bytes;
        std::vector<chunk> chunks;
    };
    // Zero bytes after a member are passed over as padding, and gzip data found inside gzip is
    // unpacked again.
    const gzip_case cases[] = {
        {"one member", std::string(gzip_a), {{"a", "ACGT", 0}}},
        {"two members", two, {{"a", "ACGT", 0}, {"a", "ACGT", 4}}},
        {"zero bytes of padding", std::string(gzip_a) + std::string(7, '\0'), {{"a", "ACGT", 0}}},
        // gzip of gzip_a.
        {"gzip inside gzip",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x93\xef\xe6\x60\x00\x01\x26\xe6\xcd\xde\x4f\x8a"
                     "\x4a\xca\xf8\x1f\x32\x31\x18\x4c\xbb\x75\x0f\x24\x0a\x00\x1c\x48\x82\xb1\x1c\x00\x00\x00", 44),
         {{"a", "ACGT", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary name has no .gz ending, so the content alone must reveal the format.
        const temp_file f(c.bytes);
        loaded got;
        load(f.path.c_str(), got);
        EXPECT_EQ(got.chunks(), c.chunks);
        EXPECT_EQ(got.err, "");
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
    close(fds[1]);
    loaded piped;
    load(("/dev/fd/" + std::to_string(fds[0])).c_str(), piped);
    close(fds[0]);
    EXPECT_EQ(piped.chunks(), (std::vector<chunk>{{"a", "ACGT", 0}, {"a", "ACGT", 4}}));
}

// Each mistake gets one sentence first; the reader's own messages then stay as they were,
// with lines and columns counted as if a byte-order mark were not there.
TEST_F(FastaReader, InputMistakesAreNamedBeforeTheReadersMessages) {
    struct mistake_case {
        std::string_view what;
        std::string text;
        std::string_view err;   // "%s" stands for the file name
        std::vector<chunk> chunks;
    };
    // These inputs still load, minus the refused bytes. In the FASTQ case '@' is refused, so r is
    // read as a letter and the text counts as headerless, giving rACGT. The protein loses its L, Q
    // and F, and what remains, MKTAYAKRSVKSHSR, is kept because those letters are also nucleotide
    // or ambiguity codes. The last case shows that many such codes alone do not raise the protein
    // warning.
    const mistake_case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF>a\nAC-GT\n",
         "* Warning : \"file \"%s\" : begins with a UTF-8 byte-order mark, which is skipped\" \n"
         "* Warning : file \"%s\" : invalid character '-' (\"0x2D\") on Unix line 2 (Windows line 1), column 3 "
         "(ignored and not reported anymore on this file)\n",
         {{"a", "ACGT", 0}}},
        {"FASTQ", "@r\nACGT\n+\nIIII\n",
         "* Warning : \"file \"%s\" : looks like FASTQ, not FASTA: its quality lines are not sequence, convert it "
         "to FASTA first\" \n"
         "* Warning : file \"%s\" : invalid character '@' (\"0x40\") on Unix line 1 (Windows line 1), column 1 "
         "(ignored and not reported anymore on this file)\n"
         "* Warning : file \"%s\" : invalid character '+' (\"0x2B\") on Unix line 3 (Windows line 2), column 1 "
         "(ignored and not reported anymore on this file)\n"
         "* Warning : file \"%s\" : invalid character 'I' (\"0x49\") on Unix line 4 (Windows line 2), column 1 "
         "(ignored and not reported anymore on this file)\n",
         {{"%s", "rACGT", 0}}},
        {"protein", ">p\nMKTAYLAKQRQLSFVKSHFSRQ\n",
         "* Warning : \"file \"%s\" : looks like protein, not DNA: letters such as E, F, I, L, P and Q are not "
         "nucleotides\" \n"
         "* Warning : file \"%s\" : invalid character 'L' (\"0x4C\") on Unix line 2 (Windows line 1), column 6 "
         "(ignored and not reported anymore on this file)\n"
         "* Warning : file \"%s\" : invalid character 'Q' (\"0x51\") on Unix line 2 (Windows line 1), column 9 "
         "(ignored and not reported anymore on this file)\n"
         "* Warning : file \"%s\" : invalid character 'F' (\"0x46\") on Unix line 2 (Windows line 1), column 14 "
         "(ignored and not reported anymore on this file)\n",
         {{"p", "MKTAYAKRSVKSHSR", 0}}},
        {"DNA full of ambiguity codes is no protein", ">d\nNNNNRYKMSWBDHVNNNNACGTNNNN\n", "", {{"d", "NNNNRYKMSWBDHVNNNNACGTNNNN", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file f(c.text);
        loaded got;
        load(f.path.c_str(), got);
        EXPECT_EQ(got.err, named(c.err, f.path));
        std::vector<chunk> want = c.chunks;
        for (chunk& ch : want) ch.name = named(ch.name, f.path);
        EXPECT_EQ(got.chunks(), want);
    }
}

TEST_F(FastaReader, UnreadableCompressedInputsEndTheRun) {
    // A gzip member ends with 8 bytes of checksum and length, so keeping 20 of 28 cuts exactly
    // those off.
    std::string corrupt(gzip_a), truncated(gzip_a.substr(0, 20));
    // Byte 12 lies past the 10-byte gzip header, in the compressed data, and XOR with a nonzero
    // value is sure to change it.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
    struct refusal {
        std::string_view what;
        std::string bytes, line;   // the whole of stderr; %s: the file name
    };
    // The length is given where the bytes contain zeros, which would end a plain literal early.
    // Text after the last member is refused, unlike the zero padding accepted above.
    const refusal cases[] = {
        {"bzip2", "BZh91AY&SY\x01\x02", "* Error : \"file \"%s\" is bzip2-compressed, which cannot be read: "
                                          "decompress it first (gzip is read as it is)\" \n"},
        {"xz", std::string("\xfd" "7zXZ\0\0\x04", 8), "* Error : \"file \"%s\" is xz-compressed, which cannot be "
                                                     "read: decompress it first (gzip is read as it is)\" \n"},
        {"zstd", "\x28\xb5\x2f\xfd\x20", "* Error : \"file \"%s\" is zstd-compressed, which cannot be read: "
                                          "decompress it first (gzip is read as it is)\" \n"},
        {"zip", "PK\x03\x04\x14", "* Error : \"file \"%s\" is zip-compressed, which cannot be read: decompress it "
                                 "first (gzip is read as it is)\" \n"},
        {"corrupt gzip", corrupt, "* Error : \"file \"%s\" : corrupt or truncated gzip data\" \n"},
        {"truncated gzip", truncated, "* Error : \"file \"%s\" : corrupt or truncated gzip data\" \n"},
        {"bytes after the last member", std::string(gzip_a) + ">b\nAC\n",
         "* Error : \"file \"%s\" : corrupt or truncated gzip data\" \n"},
        // gzip of the bzip2 bytes above: a .bz2.gz is refused as bzip2, not read as letters.
        {"bzip2 inside gzip",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x73\x8a\xca\xb0\x34\x74\x8c\x54\x0b\x8e\x64\x64"
                     "\x02\x00\x06\x13\xe5\xfe\x0c\x00\x00\x00", 32),
         "* Error : \"file \"%s\" is bzip2-compressed, which cannot be read: decompress it first (gzip is read as "
         "it is)\" \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file f(c.bytes);
        loaded got;
        EXPECT_EXIT(CreateData(f.path.c_str(), got.seq, got.base, got.triplet), ::testing::ExitedWithCode(1),
                    exactly(named(c.line, f.path)));
    }
}

TEST_F(FastaReader, FileChangedBetweenThePassesIsAnError) {
    struct change_case {
        std::string_view what, before, after;
    };
    // Each pair alters one thing: letters 4 to 8 or 4 to 3, headers 1 to 2 with 4 letters still,
    // name bytes 1 to 6, or the header removed. Comparing letter totals alone would miss the last
    // three.
    constexpr change_case cases[] = {
        {"more letters", ">a\nACGT\n", ">a\nACGTACGT\n"},
        {"fewer letters", ">a\nACGT\n", ">a\nACG\n"},
        {"more headers", ">a\nACGT\n", ">a\nAC\n>b\nGT\n"},
        {"longer name", ">a\nACGT\n", ">abcdef\nACGT\n"},
        {"header gone", ">a\nACGT\n", "ACGT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_file before(c.before), after(c.after);
        const auto read_changed = [&] {
            std::FILE* first = std::fopen(before.path.c_str(), "rb");
            // The census of the first text is handed to the second pass together with the other
            // text. Both passes get the first file's name, which the message must show.
            const fasta_census census = count_fasta(first, before.path.c_str());
            std::FILE* second = std::fopen(after.path.c_str(), "rb");
            sequence_data out;
            std::int64_t base[4] = {}, triplet[64] = {};
            fill_fasta(second, before.path.c_str(), census, out, base, triplet);
        };
        EXPECT_EXIT(read_changed(), ::testing::ExitedWithCode(1),
                    exactly("* Error : file \"" + before.path + "\" changed while it was being read\n"));
    }
}

}  // namespace
}  // namespace zelk
