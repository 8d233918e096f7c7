#include "driver/run.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "base/diag.h"
#include "base/params.h"
#include "driver/reports.h"
#include "driver/strand_worker.h"
#include "hits/scan.h"
#include "hits/task_pool.h"
#include "hits/worker.h"
#include "output/print_alignments.h"
#include "post/sort.h"
#include "seeds/seed_pattern.h"
#include "sequence/fasta_reader.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// Argument k into record `into`, read from the stream the option reader opened.
void load_file(std::int64_t k, std::int64_t into) {
    CreateData(gp_filename[k], gv_files[into], gv_counts[into].base, gv_counts[into].triplet,
               std::exchange(gp_input[k], nullptr));
}

void load_inputs() {
    if (gv_nb_files == 2) {
        load_file(0, 0);
        load_file(1, 1);
        return;
    }
    load_file(0, 1);
    gp_first = &gv_files[1];
    gp_first_counts = &gv_counts[1];
}

bool any_chunk_below(const sequence_data& s, std::int64_t span) {
    for (std::int64_t c = 0; c < s.nbchunks; ++c)
        if (s.chunksize[c] < span) return true;
    return false;
}

void check_sizes() {
    const std::int64_t L = gv_motif_span_min;
    const std::int64_t S = params.selected_chunk;
    const sequence_data& first = *gp_first;
    if (first.nbchunks == 1) {
        if (first.chunksize[0] < L)
            fatal("first file is too small to be indexed with the current seed(s). Please change the "
                  "seed(s) with the \\'-p \\\"<seed pattern>\\\"\\' parameter");
    } else if (first.nbchunks == 0) {
        fatal("first file is empty or incorrect fasta/multifasta file");
    } else if (S > 0) {
        if (first.chunksize[S - 1] < L)
            fatal("first file selected chunk is too small to be indexed with the current seed(s). Please "
                  "change the seed(s) with the \\'-p \\\"<seed pattern>\\\"\\' parameter");
    } else if (any_chunk_below(first, L)) {
        warning("first file contains small chunk(s) that is/(are) too small to be indexed with the current "
                "seed(s) and will be ignored. Please change the seed(s) with the \\'-p \\\"<seed "
                "pattern>\\\"\\' parameter");
    }
    if (gv_nb_files != 2) return;
    const sequence_data& second = *gp_second;
    if (second.nbchunks == 1) {
        if (second.chunksize[0] < L)
            fatal("second file is too small to be processed with the current seed(s). Please change the "
                  "seed(s) with the \\'-p \\\"<seed pattern>\\\"\\' parameter");
    } else if (second.nbchunks == 0) {
        fatal("second file is empty or incorrect fasta/multifasta file");
    } else if (any_chunk_below(second, L)) {
        warning("second file contains small chunk(s) that is/(are) too small to be processed with the "
                "current seed(s) and will be ignored. Please change the seed(s) with the \\'-p \\\"<seed "
                "pattern>\\\"\\' parameter");
    }
}

// The strand workers of one chunk run as pieces of the pool; with one thread, the forward one
// first and then the reverse one.
struct strand_task {
    task t;
    feature* f = nullptr;
};

void run_strand(task& t) {
    strand_worker(reinterpret_cast<strand_task&>(t).f);
}

void start_worker(task_group& g, strand_task& s, feature& f) {
    s.t.run = run_strand;
    s.f = &f;
    submit_task(g, s.t);
}

// Per-run fields of a worker's record; counters, CPU times and tables persist across runs.
void prepare_record(feature& f, const std::uint8_t* left, std::int64_t chunk, std::uint8_t reverse,
                    std::int64_t t1, std::int64_t t2) {
    f.ma_head = f.ma_tail = nullptr;
    f.right_pos = 0;
    f.right_chunk = 0;
    f.left_offset = 0;
    f.dots = 0;
    f.ungapped_threshold.store(t1, std::memory_order_relaxed);
    f.min_score.store(t2, std::memory_order_relaxed);
    f.left_seq = left + gp_first->chunkstart[chunk];
    f.left_size = gp_first->chunksize[chunk];
    f.reverse = reverse;
    f.left_chunk = chunk;
}

}  // namespace

int run_comparison() {
    rho = waiting_time_distrib_2(gv_motif_weight[0] / 2, 1.0 - params.mutation_rate, params.alpha);
    delta = compute_delta(rho, params.indel_rate, params.alpha);
    gv_chain_window = rho + delta + 1;
    initialise_deltashift();
    select_sort_keys();

    load_inputs();
    const std::int64_t S = params.selected_chunk;
    std::int64_t first_chunk = 0, end_chunk = gp_first->nbchunks;
    if (S > 0) {
        if (gp_first->nbchunks < S)
            fatal("selected fasta chunk does not exist in the first file, please check your -S parameter");
        first_chunk = S - 1;
        end_chunk = S;
    } else if (gp_first->nbchunks > 10) {
        const bool fewer_second = gp_second->nbchunks < gp_first->nbchunks;
        warning({}, "the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!",
                fewer_second ? "  reversing the order of the two files would help...\n" : "");
    }
    check_sizes();
    dots_table = ComputeDotsTable(gp_first->nbchunks, gp_first->chunksize.get());

    triplet_pair_frequencies(gp_first_counts->triplet, gp_second_counts->triplet);
    base_frequencies(gp_first_counts->base, gp_second_counts->base);
    pair_frequencies();
    if (!params.full_matrix_flag && composition_bias_adjust())
        warning("substitution matrix was modified due to sequences composition bias");
    if (lambda < 0 && K < 0) {
        lambda = computeLambda(gv_pair_freq);
        K = computeK(gv_pair_freq, lambda);
    }
    if (params.reverse != 0)
        CreateDataReverseComplement(gp_first->data.get(), gp_first->size, gp_first->nbchunks,
                                    gp_first->chunksize.get(), gp_first->chunkstart.get(), data_rev);
    const std::time_t start_time = std::time(nullptr);
    start_task_pool(params.threads > 0 ? params.threads : available_cpus());
    InitFeature(gp_feature[0]);
    InitFeature(gp_feature[1]);
    feature& fwd = *gp_feature[0];
    feature& rev = *gp_feature[1];

    for (std::int64_t c = first_chunk; c < end_chunk; ++c) {
        const std::int64_t m = S > 0 ? gp_first->chunksize[c] : gp_first->size;
        const std::int64_t n = gp_second->size;
        const double E = params.expectation;
        const std::int64_t t1 = compute_minimal_score(m, n, K, lambda, E > 10.0 ? E : 10.0);
        const std::int64_t t2 = compute_minimal_score(m, n, K, lambda, E);
        task_group workers;
        strand_task pieces[2];
        if (params.reverse != 1) {
            prepare_record(fwd, gp_first->data.get(), c, 0, t1, t2);
            start_worker(workers, pieces[0], fwd);
        }
        if (params.reverse != 0) {
            prepare_record(rev, data_rev.get(), c, 1, t1, t2);
            start_worker(workers, pieces[1], rev);
        }
        wait_tasks(workers);
        merge_chunk_results(fwd, rev);
    }
    final_sort_results();

    print_alignments(gp_result_head);
    close_output();
    gv_elapsed_seconds = static_cast<std::int64_t>(std::time(nullptr) - start_time);
    print_parameters();
    print_statistics();
    return 0;
}

}  // namespace zelk
