#include "base/diag.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace zelk {

namespace {

void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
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

void pending_newline() {
    if (newline_pending.exchange(false, std::memory_order_acq_rel)) put("\n");
}

}  // namespace

void warning(std::string_view text) {
    pending_newline();
    put("* Warning : \"");
    put(text);
    put("\" \n");
    std::fflush(nullptr);
    newline_pending.store(false, std::memory_order_release);
}

void fatal(std::string_view text) {
    claim_end();
    pending_newline();
    put("* Error : \"");
    put(text);
    put("\" \n");
    end_process(1);
}

void message(std::string_view text) {
    pending_newline();
    put(text);
    std::fflush(nullptr);
}

void fatal_message(std::string_view text) {
    claim_end();
    message(text);
    end_process(1);
}

void alloc_failed(std::string_view object, std::string_view function) {
    claim_end();
    pending_newline();
    put("* Error : allocation failed \"");
    put(object);
    put("\", function \"");
    put(function);
    put("\"\n");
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
