/*
 * Keeps the lookup tables for the 32 nucleotide codes and two helpers that work chunk by chunk.
 * The per-code tables are expanded from 16-entry uppercase rows by constexpr code. One of them,
 * unindexable_code, can change: masking sets its lowercase half to 1, and the reset copies the
 * constant start-up table back. Reverse complementing looks up each letter in complement_code,
 * while the progress dots are shared out from the chunk sizes and params.reverse.
 */
#include "sequence/nucleotide.h"

#include "base/memory.h"
#include "base/params.h"

namespace zelk {

namespace {

// Lowercase codes repeat the uppercase row, so the tables are written once over 16 codes.
template <class T>
constexpr std::array<T, 32> both_cases(const std::array<T, 16>& upper, T lower_offset) {
    std::array<T, 32> t{};
    for (std::size_t c = 0; c < 16; ++c) {
        t[c] = upper[c];
        t[c + 16] = static_cast<T>(upper[c] + lower_offset);
    }
    return t;
}

//                                                    A  C  G  T  R  Y  N  U  K  W  S  M  V  H  D  B
constexpr std::array<std::int64_t, 16> upper_base = {0, 1, 2, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
// Each entry is the code of the complement: R (4) gives Y (5), and N, W and S give themselves. U
// (7) gives A (0) but A gives T (3), so complementing twice turns U into T.
constexpr std::array<std::uint8_t, 16> upper_complement = {3, 2, 1, 0, 5, 4, 6, 0,
                                                           11, 9, 10, 8, 15, 14, 13, 12};
constexpr std::array<std::int64_t, 16> upper_unindexable = {0, 0, 0, 0, 1, 1, 1, 0,
                                                            1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<std::int64_t, 32> startup_unindexable = both_cases(upper_unindexable, std::int64_t{0});

constexpr std::array<std::int8_t, 256> make_letter_code() {
    std::array<std::int8_t, 256> t{};
    for (auto& x : t) x = -1;
    for (std::size_t c = 0; c < nucleotide_letters.size(); ++c)
        t[static_cast<std::uint8_t>(nucleotide_letters[c])] = static_cast<std::int8_t>(c);
    return t;
}

}  // namespace

const std::array<std::int64_t, 32> code_to_base = both_cases(upper_base, std::int64_t{0});
// The offset of 16 keeps a lowercase letter lowercase: a is 16 and maps to 3 + 16 = 19, which is
// t.
const std::array<std::uint8_t, 32> complement_code = both_cases(upper_complement, std::uint8_t{16});
std::array<std::int64_t, 32> unindexable_code = startup_unindexable;
const std::array<std::int8_t, 256> letter_code = make_letter_code();

void mask_lowercase_codes() {
    for (std::size_t c = 16; c < 32; ++c) unindexable_code[c] = 1;
}

void reset_unindexable_codes() { unindexable_code = startup_unindexable; }

void CreateDataReverseComplement(const std::uint8_t* data, std::int64_t size, std::int64_t nbchunks,
                                 const std::int64_t* chunksize, const std::int64_t* chunkstart,
                                 owned<std::uint8_t[]>& data_rev) {
    auto* rev = static_cast<std::uint8_t*>(checked_malloc(static_cast<std::size_t>(size), "data_rev",
                                                          "CreateDataReverseComplement()"));
    for (std::int64_t k = 0; k < nbchunks; ++k) {
        const std::uint8_t* fwd = data + chunkstart[k];
        // Last position of the chunk's own range, filled backwards, so chunkstart and chunksize
        // describe both strands.
        std::uint8_t* back = rev + chunkstart[k] + chunksize[k] - 1;
        for (std::int64_t t = 0; t < chunksize[k]; ++t) back[-t] = complement_code[fwd[t]];
    }
    data_rev.reset(rev);
}

owned<std::int64_t[]> ComputeDotsTable(std::int64_t nbchunks, const std::int64_t* chunksize) {
    owned<std::int64_t[]> dots(static_cast<std::int64_t*>(
        checked_calloc(static_cast<std::size_t>(nbchunks), sizeof(std::int64_t), "dots", "ComputeDotsTable()")));
    std::int64_t total = 0;
    for (std::int64_t j = 0; j < nbchunks; ++j) total += chunksize[j];
    const std::int64_t P = params.reverse == 2 ? 40 : 80;
    // Cumulative rounding up: the dots up to chunk j are ceil(P * covered / total), so the
    // whole table sums to P however the chunk sizes divide.
    std::int64_t given = 0, covered = 0;
    for (std::int64_t j = 0; j < nbchunks; ++j) {
        covered += chunksize[j];
        // Three chunks of equal size with P = 40 get 14, 13 and 13 dots. With a total of 0 the
        // test is 0 < 0, so no dots are given.
        while (total * given < P * covered) {
            ++given;
            ++dots[j];
        }
    }
    return dots;
}

}  // namespace zelk
