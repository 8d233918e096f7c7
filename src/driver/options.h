// The command line: start-up defaults, the option reader, the usage screen and the version line.
// read_arguments fills params, the costs and matrix, the seed table and the file names; every
// refused argument ends the process through option_error.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk {

struct cost_preset {
    std::int64_t match, transversion, transition, other, gap_open, gap_extend;
};
// Rows of -M; the default costs are row 3.
inline constexpr std::array<cost_preset, 5> cost_presets = {{
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
}};

// Default seeds, the matrix from the default costs, the progress locks.
void startup_defaults();
// Reads argv[1..argc-1] into the run parameters; returns only when the run may go on.
void read_arguments(int argc, char** argv);

// "* Error : \" <prefix><text><suffix> \"\n", then the usage screen, exit status 1.
[[noreturn]] void option_error(std::string_view prefix, std::string_view text,
                               std::string_view suffix);
// The usage screen with the values the parameters hold now.
void write_usage();
// -h: the usage screen, exit status 0.
[[noreturn]] void print_usage();
[[noreturn]] void print_version();

}  // namespace zelk
