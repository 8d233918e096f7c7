#include "base/diag.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace zelk {

namespace {

// One piece on standard error: the pending line end, then the parts, formatted first and
// written by one fwrite while the stream is locked. Every dot takes the same lock, so no
// dot or other message lands inside a piece, and a dot written before it always gets its
// line end. Every stream is flushed after the lock is released: flushing all streams takes
// their locks, and another thread's flush holds those while it waits for this one.
void put_piece(std::initializer_list<std::string_view> parts) {
    std::size_t size = 1;
    for (std::string_view p : parts) size += p.size();
    // A stack buffer for the usual sizes, so that an allocation failure can still be told.
    char small[1024];
    std::string large;
    char* text = small;
    if (size > sizeof small) {
        large.resize(size);
        text = large.data();
    }
    std::size_t n = 1;   // text[0] is kept for the pending line end
    for (std::string_view p : parts) {
        if (p.empty()) continue;   // its data may be null
        std::memcpy(text + n, p.data(), p.size());
        n += p.size();
    }
    flockfile(stderr);
    const bool pending = newline_pending.exchange(false, std::memory_order_acq_rel);
    if (pending) text[0] = '\n';
    std::fwrite(pending ? text : text + 1, 1, pending ? n : n - 1, stderr);
    funlockfile(stderr);
}

// Both strand workers can fail at once (each refused its key tables): the first error reports
// and ends the process, a later one waits for that end, so no message is doubled or torn. A
// harness that takes ends back through gp_end_hook runs on one thread and is left out.
std::atomic<bool> ending{false};

void claim_end() {
    if (gp_end_hook != nullptr) return;
    if (ending.exchange(true, std::memory_order_acq_rel))
        for (;;) pause();
}

}  // namespace

void progress_dot() {
    flockfile(stderr);
    std::fputc('.', stderr);
    std::fflush(stderr);
    newline_pending.store(true, std::memory_order_release);
    funlockfile(stderr);
}

void warning(std::string_view before, std::string_view text, std::string_view after) {
    if (std::string* c = gp_message_capture) {
        c->append(before).append("* Warning : \"").append(text).append("\" \n").append(after);
        return;
    }
    if (message_sink* k = gp_message_sink) {
        const std::lock_guard<std::mutex> hold(k->lock);
        k->text.append(before).append("* Warning : \"").append(text).append("\" \n").append(after);
        return;
    }
    put_piece({before, "* Warning : \"", text, "\" \n", after});
    std::fflush(nullptr);
}

void warning(std::string_view text) { warning({}, text, {}); }

void fatal(std::string_view text) {
    claim_end();
    put_piece({"* Error : \"", text, "\" \n"});
    end_process(1);
}

void message(std::string_view text) {
    if (std::string* c = gp_message_capture) {
        c->append(text);
        return;
    }
    if (message_sink* k = gp_message_sink) {
        const std::lock_guard<std::mutex> hold(k->lock);
        k->text.append(text);
        return;
    }
    put_piece({text});
    std::fflush(nullptr);
}

void fatal_message(std::string_view text) {
    claim_end();
    message(text);
    end_process(1);
}

void alloc_failed(std::string_view object, std::string_view function) {
    claim_end();
    put_piece({"* Error : allocation failed \"", object, "\", function \"", function, "\"\n"});
    end_process(1);
}

void end_process(int status) {
    if (gp_end_hook != nullptr) gp_end_hook(status);
    std::fflush(nullptr);
    std::_Exit(status);
}

void thread_failed() {
    fatal_message("* Error : \"cant create thread\"\nplease use mono-threaded zelk\n");
}

}  // namespace zelk
