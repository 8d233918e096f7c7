/*
 * Feeds argument lists to read_arguments and checks what it leaves in the global settings and the
 * score matrix, or the error text and exit status with which it ends the process. Those globals
 * outlive a call, so the fixture resets them before each test, and a test that parses twice either
 * calls SetUp again or relies on what the first call left. Runs that should exit go through death
 * tests, which keep the exit in a child process.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/params.h"
#include "sequence/matrix.h"
#include "stats/scoring.h"

namespace zelk {
namespace {

// Runs read_arguments on a copy of `args` (program name added).
void read(std::vector<std::string> args) {
    // The name must go in before the pointers are collected, because inserting moves the strings
    // and can reallocate the vector. Taking args by value gives read_arguments writable text of
    // its own.
    args.insert(args.begin(), "zelk");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    read_arguments(static_cast<int>(argv.size()), argv.data());
}

class Options : public ::testing::Test {
protected:
    // Tests also call this directly between two reads. The file count, lambda and K are reset by
    // hand because they live outside params.
    void SetUp() override {
        params = run_params{};
        gv_nb_files = 0;
        lambda = K = -1.0;
        startup_defaults();
    }
};

TEST_F(Options, CostsFillAndSignRules) {
    struct cost_case {
        std::vector<std::string> args;
        std::array<std::int64_t, 4> costs;
    };
    // A single value is negated to give the three mismatch costs, and signs are forced, so "-3,4"
    // becomes 3 and -4. With three values the last slot repeats the second: "6,-5,-1" ends in -5.
    // In the final row the preset after -C replaces its costs.
    const cost_case cases[] = {
        {{"-C", "2"}, {2, -2, -2, -2}},
        {{"-C", "-3,4"}, {3, -4, -4, -4}},
        {{"-C", "6,-5,-1"}, {6, -5, -1, -5}},
        {{"-M", "0"}, {1, -3, -2, -3}},
        {{"-C", "2", "-M", "4"}, {5, -4, -2, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        SetUp();
        auto args = c.args;
        args.push_back("/dev/null");
        read(args);
        EXPECT_EQ(params.costs, c.costs);
        EXPECT_FALSE(params.full_matrix_flag);
        EXPECT_EQ(gp_matrix[0][0], c.costs[0]);
        // The row "6,-5,-1" shows that this cell takes the third cost, -1, and not the second, -5.
        EXPECT_EQ(gp_matrix[0][2], c.costs[2]);
    }
}

// The smallest 64-bit value has no absolute value; the sign rules must not overflow on it.
TEST_F(Options, CostsWithoutAnAbsoluteValueSaturate) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // Negating -2^63 would give 2^63, one more than top, so the match cost stops at top and the
    // mismatch costs at -top. In the second read the clamped second cost also fills the fourth
    // slot, while 3 just becomes -3.
    read({"-C", "-9223372036854775808", "/dev/null"});
    EXPECT_EQ(params.costs, (std::array<std::int64_t, 4>{top, -top, -top, -top}));
    SetUp();
    read({"-C", "5,-9223372036854775808,3", "/dev/null"});
    EXPECT_EQ(params.costs, (std::array<std::int64_t, 4>{5, -top, -3, -top}));
}

TEST_F(Options, SixteenCostsSetTheFullMatrixUntilAPreset) {
    // The sixteen values fill the matrix row by row, four to a row, so the second lands in [0][1]
    // and the fifth in [1][0].
    read({"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "/dev/null"});
    EXPECT_TRUE(params.full_matrix_flag);
    EXPECT_EQ(gp_matrix[0][1], 2);
    EXPECT_EQ(gp_matrix[1][0], 5);
    // No SetUp comes before this read: the full matrix must still be set for the preset to clear
    // it, and the file counted by the first read is why a list without a file is accepted.
    read({"-M", "2"});
    EXPECT_FALSE(params.full_matrix_flag);
}

TEST_F(Options, ValuesAndDerivedFractions) {
    // Percentages are stored as fractions, so -m 10 gives 0.10 and -a 1 gives 0.01. In -G only the
    // positive value changes sign.
    read({"--Lambda", "1.2,0.3", "-G", "5,-3", "-W", "10,20", "-m", "10", "-i", "100", "-a", "1",
          "-S", "0", "-T", "0", "-s", "88", "/dev/null", "/dev/null"});
    EXPECT_DOUBLE_EQ(lambda, 1.2);
    EXPECT_DOUBLE_EQ(K, 0.3);
    EXPECT_EQ(params.gap_open, -5);
    EXPECT_EQ(params.gap_extend, -3);
    EXPECT_EQ(params.window_min, 10);
    EXPECT_EQ(params.window_max, 20);
    EXPECT_DOUBLE_EQ(params.mutation_rate, 0.10);
    EXPECT_DOUBLE_EQ(params.indel_rate, 1.0);
    EXPECT_DOUBLE_EQ(params.alpha, 0.01);
    EXPECT_EQ(params.sort, 88);
    EXPECT_EQ(gv_nb_files, 2);
    // Without this reset the two files already counted would make the next /dev/null a third one,
    // which is refused.
    SetUp();
    read({"--threads", "3", "--segment-length", "700", "/dev/null"});
    EXPECT_EQ(params.threads, 3);
    EXPECT_EQ(params.segment_length, 700);
}

TEST_F(Options, RefusedArgumentsEndWithTheirLineAndStatusOne) {
    struct refusal {
        std::vector<std::string> args;
        const char* line;   // regex of the error line
    };
    // Rows that look alike reach different messages. A number too large for 64 bits is reported as
    // no integer, while "nan" converts and then fails the range check. For -s, 79 and 90 are
    // refused with different wording. Sixteen "#" at 2 bits each make 32 bits, over the limit of
    // 30.
    const refusal cases[] = {
        {{}, R"(\* Error : " No file found \.\.\. give at least one file \.\.\. ")"},
        {{"-X", "101", "x"}, R"(\* Error : " "-X" is followed by an integer outside the range ")"},
        {{"-X", "a"}, R"("-X" is not followed by an integer or by an integer outside the range)"},
        {{"-d", "99999999999999999999"}, R"("-d" is not followed by an integer or by an integer)"},
        {{"-s", "79"}, R"("-s" is followed by integers outside the range)"},
        {{"-s", "90"}, R"("-s" is followed by an integer outside the range)"},
        {{"-O", "0"}, R"("-O" is followed by an integer outside the range)"},
        {{"-a", "0"}, R"("-a" is followed by an integer outside the range)"},
        {{"-m", "100"}, R"("-m" is followed by an integer outside the range)"},
        {{"-E", "0"}, R"("-E" is followed by a double outside the range)"},
        {{"-e", "6.01"}, R"("-e" is followed by a double outside the range)"},
        {{"-e", "nan"}, R"("-e" is followed by a double outside the range)"},
        {{"-t", "x"}, R"("-t" is not followed by a double)"},
        {{"-G", "100001,1"}, R"("-G" is followed by integers  outside the range)"},
        {{"-G", "5"}, R"("-G" is not followed by an <int>,<int>)"},
        {{"-L", "1,0"}, R"("-L" is followed by integers outside the range)"},
        {{"-L", "1"}, R"("-L" is not followed by an <real>,<real>)"},
        {{"-C", "1,2,3,4,5"}, R"(\* Error : "  -"-C" has an incorrect number of arguments ")"},
        {{"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}, R"(  -"-C" has too many arguments)"},
        {{"-C", "1,x"}, R"("-C" is not followed by a list of integers)"},
        {{"-p", "---"}, R"(pattern "---"  doesn't have any "#,1,N" / "@,X" / ",R,Y" symbol so no weight)"},
        {{"-p", "################"}, R"(pattern "################" weighs more than 30 bits)"},
        {{"-X25"}, R"("-X25" is not a valid argument)"},
        {{"-X"}, R"("-X" found without argument)"},
        {{"-o"}, R"("-o" found without filename)"},
        {{"--pattern"}, R"("--pattern" found without motif)"},
        {{"/dev/null", "/dev/null", "third"}, R"(Too many files : "third" is the third one \.\.\.)"},
        {{"/no/such/file"}, R"(Can't open file "/no/such/file")"},
        {{"-o", "/no/such/dir/out"}, R"(Can't create output file "/no/such/dir/out")"},
        {{"--threads", "0"}, R"("--threads" is followed by an integer outside the range)"},
        {{"--threads", "4x"}, R"("--threads" is not followed by an integer or by an integer)"},
        {{"--threads", ""}, R"("--threads" is not followed by an integer or by an integer)"},
        {{"--threads", "-2"}, R"("--threads" is followed by an integer outside the range)"},
        {{"--threads"}, R"("--threads" found without argument)"},
        {{"--segment-length", "0"}, R"("--segment-length" is followed by an integer outside the range)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The usage text must follow the error line on standard error. Each read runs in the
        // child, so the parent's globals stay as they were and the cases need no SetUp between
        // them.
        EXPECT_EXIT(read(c.args), ::testing::ExitedWithCode(1), std::string(c.line) + ".*\\* Usage :");
    }
}

TEST_F(Options, ThirtyTwoSeedsFitAThirtyThirdDoesNot) {
    std::string seeds = "##";
    // The string starts with one seed and the loop adds 31, which makes 32. Accepting them is
    // shown by the read returning, since a refusal would end the test program.
    for (int i = 1; i < 32; ++i) seeds += ",##";
    read({"-p", seeds, "/dev/null"});
    EXPECT_EXIT(read({"-p", seeds + ",##"}), ::testing::ExitedWithCode(1),
                R"(pattern "-p" has too many seeds)");
}

TEST_F(Options, UsageShowsValuesReadBeforeTheError) {
    // The usage screen prints current settings as its defaults, so 50 and 0.001 must show up there
    // although the list fails later at --bad.
    EXPECT_EXIT(read({"-X", "50", "-E", "0.001", "--bad"}), ::testing::ExitedWithCode(1),
                R"(Xdrop threshold score \(default 50\).*E-value threshold \(default 0\.001\))");
    // Arguments are handled in order: -h ends the run with status 0 before --bad is looked at.
    EXPECT_EXIT(read({"-h", "--bad"}), ::testing::ExitedWithCode(0), R"(\* Usage :)");
    EXPECT_EXIT(read({"--version"}), ::testing::ExitedWithCode(0), "^version 1\\.16\n$");
}

TEST_F(Options, ConversionWarnings) {
    ::testing::internal::CaptureStderr();
    // Converted signs are only warned about, and the warnings follow the order of the arguments.
    // The single 4 fills three mismatch costs but is reported once.
    read({"-G", "5,-3", "-C", "-3,4", "/dev/null"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "* Warning : \"gaps costs are converted into negative values\" \n"
              "* Warning : \"match costs are converted into positive value\" \n"
              "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n");
}

}  // namespace
}  // namespace zelk
