// Process-wide run parameters: filled by the option reader in main(), read-only once the
// first worker starts. Default member initialisers are the only copy of each default; the
// usage screen and the reports read this record, and tests reset it with params = run_params{}.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace zelk {

struct run_params {
    std::int64_t display = 1;           // -d
    std::int64_t reverse = 2;           // -r: 0 forward, 1 reverse complement, 2 both
    bool lowercase_mask = false;        // -l
    std::int64_t sort = 70;             // -s: units digit = key, tens digit = chunk order
    std::int64_t tandem = 16;           // -T
    std::int64_t nb_ungapped_max = 1000000;  // -O
    std::int64_t selected_chunk = 0;    // -S, 1-based; 0 = every chunk in turn
    std::int64_t matrix_preset = 3;     // -M
    // match, transversion, transition, other (-M, -C)
    std::array<std::int64_t, 4> costs = {5, -4, -3, -4};
    std::int64_t gap_open = -16;        // -G
    std::int64_t gap_extend = -4;
    bool full_matrix_flag = false;      // 16-value -C given: no composition rescaling
    std::int64_t xdrop = 25;            // -X
    double expectation = 10.0;          // -E
    std::int64_t window_min = 64;       // -W
    std::int64_t window_max = 65536;
    double window_coef = 16.0;          // -w
    std::int64_t hit_criterion = 2;     // -c
    double entropy_min = 2.8;           // -e
    double trim = 0.001;                // -t
    std::int64_t mutation_pct = 25;     // -m
    std::int64_t alpha_pct = 5;         // -a
    std::int64_t indel_pct = 8;         // -i
    std::int64_t threads = 0;           // --threads: 0 = every CPU the process may use
    std::int64_t segment_length = 0;    // --segment-length: right positions per scan piece, 0 = chosen
    // Derived once every argument is read.
    double mutation_rate = 0.25;
    double alpha = 0.05;
    double indel_rate = 0.08;
};
inline run_params params;

// Where the alignments go: the -o file once opened, else standard output (nullptr here).
inline std::FILE* gp_output = nullptr;
inline std::FILE* output_stream() { return gp_output != nullptr ? gp_output : stdout; }

// The file names as given on the command line; nb_files is 0, 1 or 2.
inline const char* gp_filename[2] = {nullptr, nullptr};
inline std::int64_t gv_nb_files = 0;
// Each input as the option reader opened it, handed to the reader, which closes it.
inline std::FILE* gp_input[2] = {nullptr, nullptr};

}  // namespace zelk
