// The run driver: everything after the arguments are read, from loading the files to the
// reports: size checks, composition statistics, the reverse complement, then one run of the
// strand workers per selected chunk of the first file, their results merged into one list.
#pragma once

#include "hits/ma.h"

namespace zelk {

// Returns the exit status of a normal end (0); every error ends the process on its own.
int run_comparison();

}  // namespace zelk
