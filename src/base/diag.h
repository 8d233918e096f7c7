// The one writer of warnings, errors and process ends; every subsystem reports through it.
// Depends on nothing else in the program. A dot of progress output sets newline_pending so
// that the next message starts on a fresh line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zelk {

inline std::atomic<bool> newline_pending{false};

// Test facility, null in the program: when set, end_process calls it first with the status. An
// in-process fuzz harness sets it to take control back (by throwing or longjmp); a hook that
// returns lets the process end as usual.
inline void (*gp_end_hook)(int status) = nullptr;

// Every message below is written in one piece, after the line end a pending dot needs, so
// that no other thread's dots or messages land inside it.
// While set on a thread, warning() and message() append their piece there instead of writing
// it (no pending line end, no flush): work done ahead of its turn keeps its messages for then.
inline thread_local std::string* gp_message_capture = nullptr;
// Sets the capture for a scope and puts back the one before.
struct message_capture {
    std::string* was;
    explicit message_capture(std::string& into) : was(gp_message_capture) { gp_message_capture = &into; }
    ~message_capture() { gp_message_capture = was; }
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;
};
// Messages of a whole stretch of work that many threads may write at once, kept in order of
// arrival for its turn; a capture set on the thread comes first. The task pool hands a
// thread's sink on to the tasks it gives.
struct message_sink {
    std::mutex lock;
    std::string text;
};
inline thread_local message_sink* gp_message_sink = nullptr;

// "* Warning : \"<text>\" \n" in the warning form, every stream flushed; the run goes on.
void warning(std::string_view text);
// The same with the lines that belong to the warning in the same piece: `before` after the
// pending line end, `after` behind the warning.
void warning(std::string_view before, std::string_view text, std::string_view after);
// A progress dot, at once on the screen; the next message starts on a fresh line.
void progress_dot();
// "* Error : \"<text>\" \n" in the same form, then end_process(1).
[[noreturn]] void fatal(std::string_view text);
// A message with its own complete layout (the reader's warnings): pending newline, text, flush.
void message(std::string_view text);
// Same as message(), then end_process(1): errors whose text is not in the quoted form.
[[noreturn]] void fatal_message(std::string_view text);
// "* Error : allocation failed \"<object>\", function \"<function>\"\n", then end_process(1).
// `function` is printed as given and carries its own "()".
[[noreturn]] void alloc_failed(std::string_view object, std::string_view function);
// std::fflush(nullptr), then std::_Exit(status): a worker may still run, and static
// destructors must not free tables under it.
[[noreturn]] void end_process(int status);
// "* Error : \"cant create thread\"\n" with its hint, then end_process(1).
[[noreturn]] void thread_failed();

}  // namespace zelk
