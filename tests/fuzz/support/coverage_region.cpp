// Built without coverage instrumentation: a file whose own counters register the section must
// not also name its bounds, or the compiler renames its reference and libFuzzer never learns of
// the counters.
#include "coverage_region.h"

extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

std::uint8_t* coverage_counters_begin() { return __start___sancov_cntrs; }
std::uint8_t* coverage_counters_end() { return __stop___sancov_cntrs; }
