/*
 * Formats the finished run's globals as text on stderr and changes none of them. print_parameters
 * describes the inputs, seeds and costs and calls print_cost_matrix for the table;
 * print_statistics turns the two strand records into counter and CPU-time lines. run_comparison
 * calls them last, since they need the loaded inputs, the base frequencies, gp_feature pointing at
 * the strand totals and gv_elapsed_seconds already set.
 */
#include "driver/reports.h"

#include <cstdio>

#include "base/params.h"
#include "hits/worker.h"
#include "seeds/seed_pattern.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "stats/scoring.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// The format must take exactly three integers, in the order f, r, total; the total is summed here,
// so 3 and 4 print as 3, 4 and 7.
void counter_line(const char* format, std::int64_t f, std::int64_t r) {
    std::fprintf(stderr, format, f, r, f + r);
}

}  // namespace

// Reads gp_matrix as it stands at the call. A row holding 1, -3, -2, -3 prints as a tab, then "
// 1,-3,-2,-3".
void print_cost_matrix() {
    for (int x = 0; x < 4; ++x) {
        std::fputs("\t", stderr);
        for (int y = 0; y < 4; ++y) std::fprintf(stderr, y == 0 ? "%2ld" : ",%2ld", gp_matrix[x][y]);
        std::fputs("\n", stderr);
    }
}

void print_parameters() {
    FILE* e = stderr;
    std::fputs("\n", e);
    for (int i = 0; i < 79; ++i) std::fputc('-', e);
    std::fputs("\n", e);
    // Entries 1 and 2 belong to the first sequence, 5 and 6 to the second; the fractions become
    // percentages here.
    const double gc1 = (gv_base_freq[1] + gv_base_freq[2]) * 100.0;
    const double gc2 = (gv_base_freq[5] + gv_base_freq[6]) * 100.0;
    std::fputs(gv_nb_files == 1 ? "  DNA file : " : "  first DNA file : ", e);
    const std::int64_t S = params.selected_chunk;
    // S counts from 1 and 0 means the whole file, so chunk 3 reads chunksize[2]. run_comparison
    // has already stopped the run if S exceeds the chunk count.
    if (S > 0)
        std::fprintf(e, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                     gp_filename[0], gp_first->nbchunks, S, gp_first->chunksize[S - 1], gc1);
    else
        std::fprintf(e, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n",
                     gp_filename[0], gp_first->nbchunks, gp_first->size, gc1);
    if (gv_nb_files == 2)
        std::fprintf(e, "  second DNA file : \"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n",
                     gp_filename[1], gp_second->nbchunks, gp_second->size, gc2);
    std::fputs("* Parameters\n", e);
    for (std::int64_t s = 0; s < gv_nbmotif; ++s)
        std::fprintf(e, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n", s,
                     gp_motif[s].c_str(), gv_motif_weight[s], gv_motif_span[s]);
    // These are the costs as held in params. composition_bias_adjust may have changed the matrix
    // since, so the table that follows can differ from them.
    std::fprintf(e, " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
                 params.costs[0], params.costs[1], params.costs[2], params.costs[3]);
    print_cost_matrix();
    std::fprintf(e, "  gap costs (open,extend) = %ld,%ld\n", params.gap_open, params.gap_extend);
    std::fprintf(e, "  x-drop cost = %ld\n", params.xdrop);
    std::fprintf(e, "  mutation rate = %ld%%\n", params.mutation_pct);
    std::fprintf(e, "  indels rate = %ld%%\n", params.indel_pct);
    std::fprintf(e, "  tolerance  = %ld%%\n", params.alpha_pct);
}

void print_statistics() {
    FILE* e = stderr;
    std::fputs("* Statistical parameters\n", e);
    // run_comparison computes lambda and K only when both are negative; otherwise the values
    // already set are shown.
    std::fprintf(e, "  lambda = %g\n", lambda);
    std::fprintf(e, "  K      = %g\n", K);
    std::fprintf(e, "  rho    = %ld\n", rho);
    std::fprintf(e, "  delta  = %ld\n", delta);
    // Index 0 is the forward strand, 1 the reverse. Both are dereferenced even when one strand is
    // searched, so both pointers must be set.
    const feature& f = *gp_feature[0];
    const feature& r = *gp_feature[1];
    // Without a single hit on either strand, the counters and CPU times are left out, but the
    // elapsed time still prints.
    if (f.nb_single_hit + r.nb_single_hit != 0) {
        std::fputs("  ----\n", e);
        counter_line("  # keys removed     =   f:%10ld   r:%10ld   total:%10ld \n", f.keys.nb_keys_removed, r.keys.nb_keys_removed);
        std::fputs("  -\n", e);
        counter_line("  # single hit       =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_single_hit, r.nb_single_hit);
        if (params.hit_criterion == 1) {
            counter_line("  # single hit tests =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_single_hit_tests, r.nb_single_hit_tests);
            counter_line("  # single hit ext.s =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_single_hit_ext, r.nb_single_hit_ext);
        }
        counter_line("  # chains built     =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_chains, r.nb_chains);
        counter_line("  # align. detected  =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_ma, r.nb_ma);
        std::fputs("  -\n", e);
        counter_line("  # grouping tests   =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_grouping_tests, r.nb_grouping_tests);
        counter_line("  # align. linked    =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_linked, r.nb_linked);
        counter_line("  # align. postpros  =   f:%10ld   r:%10ld   total:%10ld \n", f.nb_postpros, r.nb_postpros);
        std::fputs("  ----\n", e);
        // Times are in microseconds. The tiny addend keeps the division defined when every time is
        // zero, giving 0%. A strand that was run again has the CPU time of both runs in here,
        // though its counters come from the last run.
        const double all = static_cast<double>(f.cpu_preproc + f.cpu_chain + f.cpu_align + f.cpu_postproc +
                                               r.cpu_preproc + r.cpu_chain + r.cpu_align + r.cpu_postproc) +
                           0.000001;
        // A non-null label requires a format that starts with %s. The share is truncated, so the
        // percentages may add up to less than 100: 1500000 and 500000 out of 3000000 print as
        // 1.50s, 0.50s, 2.00s and 66%.
        auto cpu_line = [&](const char* format, const char* label, std::int64_t fu, std::int64_t ru) {
            const auto share = static_cast<std::int64_t>(100.0 * static_cast<double>(fu + ru) / all);
            const double fs = static_cast<double>(fu) / 1000000.0, rs = static_cast<double>(ru) / 1000000.0;
            if (label != nullptr)
                std::fprintf(e, format, label, fs, rs, fs + rs, share);
            else
                std::fprintf(e, format, fs, rs, fs + rs, share);
        };
        cpu_line("  pre-proc. cpu-time =   f:%9.2fs   r:%9.2fs   total:%9.2fs [%ld%%]\n", nullptr, f.cpu_preproc, r.cpu_preproc);
        cpu_line("  %s cpu-time =   f:%9.2fs   r:%9.2fs   total:%9.2fs [%ld%%]\n",
                 params.hit_criterion == 1 ? "ch./h.(+)" : "chain.(+)", f.cpu_chain, r.cpu_chain);
        cpu_line("  align.(-) cpu-time =   f:%9.2fs   r:%9.2fs   total:%9.2fs [%ld%%]\n", nullptr, f.cpu_align, r.cpu_align);
        cpu_line("  post-pro. cpu-time =   f:%9.2fs   r:%9.2fs   total:%9.2fs [%ld%%]\n", nullptr, f.cpu_postproc, r.cpu_postproc);
    }
    std::fputs("  ----\n", e);
    // Wall-clock time in whole seconds, taken from after the inputs are loaded until the
    // alignments are written, so reading the files is not included.
    std::fprintf(e, "     real-time spent = %ds\n", static_cast<int>(gv_elapsed_seconds));
}

}  // namespace zelk
