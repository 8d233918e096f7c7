// Times pass 1 (check and count) and pass 2 (fill) of the FASTA reader on one file and prints
// the throughput of each in MB/s of file bytes, best of a few rounds so that the first round
// pays for the page cache. Usage: load_bench file.fa [rounds]
// With --whole, times the whole load as the program does it (a gzip file decompressed first)
// and prints the best time in seconds. Usage: load_bench --whole file[.gz] [rounds]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sequence/fasta_passes.h"
#include "sequence/fasta_reader.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int time_whole_load(const char* path, int rounds) {
    double best = 1e300;
    std::int64_t letters = 0;
    for (int r = 0; r < rounds; ++r) {
        zelk::sequence_data out;
        std::int64_t base[4] = {}, triplet[64] = {};
        const auto t = std::chrono::steady_clock::now();
        zelk::CreateData(path, out, base, triplet);
        const double s = seconds_since(t);
        best = s < best ? s : best;
        letters = out.size;
    }
    std::printf("%s: %lld letters, whole load best of %d rounds: %.3f s\n", path, static_cast<long long>(letters),
                rounds, best);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--whole")
        return time_whole_load(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_bench file.fa [rounds]\n");
        return 1;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    double best1 = 1e300, best2 = 1e300, first1 = 0, first2 = 0;
    std::int64_t bytes = 0, letters = 0, chunks = 0;
    for (int r = 0; r < rounds; ++r) {
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::perror(path);
            return 1;
        }
        auto t = std::chrono::steady_clock::now();
        const zelk::fasta_census census = zelk::count_fasta(f, path);
        const double s1 = seconds_since(t);
        bytes = static_cast<std::int64_t>(std::ftell(f));
        std::fseek(f, 0, SEEK_SET);
        zelk::sequence_data out;
        std::int64_t base[4] = {}, triplet[64] = {};
        t = std::chrono::steady_clock::now();
        zelk::fill_fasta(f, path, census, out, base, triplet);
        const double s2 = seconds_since(t);
        std::fclose(f);
        letters = out.size;
        chunks = out.nbchunks;
        if (r == 0) first1 = s1, first2 = s2;
        best1 = s1 < best1 ? s1 : best1;
        best2 = s2 < best2 ? s2 : best2;
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%s: %.1f MB, %lld letters, %lld chunks, best of %d rounds\n", path, mb,
                static_cast<long long>(letters), static_cast<long long>(chunks), rounds);
    std::printf("pass 1 (check, count): %8.1f MB/s  (first round %.1f)\n", mb / best1, mb / first1);
    std::printf("pass 2 (fill, counts): %8.1f MB/s  (first round %.1f)\n", mb / best2, mb / first2);
    return 0;
}
