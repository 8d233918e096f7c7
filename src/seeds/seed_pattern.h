// The seed table: normalised patterns with their bit weights and spans, ordered by span with
// the exchange procedure below, and each seed compiled into gp_seed_steps for keycode().
// Built while the options are read, read-only afterwards; the table owns its texts and steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory.h"

namespace zelk {

inline constexpr std::int64_t max_seeds = 32;
inline constexpr std::int64_t max_seed_weight = 30;   // keycodes fit the index's 32-bit key fields

inline std::string gp_motif[max_seeds];
inline std::int64_t gv_motif_weight[max_seeds] = {};
inline std::int64_t gv_motif_span[max_seeds] = {};
inline std::int64_t gv_nbmotif = 0;
// Smallest span over the seeds that can make a hit (weight > 0): a weight-0 seed has the one
// keycode 0, which the key index always excludes, and an empty one would set the minimum to 0.
// Over every seed when none has weight.
inline std::int64_t gv_motif_span_min = 0;
inline std::int64_t gv_motif_span_max = 0;            // over every seed, empty ones included

// One pattern position compiled for keycode(): value[x] is what nucleotide code x appends to
// the key (0 when the position adds no bits), or -1 when the symbol rejects that nucleotide.
// unindexable_code is not folded in, because -l changes it after the seeds are compiled.
struct seed_step {
    std::int8_t value[32];
    std::int8_t shift;                                 // key bits this position adds: 0, 1 or 2
};
// gv_motif_span[s] steps for seed s, rebuilt whenever the table is.
inline owned<seed_step[]> gp_seed_steps[max_seeds];

// The same seed over a window of 2-bit bases, the word's first letter highest, for
// for_each_keycode(): on when every position keys its base whole ('#', 'N'), by its low bit
// ('@') or not at all (jokers) and the span is 1 to 32 letters. The key bits of the window
// fall in `runs` stretches; the keycode is the OR of (window & mask[r]) >> shift[r].
struct seed_window {
    bool on = false;
    std::int64_t runs = 0;
    std::uint64_t mask[32] = {};
    std::int64_t shift[32] = {};
};
inline seed_window gp_seed_windows[max_seeds];

// "###-#@-##@##" and "###--#-#--#-###", installed without the parser.
void install_default_seeds();
// Replaces the table with the given pieces (at most max_seeds, split by the caller):
// normalises, weighs (warnings as it goes), orders by span. Returns the index, in the order
// given, of the first seed heavier than max_seed_weight, or -1 when all fit.
// The table is complete and ordered either way; a heavy seed must end the run.
std::int64_t parse_seed_patterns(const std::vector<std::string>& pieces);

}  // namespace zelk
