// Karlin-Altschul statistics of the scoring system: composition frequencies, the optional
// composition-bias rescaling of the matrix, lambda and K, and the conversions between scores,
// E-values and bit scores. Everything is written in the main thread before the workers start.
#pragma once

#include <cstdint>

namespace zelk {

inline double lambda = -1.0;   // -1 until computed or given with -L
inline double K = -1.0;
inline double gv_base_freq[8] = {};        // A, C, G, T of the first file, then of the second
inline double gv_pair_freq[16] = {};       // [first base][second base]
inline double gv_triplet_pair_freq[64][64] = {};

// count1[row] * count2[col] / (T1 * T2); all zero when either file has no trinucleotide.
void triplet_pair_frequencies(const std::int64_t first[64], const std::int64_t second[64]);
// All-zero counts of a file become 1, 1, 1, 1 in place.
void base_frequencies(std::int64_t first[4], std::int64_t second[4]);
void pair_frequencies();
// Rescales the ACGT(U) blocks of gp_matrix; true when a rescaled entry changed.
bool composition_bias_adjust();
// Both read the uppercase ACGT block of gp_matrix and end the run (fatal) when the scoring
// system has no finite lambda or K.
double computeLambda(const double pair_freq[16]);
double computeK(const double pair_freq[16], double lambda_value);
std::int64_t compute_minimal_score(std::int64_t m, std::int64_t n, double K_value,
                                   double lambda_value, double E);
double compute_evalue(std::int64_t m, std::int64_t n, std::int64_t score, double K_value,
                      double lambda_value);
double compute_bitscore(std::int64_t score, double K_value, double lambda_value);
double triplet_mutation_probability(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace zelk
