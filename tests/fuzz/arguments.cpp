// Fuzz target: startup_defaults + read_arguments on an argument vector cut from the input at NUL
// bytes. Runs in a private temporary directory holding two small FASTA fixtures; every value
// after -o/--output is replaced by a file name inside that directory, so nothing outside it is
// created or truncated. Ends come back through the end hook of diag as an exception.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "driver/options.h"
#include "seeds/seed_pattern.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"

namespace {

struct process_end {
    int status;
};

void throw_end(int status) { throw process_end{status}; }

void reset_records() {
    zelk::params = zelk::run_params{};
    zelk::startup_defaults();
    zelk::reset_unindexable_codes();
    zelk::gv_nb_files = 0;
    zelk::gp_filename[0] = zelk::gp_filename[1] = nullptr;
    for (std::FILE*& f : zelk::gp_input) {
        if (f != nullptr) std::fclose(f);
        f = nullptr;
    }
    zelk::lambda = -1.0;
    zelk::K = -1.0;
    zelk::newline_pending.store(false);
    if (zelk::gp_output != nullptr) std::fclose(zelk::gp_output);
    zelk::gp_output = nullptr;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "arguments: accepted arguments left %s\n", what);
    std::abort();
}

// What an accepted command line must leave behind.
void check_accepted() {
    const zelk::run_params& p = zelk::params;
    if (zelk::gv_nb_files < 1 || zelk::gv_nb_files > 2) broken("a file count outside 1..2");
    if (p.display < 0 || p.display > 5 || p.reverse < 0 || p.reverse > 2) broken("-d or -r out of range");
    if (p.sort < 0 || p.sort > 88 || p.sort % 10 == 9) broken("-s out of range");
    if (p.nb_ungapped_max < 1 || p.xdrop < 0 || p.xdrop > 100) broken("-O or -X out of range");
    if (p.hit_criterion < 1 || p.hit_criterion > 2) broken("-c out of range");
    if (p.gap_open > 0 || p.gap_extend > 0) broken("a positive gap cost");
    if (!p.full_matrix_flag && (p.costs[0] < 0 || p.costs[1] > 0 || p.costs[2] > 0 || p.costs[3] > 0))
        broken("costs of the wrong sign");
    if (!(p.expectation >= 1e-100 && p.expectation <= 1e10) || !(p.entropy_min >= 0 && p.entropy_min <= 6))
        broken("-E or -e out of range");
    if (p.mutation_pct < 0 || p.mutation_pct > 99 || p.alpha_pct < 1 || p.alpha_pct > 99 || p.indel_pct < 0 ||
        p.indel_pct > 100)
        broken("-m, -a or -i out of range");
    if (zelk::gv_nbmotif < 1 || zelk::gv_nbmotif > zelk::max_seeds) broken("a seed count outside 1..32");
    if ((zelk::lambda < 0) != (zelk::K < 0)) broken("only one of lambda and K");
    // The usage screen reads every record the reader wrote.
    zelk::write_usage();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/zelk_fuzz_arguments_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    for (const char* name : {"a.fa", "b.fa"}) {
        std::FILE* f = std::fopen(name, "w");
        if (f == nullptr) std::abort();
        std::fputs(">r\nACGTACGTTGCAAGCTAGCTAGGATCCAGT\n", f);
        std::fclose(f);
    }
    zelk::gp_end_hook = throw_end;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t n) {
    std::vector<std::string> words{"zelk"};
    std::string word;
    for (std::size_t k = 0; k < n; ++k) {
        if (bytes[k] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(bytes[k]));
        }
    }
    if (n > 0) words.push_back(word);
    // Whatever reads a -o value gets a name in the private directory.
    for (std::size_t k = 1; k + 1 < words.size(); ++k)
        if (words[k] == "-o" || words[k] == "--output") words[k + 1] = "output.txt";
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    reset_records();
    try {
        zelk::read_arguments(static_cast<int>(words.size()), argv.data());
        check_accepted();
    } catch (const process_end& end) {
        if (end.status != 0 && end.status != 1) {
            std::fprintf(stderr, "arguments: exit status %d\n", end.status);
            std::abort();
        }
    }
    return 0;
}
