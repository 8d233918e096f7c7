// Nucleotide codes: a letter's code is its position in nucleotide_letters (0..31, lowercase =
// uppercase + 16), and the tables below are indexed by code. unindexable_code is the one
// table that changes (-l), and only before the first worker starts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/memory.h"

namespace zelk {

inline constexpr std::string_view nucleotide_letters = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

// 2-bit base for keys and statistics: A 0, C 1, G 2, T/U 3, every ambiguity letter 0.
extern const std::array<std::int64_t, 32> code_to_base;
extern const std::array<std::uint8_t, 32> complement_code;
// 1 when no seed may cover a letter of this code.
extern std::array<std::int64_t, 32> unindexable_code;
// Code of every byte value that is a sequence letter, -1 for every other byte.
extern const std::array<std::int8_t, 256> letter_code;

// The base two letters are compared on: case folded, U read as T, ambiguity letters kept
// (N against N is identical). Two bases that differ only in bit 1 are a transition.
inline std::uint8_t compared_base(std::uint8_t code) {
    const std::uint8_t b = code & 15;
    return b == 7 ? 3 : b;
}
inline bool is_transition(std::uint8_t x, std::uint8_t y) {
    return (compared_base(x) ^ compared_base(y)) == 2;
}

// -l: every lowercase code becomes unindexable.
void mask_lowercase_codes();
// Back to the start-up table (ambiguity letters of both cases unindexable); for tests.
void reset_unindexable_codes();

// Each chunk's reverse complement in the chunk's own place of a new array of `size` bytes.
void CreateDataReverseComplement(const std::uint8_t* data, std::int64_t size, std::int64_t nbchunks,
                                 const std::int64_t* chunksize, const std::int64_t* chunkstart,
                                 owned<std::uint8_t[]>& data_rev);

// Progress dots each chunk's scan may print: 40 per worker with -r 2, else 80, shared in
// proportion to the chunk sizes (reads params.reverse).
owned<std::int64_t[]> ComputeDotsTable(std::int64_t nbchunks, const std::int64_t* chunksize);

}  // namespace zelk
