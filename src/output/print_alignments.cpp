#include "output/print_alignments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/diag.h"
#include "driver/params.h"
#include "sequence/inputs.h"
#include "stats/scoring.h"

namespace zelk {

namespace {

void print_positions(std::FILE* out, const MA& a) {
    const std::int64_t L = gp_first->chunksize[a.left_chunk];
    if (a.reverse == 0)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", L - a.left_begin, L - a.left_end + 1,
                     a.right_begin + 1, a.right_end);
    const double evalue = compute_evalue(evalue_first_length(a.left_chunk), gp_second->size,
                                         a.score, K, lambda);
    std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", evalue, a.left_end - a.left_begin,
                 a.right_end - a.right_begin, a.reverse == 0 ? 'f' : 'r');
}

void print_light_tabular(std::FILE* out, const MA& a) {
    const std::int64_t L = gp_first->chunksize[a.left_chunk];
    if (a.reverse == 0)
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", L - a.left_end + 1, L - a.left_begin,
                     a.right_begin + 1, a.right_end);
    const double evalue = compute_evalue(evalue_first_length(a.left_chunk), gp_second->size,
                                         a.score, K, lambda);
    std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", a.left_end - a.left_begin,
                 a.right_end - a.right_begin, a.reverse == 0 ? 'f' : 'r',
                 compute_bitscore(a.score, K, lambda), evalue);
}

}  // namespace

std::int64_t evalue_first_length(std::int64_t left_chunk) {
    return params.selected_chunk > 0 ? gp_first->chunksize[left_chunk] : gp_first->size;
}

void print_alignments(const MA* head) {
    std::FILE* out = output_stream();
    switch (params.display) {
    case 2:
        std::fputs("# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap "
                   "openings, q. start, q. end, s. start, s. end, e-value, bit score\n", out);
        break;
    case 3:
        std::fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
                   "score\te-value\n", out);
        break;
    case 4:
        std::fputs("# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit "
                   "score\te-value\t%identity\n", out);
        break;
    default: break;
    }
    std::int64_t written = 1;
    for (const MA* a = head; a != nullptr; a = a->next) {
        switch (params.display) {
        case 0: print_positions(out, *a); break;
        case 3: print_light_tabular(out, *a); break;
        default: break;
        }
        if (written++ >= params.nb_ungapped_max) break;
    }
}

void close_output() {
    std::FILE* out = output_stream();
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    int err = errno;
    if (gp_output != nullptr) {
        if (std::fclose(gp_output) != 0 && !failed) {
            failed = true;
            err = errno;
        }
        gp_output = nullptr;
    }
    if (failed) {
        std::string text = "cannot write the alignments: ";
        text += std::strerror(err != 0 ? err : EIO);
        fatal(text);
    }
}

}  // namespace zelk
