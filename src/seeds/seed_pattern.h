// The seed table: normalised patterns with their bit weights and spans, ordered by span with
// the exchange procedure below. Built while the options are read, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

inline constexpr std::int64_t max_seeds = 32;
inline constexpr std::int64_t max_seed_weight = 30;   // key tables have 2^weight entries

inline std::string gp_motif[max_seeds];
inline std::int64_t gv_motif_weight[max_seeds] = {};
inline std::int64_t gv_motif_span[max_seeds] = {};
inline std::int64_t gv_nbmotif = 0;
inline std::int64_t gv_motif_span_min = 0;
inline std::int64_t gv_motif_span_max = 0;

// "###-#@-##@##" and "###--#-#--#-###", installed without the parser.
void install_default_seeds();
// Replaces the table with the given pieces (at most max_seeds, split by the caller):
// normalises, weighs (warnings as it goes), orders by span. Returns the index, in the order
// given, of the first seed heavier than max_seed_weight, or -1 when all fit.
std::int64_t parse_seed_patterns(const std::vector<std::string>& pieces);

}  // namespace zelk
