#include "driver/run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "driver/reports.h"
#include "driver/strand_worker.h"
#include "hits/scan.h"
#include "hits/ma.h"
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

// Per-run fields of a worker's record.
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

// What a record counts for the reports goes to the run's record of its strand; the counters
// of a run that did not count are dropped, its CPU time stays.
void add_counts(feature& total, feature& f, bool counted) {
    for (auto field : {&feature::cpu_preproc, &feature::cpu_chain, &feature::cpu_align, &feature::cpu_postproc})
        total.*field += std::exchange(f.*field, 0);
    for (auto field : {&feature::nb_single_hit, &feature::nb_single_hit_tests, &feature::nb_single_hit_ext,
                       &feature::nb_chains, &feature::nb_ma, &feature::nb_grouping_tests, &feature::nb_postpros,
                       &feature::nb_linked}) {
        const std::int64_t v = std::exchange(f.*field, 0);
        if (counted) total.*field += v;
    }
    const std::int64_t removed = std::exchange(f.keys.nb_keys_removed, 0);
    if (counted) total.keys.nb_keys_removed += removed;
}

void free_results(feature& f) {
    for (MA* a = std::exchange(f.ma_head, nullptr); a != nullptr;) {
        MA* next = a->next;
        free_MA(a);
        a = next;
    }
    f.ma_tail = nullptr;
}

// Chunks of the first file run at once, each on records of its own, and their results join
// the run's in chunk order. What a strand hands from one chunk to its next in the serial
// order is its -O counts (TUcount); the thresholds start afresh in every chunk. A strand
// may start before the chunks before it have counted all theirs: it starts from what is
// known then, and when its turn comes it is checked against the counts it should have had.
// The -O rule reads a class's count only as "below the limit or not", so the run is the
// serial one when, in every class that can raise the thresholds, both counts stay below
// the limit throughout or both start at it or beyond; otherwise the strand runs again.
// Messages of work run ahead wait in sinks for their turn; dots are shown once.
struct chunk_run;

struct strand_run {
    task t;                              // first member: the task is the strand
    chunk_run* chunk = nullptr;
    int strand = 0;
    feature* rec = nullptr;
    std::atomic<int> phase{0};           // 0 not started, 1 scanning, 2 after the scan, 3 done
    bool in_sink = false;                // messages wait for the chunk's turn
    bool again = false;                  // a second run: its dots were shown
    std::int64_t start_counts[64] = {};
    message_sink sink;
    std::vector<sorted_MA> order;        // the sorted list, for the merge
};

struct chunk_run {
    std::int64_t chunk = 0;
    strand_run strands[2];
};

// Counters and CPU times of each strand over the committed chunks.
feature run_totals[2];

// Every strand is a task of this group; it bumps the event count when its scan ends and
// when it is done, which is when the driver looks again.
task_group strand_group;
std::atomic<std::int64_t> chunk_events{0};

void run_strand(task& t) {
    strand_run& s = reinterpret_cast<strand_run&>(t);
    strand_scan(*s.rec);
    s.phase.store(2, std::memory_order_release);
    chunk_events.fetch_add(1, std::memory_order_acq_rel);
    wake_waiters();
    strand_post(*s.rec, &s.order);
    s.phase.store(3, std::memory_order_release);
    chunk_events.fetch_add(1, std::memory_order_acq_rel);
}

bool strand_used(int s) { return s == 0 ? params.reverse != 1 : params.reverse != 0; }

// Whether a strand's run that started from the counts `from` and ended at `after` is its run
// from `truth`.
bool counts_agree(const std::int64_t* from, const std::int64_t* after, const std::int64_t* truth,
                  std::int64_t t1) {
    const std::int64_t limit = params.nb_ungapped_max;
    for (std::int64_t bits = 0; bits < 64; ++bits) {
        const std::int64_t d = after[bits] - from[bits];
        if (d == 0 || from[bits] == truth[bits]) continue;
        if (static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1) <= t1) continue;   // never raises
        if (from[bits] >= limit && truth[bits] >= limit) continue;
        if (from[bits] + d <= limit && truth[bits] + d <= limit) continue;
        return false;
    }
    return true;
}

// Never destroyed: like the tables they hold, the records live until the process ends.
std::vector<feature*>& spare_records() {
    static auto* records = new std::vector<feature*>;
    return *records;
}

struct chunk_driver {
    std::int64_t end = 0;
    std::int64_t t1 = 0, t2 = 0;
    std::int64_t committed = 0;                    // the next chunk to commit
    std::int64_t next[2] = {0, 0};                 // each strand's next chunk to start
    std::deque<std::unique_ptr<chunk_run>> runs;   // from `committed` on, in chunk order
    std::vector<feature*>& spare = spare_records();   // records of committed chunks
    std::int64_t counts[2][64] = {};               // each strand's TUcount after the committed chunks
    std::int64_t threads = 1;

    feature* take_record() {
        feature* f = nullptr;
        if (spare.empty()) {
            InitFeature(f);
        } else {
            f = spare.back();
            spare.pop_back();
        }
        return f;
    }

    chunk_run& run_of(std::int64_t c) {
        while (committed + static_cast<std::int64_t>(runs.size()) <= c) {
            chunk_run& r = *runs.emplace_back(std::make_unique<chunk_run>());
            r.chunk = committed + static_cast<std::int64_t>(runs.size()) - 1;
            for (int s = 0; s < 2; ++s) {
                r.strands[s].chunk = &r;
                r.strands[s].strand = s;
                r.strands[s].rec = take_record();
                r.strands[s].rec->ma_head = r.strands[s].rec->ma_tail = nullptr;
            }
        }
        return *runs[static_cast<std::size_t>(c - committed)];
    }

    // The best counts known for strand s of chunk c: those of every chunk before it whose
    // scan has ended (a later check tells whether the ones still scanning mattered).
    void known_counts(int s, std::int64_t c, std::int64_t* out) {
        std::copy_n(counts[s], 64, out);
        for (std::int64_t j = committed; j < c; ++j) {
            const strand_run& p = run_of(j).strands[s];
            if (p.phase.load(std::memory_order_acquire) < 2) continue;
            const std::int64_t* tu = p.rec->TUcount.get();
            for (int b = 0; b < 64; ++b) out[b] += tu[b] - p.start_counts[b];
        }
    }

    void start_strand(strand_run& sr, bool again) {
        feature& f = *sr.rec;
        const int s = sr.strand;
        const std::int64_t c = sr.chunk->chunk;
        known_counts(s, c, sr.start_counts);
        std::copy_n(sr.start_counts, 64, f.TUcount.get());
        prepare_record(f, s == 0 ? gp_first->data.get() : data_rev.get(), c, static_cast<std::uint8_t>(s), t1, t2);
        sr.again = again;
        if (again) f.dots = std::numeric_limits<std::int64_t>::max() / 2;
        sr.in_sink = c != committed;
        sr.sink.text.clear();
        sr.phase.store(1, std::memory_order_relaxed);
        sr.t.run = run_strand;
        message_sink* const was = std::exchange(gp_message_sink, sr.in_sink ? &sr.sink : nullptr);
        submit_task(strand_group, sr.t);
        gp_message_sink = was;
    }

    // Strand s of its next chunk starts once that strand of the chunk before has ended its
    // scan, or beside fewer than six scans of the strand whose chunks together are no
    // longer than one whose scan has ended: the counts it starts from are then mostly known,
    // and memory holds about one whole scan per strand.
    bool may_start(int s) {
        const std::int64_t c = next[s];
        if (c >= end) return false;
        if (c == committed) return true;
        if (threads == 1 || c - committed >= 2 * threads) return false;
        std::int64_t scanning = 0, scanning_size = 0, done_size = 0;
        for (std::int64_t j = committed; j < c; ++j) {
            const strand_run& p = run_of(j).strands[s];
            const std::int64_t size = gp_first->chunksize[j];
            if (p.phase.load(std::memory_order_acquire) < 2) {
                ++scanning;
                scanning_size += size;
            } else {
                done_size = std::max(done_size, size);
            }
        }
        if (scanning == 0) return true;
        return scanning < 6 && scanning_size + gp_first->chunksize[c] <= done_size;
    }

    // The oldest chunk, once done. False when a strand runs again from the counts it
    // should have had.
    bool commit(chunk_run& r) {
        bool again = false;
        for (int s = 0; s < 2; ++s) {
            strand_run& sr = r.strands[s];
            if (!strand_used(s)) continue;
            if (counts_agree(sr.start_counts, sr.rec->TUcount.get(), counts[s], t1)) continue;
            add_counts(*gp_feature[s], *sr.rec, false);
            free_results(*sr.rec);
            start_strand(sr, true);
            again = true;
        }
        if (again) return false;
        for (int s = 0; s < 2; ++s) {
            strand_run& sr = r.strands[s];
            if (!strand_used(s)) continue;
            const std::int64_t* tu = sr.rec->TUcount.get();
            for (int b = 0; b < 64; ++b) counts[s][b] += tu[b] - sr.start_counts[b];
            if (!sr.sink.text.empty()) message(sr.sink.text);
        }
        merge_chunk_orders(*r.strands[0].rec, *r.strands[1].rec, r.strands[0].order, r.strands[1].order);
        for (int s = 0; s < 2; ++s) {
            add_counts(*gp_feature[s], *r.strands[s].rec, true);
            spare.push_back(r.strands[s].rec);
        }
        ++committed;
        runs.pop_front();
        return true;
    }

    bool done(const chunk_run& r) const {
        for (int s = 0; s < 2; ++s)
            if (strand_used(s) && r.strands[s].phase.load(std::memory_order_acquire) != 3) return false;
        return true;
    }

    void run() {
        while (committed < end) {
            const std::int64_t seen = chunk_events.load(std::memory_order_acquire);
            if (!runs.empty() && next[0] > committed && next[1] > committed && done(*runs.front())) {
                commit(*runs.front());
                continue;
            }
            bool started = false;
            for (int s = 0; s < 2; ++s) {
                if (!strand_used(s) || !may_start(s)) continue;
                start_strand(run_of(next[s]).strands[s], false);
                ++next[s];
                started = true;
            }
            if (started) continue;
            // With helpers the driver runs nothing, so that it sees each event at once; a
            // helper of its own takes its core.
            if (threads == 1) wait_tasks_until(strand_group, chunk_events, seen + 1);
            else wait_counter(chunk_events, seen + 1);
        }
    }
};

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
    start_task_pool(params.threads > 0 ? params.threads : available_cpus(), true);
    // The reports read the strands' sums; the chunks run on records of their own.
    gp_feature[0] = &run_totals[0];
    gp_feature[1] = &run_totals[1];

    // The thresholds are those of the whole first file unless one chunk is selected.
    const std::int64_t m = S > 0 ? gp_first->chunksize[first_chunk] : gp_first->size;
    const std::int64_t n = gp_second->size;
    const double E = params.expectation;
    chunk_driver chunks;
    chunks.t1 = compute_minimal_score(m, n, K, lambda, E > 10.0 ? E : 10.0);
    chunks.t2 = compute_minimal_score(m, n, K, lambda, E);
    chunks.committed = first_chunk;
    for (int s = 0; s < 2; ++s) chunks.next[s] = strand_used(s) ? first_chunk : end_chunk;
    chunks.end = end_chunk;
    chunks.threads = task_pool_threads();
    chunks.run();
    final_sort_results();
    print_alignments(gp_result_head, result_order());
    close_output();
    gv_elapsed_seconds = static_cast<std::int64_t>(std::time(nullptr) - start_time);
    print_parameters();
    print_statistics();
    return 0;
}

}  // namespace zelk
