/*
 * Turns seed pattern texts into the tables that the key scan reads. Characters are normalised and
 * weighed, seeds are put in order of span, and each is compiled into per-letter steps and, where
 * its symbols allow, into masks over a window of two-bit bases. Results go into global arrays
 * indexed by seed number, so text, weight, span, steps and window at one index must describe the
 * same seed. Both public entry points clear the table first, then refill it.
 */
#include "seeds/seed_pattern.h"

#include <string_view>
#include <utility>

#include "base/diag.h"
#include "base/memory.h"
#include "sequence/nucleotide.h"

namespace zelk {

namespace {

// Eight '#' and two '@' in the first, nine '#' in the second: both weigh 18, with spans 12 and 15.
// The weight and span bounds set as constants for them hold for exactly these texts, which must
// also stay in increasing span because nothing sorts them.
constexpr std::string_view default_seeds[] = {"###-#@-##@##", "###--#-#--#-###"};
constexpr std::int64_t default_weight = 18;

// '\0' marks a character the pattern may not hold.
struct symbol_rule {
    char stored;
    std::int64_t weight;
};

// Weights count key bits: 2 for a base keyed whole, 1 for a class that keeps one bit, 0 for exact
// letters and jokers. They must agree with step_shift(), because a keycode lies below 2^weight.
// Lowercase class letters filter like the uppercase ones but add no bits.
symbol_rule normalise_symbol(char ch) {
    switch (ch) {
    case '#': case '1': return {'#', 2};
    case 'N': return {'N', 2};
    case 'X': return {'@', 1};
    case '@': case 'K': case 'M': case 'R': case 'S': case 'W': case 'Y': return {ch, 1};
    case 'A': case 'C': case 'G': case 'T':
    case 'a': case 'c': case 'g': case 'k': case 'm': case 'n': case 'r': case 's': case 't':
    case 'w': case 'y': return {ch, 0};
    case '*': case '-': case '0': case '_': return {'-', 0};
    default: return {'\0', 0};
    }
}

bool is_weighted_symbol(char ch) {
    return std::string_view("#@NRSYKMW").find(ch) != std::string_view::npos;
}

// What base c (bits c1 c0) appends under a normalised symbol, or -1 when it is rejected.
std::int8_t step_value(char symbol, std::int64_t c) {
    // Bases are A, C, G, T = 0 to 3. An uppercase two-base class keeps a bit that differs between
    // its members: R admits A (00) and G (10), so c1 is the key bit and G gives 1.
    const std::int64_t c1 = c >> 1, c0 = c & 1;
    bool accept = true;
    std::int64_t bits = 0;
    switch (symbol) {
    case '#': case 'N': bits = c; break;
    case '@': bits = c0; break;
    case 'R': accept = c0 == 0; bits = c1; break;
    case 'Y': accept = c0 == 1; bits = c1; break;
    case 'S': accept = (c1 ^ c0) == 1; bits = c0; break;
    case 'W': accept = c1 == c0; bits = c1; break;
    case 'M': accept = c1 == 0; bits = c0; break;
    case 'K': accept = c1 == 1; bits = c0; break;
    case 'A': case 'a': accept = c == 0; break;
    case 'C': case 'c': accept = c == 1; break;
    case 'G': case 'g': accept = c == 2; break;
    case 'T': case 't': accept = c == 3; break;
    case 'r': accept = c0 == 0; break;
    case 'y': accept = c0 == 1; break;
    case 's': accept = (c1 ^ c0) == 1; break;
    case 'w': accept = c1 == c0; break;
    case 'm': accept = c1 == 0; break;
    case 'k': accept = c1 == 1; break;
    default: break;                                    // '-' and 'n': jokers
    }
    return accept ? static_cast<std::int8_t>(bits) : std::int8_t{-1};
}

std::int8_t step_shift(char symbol) {
    switch (symbol) {
    case '#': case 'N': return 2;
    case '@': case 'R': case 'Y': case 'S': case 'W': case 'M': case 'K': return 1;
    default: return 0;
    }
}

// The window form of seed s when its steps are those of '#', '@' and jokers on every code.
seed_window window_of(const seed_step* steps, std::int64_t span) {
    seed_window sw;
    if (span < 1 || span > 32) return sw;
    std::uint64_t bits = 0;
    for (std::int64_t i = 0; i < span; ++i) {
        const std::uint64_t m = steps[i].shift == 2 ? 3 : steps[i].shift == 1 ? 1 : 0;
        for (std::size_t x = 0; x < 32; ++x) {
            const std::int64_t b = code_to_base[x];
            // The shift alone cannot tell '@' from 'R', since both add one bit. Comparing values
            // does: 'R' holds -1 for C where '@' holds 1, so the seed keeps sw.on false and is
            // keyed position by position.
            if (b < 0 || b > 3 || steps[i].value[x] != static_cast<std::int8_t>(b & static_cast<std::int64_t>(m)))
                return sw;
        }
        bits |= m << (2 * (span - 1 - i));
    }
    // Each stretch of key bits moves down by the unkeyed bits below it. Example "#-@": bits is
    // 110001, giving mask 000001 with shift 0 and mask 110000 with shift 3, so the key is the two
    // '#' bits followed by the '@' bit. A seed of jokers alone has no runs and keys every covered
    // word as 0.
    std::int64_t zeros = 0;
    for (std::int64_t b = 0; b < 64;) {
        if ((bits >> b & 1) == 0) {
            ++zeros;
            ++b;
            continue;
        }
        std::uint64_t run = 0;
        for (; b < 64 && (bits >> b & 1) != 0; ++b) run |= std::uint64_t{1} << b;
        sw.mask[sw.runs] = run;
        sw.shift[sw.runs] = zeros;
        ++sw.runs;
    }
    sw.on = true;
    return sw;
}

// Folds code_to_base in, so the scan reads one table per letter besides unindexable_code.
void compile_seed(std::int64_t s) {
    const std::string& motif = gp_motif[s];
    const auto span = static_cast<std::int64_t>(motif.size());
    const std::size_t bytes = static_cast<std::size_t>(span) * sizeof(seed_step);
    auto* steps =
        static_cast<seed_step*>(checked_malloc(bytes, "gp_seed_steps[seed]", "compile_seed()"));
    for (std::int64_t i = 0; i < span; ++i) {
        const char symbol = motif[static_cast<std::size_t>(i)];
        for (std::size_t x = 0; x < 32; ++x)
            steps[i].value[x] = step_value(symbol, code_to_base[x]);
        steps[i].shift = step_shift(symbol);
    }
    gp_seed_windows[s] = window_of(steps, span);
    gp_seed_steps[s].reset(steps);
}

// Leaves the two span bounds as they were, so a caller must set both after refilling the table.
void clear_seed_table() {
    for (std::int64_t s = 0; s < max_seeds; ++s) {
        gp_motif[s].clear();
        gp_motif[s].shrink_to_fit();
        gv_motif_weight[s] = 0;
        gv_motif_span[s] = 0;
        gp_seed_steps[s].reset();
        gp_seed_windows[s] = seed_window{};
    }
    gv_nbmotif = 0;
}

void compute_span_bounds() {
    // -1 means no such seed seen yet; 0 cannot serve, because an empty seed really has span 0.
    std::int64_t weighted_min = -1, any_min = -1, any_max = 0;
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
        const std::int64_t span = gv_motif_span[s];
        if (any_min < 0 || span < any_min) any_min = span;
        if (span > any_max) any_max = span;
        if (gv_motif_weight[s] > 0 && (weighted_min < 0 || span < weighted_min))
            weighted_min = span;
    }
    // Spans 3 (weight 0) and 12 (weight 18) give a minimum of 12; if both had weight 0 it would be
    // 3. An empty table gives 0 for both bounds.
    gv_motif_span_min = weighted_min >= 0 ? weighted_min : (any_min >= 0 ? any_min : 0);
    gv_motif_span_max = any_max;
}

}  // namespace

void install_default_seeds() {
    clear_seed_table();
    for (const std::string_view motif : default_seeds) {
        gp_motif[gv_nbmotif] = motif;
        gv_motif_weight[gv_nbmotif] = default_weight;
        gv_motif_span[gv_nbmotif] = static_cast<std::int64_t>(motif.size());
        compile_seed(gv_nbmotif);
        ++gv_nbmotif;
    }
    gv_motif_span_min = 12;
    gv_motif_span_max = 15;
}

std::int64_t parse_seed_patterns(const std::vector<std::string>& pieces) {
    clear_seed_table();
    std::int64_t heavy = -1;
    for (const std::string& piece : pieces) {
        const std::int64_t s = gv_nbmotif++;
        std::string& motif = gp_motif[s];
        motif = piece;
        std::int64_t weight = 0;
        for (char& ch : motif) {
            const symbol_rule rule = normalise_symbol(ch);
            if (rule.stored == '\0') {
                warning("some Invalid chars in the seed : Silently replaced by \\'-\\'");
                ch = '-';
            } else {
                ch = rule.stored;
                weight += rule.weight;
            }
        }
        gv_motif_weight[s] = weight;
        gv_motif_span[s] = static_cast<std::int64_t>(motif.size());
        // An empty seed has neither a first nor a last position, so it draws no warning.
        const std::size_t n = motif.size();
        constexpr std::string_view ends_warning =
            "chars Other than Full Matches ('#'/'1'/'N') or Partial Matches "
            "('@'/'R'/'Y'/'S'/'W'/'M'/'K') at first or last position of the Seeds are Strongly "
            "Discouraged!!";
        if (n >= 1 && !is_weighted_symbol(motif[0])) warning(ends_warning);
        if (n >= 2 && !is_weighted_symbol(motif[n - 1])) warning(ends_warning);
        // Recorded before the exchanges below, so the index still refers to the caller's order.
        if (heavy < 0 && weight > max_seed_weight) heavy = s;
    }
    compute_span_bounds();

    // Not a stable sort: a later exchange can reorder equal spans, and the first seed
    // feeds the sensitivity statistics, so this exact procedure is kept.
    for (std::int64_t j = 1; j < gv_nbmotif; ++j)
        for (std::int64_t k = 0; k < j; ++k)
            if (gv_motif_span[j] < gv_motif_span[k]) {
                // Text, weight and span must move together. Spans 5a, 5b, 3 end as 3, 5b, 5a: the
                // last seed changes places with the first, which reverses the equal pair.
                std::swap(gp_motif[j], gp_motif[k]);
                std::swap(gv_motif_weight[j], gv_motif_weight[k]);
                std::swap(gv_motif_span[j], gv_motif_span[k]);
            }

    // Compiling has to wait for the final order, since compile_seed() files its steps and window
    // under the seed's index.
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) compile_seed(s);
    return heavy;
}

}  // namespace zelk
