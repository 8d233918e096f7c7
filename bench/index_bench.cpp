// Times the key index builds that start a comparison: every seed of the first file's first
// chunk on both strands, all at once on a pool of T threads with their position ranges spread
// on it, as a run starts its strands. Prints the best and median wall time of a round and the
// median process CPU time, over the rounds, and the entries kept (a check that the builds ran).
// Usage: index_bench first.fa [threads] [rounds] [-p seeds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/memory.h"
#include "hits/task_pool.h"
#include "seeds/key_index.h"
#include "seeds/seed_pattern.h"
#include "sequence/fasta_reader.h"
#include "sequence/nucleotide.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Sums the CPU time of all threads of the process, so it can exceed wall time: four threads busy
// for 1 s add about 4 s.
double process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// One position range of a build. The task must stay the first member, because the pool hands back
// only the task and the cast in run_build recovers the job from its address.
struct range_job {
    zelk::task t;
    const std::function<void(std::int64_t)>* job = nullptr;
    std::int64_t i = 0;
};

// One seed on one strand, with the task first for the same cast. main fills in the inputs and
// reads entries once the round's wait is over.
struct build_job {
    zelk::task t;
    const std::uint8_t* left = nullptr;
    std::int64_t len = 0, seed = 0, entries = 0;
    zelk::key_list list;
};

void run_build(zelk::task& t) {
    build_job& b = reinterpret_cast<build_job&>(t);
    // One range per 65536 letters, at least one and at most the pool's thread count: 1000000
    // letters give 15 ranges on 16 threads, but 4 on 4.
    const std::int64_t ranges = std::min(zelk::task_pool_threads(), std::max<std::int64_t>(1, b.len >> 16));
    std::vector<range_job> jobs;
    const zelk::run_jobs run = [&](std::int64_t n, const std::function<void(std::int64_t)>& job) {
        // Sized in full before the first submit, since the pool holds references to the elements
        // and they must not move until the wait returns.
        jobs.assign(static_cast<std::size_t>(n), range_job{});
        zelk::task_group g;
        for (std::int64_t i = n - 1; i >= 1; --i) {
            range_job& r = jobs[static_cast<std::size_t>(i)];
            r.job = &job;
            r.i = i;
            r.t.run = [](zelk::task& x) {
                range_job& r = reinterpret_cast<range_job&>(x);
                (*r.job)(r.i);
            };
            zelk::submit_task(g, r.t, true);
        }
        // The calling thread does range 0 itself; the wait then keeps job and jobs alive until the
        // submitted ranges have finished.
        job(0);
        zelk::wait_tasks(g);
    };
    zelk::key_tables keys;
    b.list = zelk::CreateKeyList(b.left, b.len, b.seed, keys, &b.entries, false, ranges, ranges > 1 ? &run : nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: index_bench first.fa [threads] [rounds] [-p seeds]\n");
        return 2;
    }
    const std::int64_t threads = argc > 2 ? std::atoll(argv[2]) : 1;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    zelk::install_default_seeds();
    // The seeds are read only as the fourth and fifth arguments, so threads and rounds must be
    // given before -p.
    if (argc > 5 && std::string(argv[4]) == "-p") {
        std::vector<std::string> pieces;
        std::string p = argv[5];
        // Splits at commas: "a,b" gives "a" and "b", and a trailing comma adds an empty piece. At
        // the last piece e is p.size(), so at passes the end and the loop stops.
        for (std::size_t at = 0; at <= p.size();) {
            const std::size_t e = std::min(p.find(',', at), p.size());
            pieces.push_back(p.substr(at, e - at));
            at = e + 1;
        }
        zelk::parse_seed_patterns(pieces);
    }
    zelk::sequence_data d;
    std::int64_t base[4] = {}, triplet[64] = {};
    zelk::CreateData(argv[1], d, base, triplet);
    zelk::owned<std::uint8_t[]> rev;
    zelk::CreateDataReverseComplement(d.data.get(), d.size, d.nbchunks, d.chunksize.get(), d.chunkstart.get(), rev);
    zelk::start_task_pool(threads);
    std::vector<double> walls, cpus;
    std::int64_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
        // Allocated before the clocks start and freed after they are read, so neither is timed.
        std::vector<build_job> builds(static_cast<std::size_t>(2 * zelk::gv_nbmotif));
        zelk::task_group g;
        const double c0 = process_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < builds.size(); ++i) {
            build_job& b = builds[i];
            // Even i is the forward strand and odd i the reverse complement: i = 5 is seed 2 on
            // the reverse.
            b.left = (i % 2 == 0 ? d.data.get() : rev.get()) + d.chunkstart[0];
            b.len = d.chunksize[0];
            b.seed = static_cast<std::int64_t>(i / 2);
            b.t.run = run_build;
            zelk::submit_task(g, b.t, true);
        }
        zelk::wait_tasks(g);
        walls.push_back(seconds_since(t0));
        cpus.push_back(process_cpu() - c0);
        // Reset each round, so the printed count is that of the last round alone.
        entries = 0;
        for (const build_job& b : builds) entries += b.entries;
    }
    // Sorted separately, so the two medians may come from different rounds. With an even number of
    // rounds, size / 2 picks the upper middle one.
    std::vector<double> w = walls, c = cpus;
    std::sort(w.begin(), w.end());
    std::sort(c.begin(), c.end());
    std::printf("threads %lld  wall best %.4f s  median %.4f s  cpu median %.4f s  entries %lld\n",
                static_cast<long long>(threads), w.front(), w[w.size() / 2], c[c.size() / 2],
                static_cast<long long>(entries));
    return 0;
}
