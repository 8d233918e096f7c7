/*
 * Checks the exact bytes that warnings, progress dots and messages put on standard error, and the
 * newline_pending flag that ties them together. One test makes its calls from a single thread and
 * compares whole strings; the other lets several threads write at once, then parses the captured
 * text line by line. The flag is shared by the whole process, so both tests set it before
 * capturing.
 */
#include "base/diag.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

struct warning_case {
    const char* name;
    bool pending;
    const char *before, *text, *after;
    const char* bytes;
};
// A pending dot row adds one newline in front and changes nothing else. The last case therefore
// starts with two: one ends the dots, the other comes from before.
constexpr warning_case warning_cases[] = {
    {"plain", false, "", "x", "", "* Warning : \"x\" \n"},
    {"after a dot", true, "", "x", "", "\n* Warning : \"x\" \n"},
    {"blank line first, with its own line", false, "\n", "-O limit reached", "  set to 7\n",
     "\n* Warning : \"-O limit reached\" \n  set to 7\n"},
    {"the same after a dot", true, "\n", "-O limit reached", "  set to 7\n",
     "\n\n* Warning : \"-O limit reached\" \n  set to 7\n"},
};

TEST(Diag, WarningBytes) {
    for (const auto& c : warning_cases) {
        SCOPED_TRACE(c.name);
        newline_pending.store(c.pending);
        ::testing::internal::CaptureStderr();
        warning(c.before, c.text, c.after);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.bytes);
        EXPECT_FALSE(newline_pending.load());
    }
    newline_pending.store(false);
    ::testing::internal::CaptureStderr();
    progress_dot();
    progress_dot();
    // The two dots leave their row open, so the message has to end it first: "..", a newline, then
    // its own text.
    message("  a line of its own\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "..\n  a line of its own\n");
}

// Writers of warnings with a line of their own, and of dots, all at once: every warning arrives
// whole with its line, on a fresh line, and no dot lands inside it.
TEST(Diag, ConcurrentMessagesArriveWhole) {
    constexpr int warners = 4, warnings_each = 400, dotters = 2, dots_each = 4000;
    newline_pending.store(false);
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int w = 0; w < warners; ++w)
        threads.emplace_back([w] {
            const std::string text = "limit reached in writer " + std::to_string(w);
            const std::string line = "  the threshold of writer " + std::to_string(w) + " is now set\n";
            // Even rounds ask for a blank line first. Odd rounds pass nothing, so only the pending
            // flag can put them on a fresh line after a dot.
            for (int k = 0; k < warnings_each; ++k) warning(k % 2 == 0 ? "\n" : "", text, line);
        });
    for (int d = 0; d < dotters; ++d)
        threads.emplace_back([] {
            for (int k = 0; k < dots_each; ++k) progress_dot();
        });
    for (auto& t : threads) t.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    newline_pending.store(false);

    std::istringstream in(err);
    std::string line, expect_after, first_torn;
    int warnings = 0, dots = 0, torn = 0;
    auto tear = [&](const std::string& l) {
        if (torn++ == 0) first_torn = l;
    };
    while (std::getline(in, line)) {
        // A recognised warning claims the very next line, so a dot row or another warning there
        // counts as torn.
        if (!expect_after.empty()) {
            if (line != expect_after) tear(line);
            expect_after.clear();
            continue;
        }
        // An empty line passes this test too and adds 0 dots, so the blank lines from even rounds
        // are not taken for torn ones.
        if (line.find_first_not_of('.') == std::string::npos) {
            dots += static_cast<int>(line.size());
            continue;
        }
        bool known = false;
        for (int w = 0; w < warners; ++w) {
            if (line == "* Warning : \"limit reached in writer " + std::to_string(w) + "\" ") {
                expect_after = "  the threshold of writer " + std::to_string(w) + " is now set";
                known = true;
            }
        }
        if (known) ++warnings;
        else tear(line);
    }
    EXPECT_EQ(torn, 0) << "first torn line: " << first_torn;
    EXPECT_EQ(warnings, warners * warnings_each);
    EXPECT_EQ(dots, dotters * dots_each);
}

}  // namespace
}  // namespace zelk
