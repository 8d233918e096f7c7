// The floor under a search: load both files, build the first file's reverse complement, and key
// every word under every default seed on both strands of the first file and on the second file,
// with no hit processing. A search can only be this fast if it looked at every word once.
// Prints the seconds of each step and a checksum of the keys. Usage: scan_floor first.fa second.fa
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/memory.h"
#include "seeds/keycode.h"
#include "seeds/seed_pattern.h"
#include "sequence/fasta_reader.h"
#include "sequence/nucleotide.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Words stay inside their chunk, as the index and the scan keep them; the checksum mixes every
// key so that the compiler must compute each one.
std::uint64_t key_every_word(const std::uint8_t* data, const zelk::sequence_data& d, std::int64_t& words) {
    std::uint64_t sum = 0;
    for (std::int64_t s = 0; s < zelk::gv_nbmotif; ++s) {
        const std::int64_t span = zelk::gv_motif_span[s];
        for (std::int64_t c = 0; c < d.nbchunks; ++c) {
            const std::int64_t lo = d.chunkstart[c];
            const std::int64_t hi = lo + d.chunksize[c] - span;
            for (std::int64_t p = lo; p <= hi; ++p) {
                const std::int64_t k = zelk::keycode(s, data, p);
                sum = sum * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(k);
            }
            words += hi >= lo ? hi - lo + 1 : 0;
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_floor first.fa second.fa\n");
        return 1;
    }
    zelk::install_default_seeds();
    auto t = std::chrono::steady_clock::now();
    zelk::sequence_data first, second;
    std::int64_t base[4] = {}, triplet[64] = {};
    zelk::CreateData(argv[1], first, base, triplet);
    zelk::CreateData(argv[2], second, base, triplet);
    zelk::owned<std::uint8_t[]> first_rev;
    zelk::CreateDataReverseComplement(first.data.get(), first.size, first.nbchunks, first.chunksize.get(),
                                      first.chunkstart.get(), first_rev);
    const double load = seconds_since(t);

    t = std::chrono::steady_clock::now();
    std::int64_t words = 0;
    std::uint64_t sum = key_every_word(first.data.get(), first, words);
    sum ^= key_every_word(first_rev.get(), first, words) * 3;
    sum ^= key_every_word(second.data.get(), second, words) * 5;
    const double keys = seconds_since(t);

    std::printf("load_s %.3f keys_s %.3f total_s %.3f words %lld checksum %016llx\n", load, keys,
                load + keys, static_cast<long long>(words), static_cast<unsigned long long>(sum));
    return 0;
}
