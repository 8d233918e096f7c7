#include <csignal>

#include "driver/options.h"
#include "driver/run.h"

int main(int argc, char** argv) {
    // A closed pipe must show up as a write error of the output, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    zelk::startup_defaults();
    zelk::read_arguments(argc, argv);
    return zelk::run_comparison();
}
