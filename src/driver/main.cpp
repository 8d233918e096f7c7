#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "base/diag.h"
#include "driver/options.h"
#include "driver/run.h"

int main(int argc, char** argv) {
    // A closed standard descriptor would be taken by the next file opened (the -o file, say),
    // which would then receive the progress dots and reports: give each one /dev/null first.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // A closed pipe must show up as a write error of the output, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Working storage of the library containers fails like every other allocation, on any
    // thread: one error line and status 1, not an abort from an uncaught exception.
    std::set_new_handler([] { zelk::alloc_failed("working storage", "operator new()"); });
    zelk::startup_defaults();
    zelk::read_arguments(argc, argv);
    return zelk::run_comparison();
}
