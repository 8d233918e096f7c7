#include "seeds/key_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "seeds/keycode.h"
#include "seeds/seed_pattern.h"

namespace zelk {

namespace {

// Below this many listed keycodes a reset walks them unsorted: sorting would cost more than
// the scattered accesses it saves.
constexpr std::int64_t reset_sort_min = 256;

std::int64_t* alloc_table(std::int64_t entries, const char* object) {
    return static_cast<std::int64_t*>(
        checked_malloc_large(static_cast<std::size_t>(entries) * sizeof(std::int64_t), object, "CreateKeyList()"));
}

// Marks every word over {a, b} on the structure (the '#' and '@' positions of the seed),
// keyed as keycode() keys it; '@' keeps only the low bit, so a and b may give the same key.
void mark_words(std::int64_t* first, const std::vector<char>& structure, std::size_t at,
                std::int64_t key, std::int64_t a, std::int64_t b) {
    if (at == structure.size()) {
        first[key] = keycode_excluded;
        return;
    }
    if (structure[at] == '#') {
        mark_words(first, structure, at + 1, key * 4 + a, a, b);
        if (b != a) mark_words(first, structure, at + 1, key * 4 + b, a, b);
        return;
    }
    mark_words(first, structure, at + 1, key * 2 + (a & 1), a, b);
    if ((b & 1) != (a & 1)) mark_words(first, structure, at + 1, key * 2 + (b & 1), a, b);
}

// Homopolymer keys from weight 12, two-letter words from weight 16: such words are too
// frequent for their hits to be worth chaining.
void mark_exclusions(std::int64_t* first, std::int64_t s) {
    std::vector<char> structure;
    for (const char ch : gp_motif[s])
        if (ch == '#' || ch == '@') structure.push_back(ch);
    if (structure.empty()) {
        first[0] = keycode_excluded;
        return;
    }
    const std::int64_t w = gv_motif_weight[s];
    if (w >= 12)
        for (std::int64_t c = 0; c < 4; ++c) mark_words(first, structure, 0, 0, c, c);
    if (w >= 16) {
        constexpr std::int64_t pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
        for (const auto& p : pairs) mark_words(first, structure, 0, 0, p[0], p[1]);
    }
}

// Counts 0 and 1 are class 0, 2-3 class 1, 4-7 class 2, ...
std::int64_t count_class(std::int64_t c) {
    return c <= 1 ? 0 : static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>(c))) - 1;
}

// Over-represented keycodes (-t): the class at which the cumulated histogram passes
// (1 - t / sqrt(K)) K keycodes is the last kept; every keycode above it is dropped.
// Returns the occurrences removed.
std::int64_t trim_keys(std::int64_t* first, const std::int64_t* count, const std::int64_t* listed,
                       std::int64_t nb_listed, bool overflow, std::int64_t K, key_tables& keys) {
    std::int64_t H[64] = {};
    const std::int64_t n = overflow ? K : nb_listed;
    for (std::int64_t r = 0; r < n; ++r) ++H[count_class(count[overflow ? r : listed[r]])];
    const double Kd = static_cast<double>(K);
    const double h = (1.0 - (params.trim + 1e-32) / std::sqrt(Kd)) * Kd;
    std::int64_t J = -1, sum = 0;
    for (std::int64_t j = 0; j <= 62; ++j) {
        sum += H[j];
        if (static_cast<double>(sum) > h) {
            J = j;
            break;
        }
    }
    if (J < 0) return 0;
    const std::int64_t limit = (std::int64_t{1} << (J + 1)) - 1;
    std::int64_t removed = 0;
    for (std::int64_t r = 0; r < n; ++r) {
        const std::int64_t k = overflow ? r : listed[r];
        if (first[k] >= 0 && count[k] > limit) {
            first[k] = keycode_none;
            ++keys.nb_keys_removed;
            removed += count[k];
        }
    }
    return removed;
}

// Packs the runs into `out` (size + listcompress_pad entries) and turns keycode_first into
// run starts.
template <class Ix>
void pack_runs(Ix* out, std::int64_t size, std::int64_t T, bool overflow, const std::uint8_t* left,
               std::int64_t len, std::int64_t s, std::int64_t* first, std::int64_t* bucket,
               const std::int64_t* count, const std::int64_t* listed, std::int64_t nb_listed) {
    const std::int64_t K = std::int64_t{1} << gv_motif_weight[s];
    const std::int64_t n = gv_motif_span[s];
    std::fill_n(out + size, listcompress_pad, static_cast<Ix>(keycode_none));
    std::int64_t off = 0;
    if (overflow) {
        for (std::int64_t k = 0; k < K; ++k) {
            const bool kept = first[k] >= 0;
            first[k] = off;
            bucket[k] = kept ? off : keycode_none;
            if (kept) off += count[k];
        }
        out[off] = static_cast<Ix>(keycode_none);
        first[K] = T + 1;
    } else {
        for (std::int64_t r = 0; r < nb_listed; ++r) {
            const std::int64_t k = listed[r];
            const bool kept = first[k] >= 0;
            first[k] = off;
            bucket[k] = kept ? off : keycode_none;
            if (kept) off += count[k];
            out[off++] = static_cast<Ix>(keycode_none);
        }
    }
    // Unlisted keycodes (excluded ones) keep a negative start outside the overflow case.
    for (std::int64_t j = 0; j <= len - n; ++j) {
        const std::int64_t k = keycode(s, left, j);
        if (k < 0 || first[k] < 0) continue;
        const std::int64_t at = bucket[k];
        if (at < 0) continue;
        out[at] = static_cast<Ix>(j + n);
        bucket[k] = at + 1;
    }
}

}  // namespace

key_list CreateKeyList(const std::uint8_t* left, std::int64_t len, std::int64_t s, key_tables& keys,
                       std::int64_t* entries, bool force_wide) {
    const std::int64_t K = std::int64_t{1} << gv_motif_weight[s];
    const std::int64_t n = gv_motif_span[s];
    std::int64_t* listed = keys.keycode_first_list_pos[s].get();
    std::int64_t& nb_listed = keys.keycode_list_count[s];

    if (keys.keycode_first[s]) {
        std::int64_t* first = keys.keycode_first[s].get();
        std::int64_t* bucket = keys.keycode_bucket[s].get();
        std::int64_t* count = keys.keycode_count[s].get();
        if (nb_listed < keycode_list_max) {
            if (nb_listed >= reset_sort_min) std::sort(listed, listed + nb_listed);
            for (std::int64_t r = 0; r < nb_listed; ++r) {
                const std::int64_t k = listed[r];
                bucket[k] = 0;
                count[k] = 0;
                first[k] = keycode_none;
            }
        } else {
            std::memset(bucket, 0, static_cast<std::size_t>(K) * sizeof(std::int64_t));
            std::memset(count, 0, static_cast<std::size_t>(K) * sizeof(std::int64_t));
            for (std::int64_t k = 0; k <= K; ++k)
                if (first[k] >= 0) first[k] = keycode_none;
            // The overflow packing gave the excluded keycodes offsets too.
            mark_exclusions(first, s);
        }
    } else {
        keys.keycode_bucket[s].reset(alloc_table(K, "feature->keycode_bucket[seed]"));
        keys.keycode_first[s].reset(alloc_table(K + 1, "feature->keycode_first[seed]"));
        keys.keycode_count[s].reset(alloc_table(K, "feature->keycode_count[seed]"));
        std::memset(keys.keycode_bucket[s].get(), 0, static_cast<std::size_t>(K) * sizeof(std::int64_t));
        std::memset(keys.keycode_count[s].get(), 0, static_cast<std::size_t>(K) * sizeof(std::int64_t));
        std::fill_n(keys.keycode_first[s].get(), K + 1, keycode_none);
        mark_exclusions(keys.keycode_first[s].get(), s);
    }
    std::int64_t* first = keys.keycode_first[s].get();
    std::int64_t* bucket = keys.keycode_bucket[s].get();
    std::int64_t* count = keys.keycode_count[s].get();

    // Counting pass: which keycodes occur and how often.
    nb_listed = 0;
    std::int64_t T = 0;
    for (std::int64_t j = 0; j <= len - n; ++j) {
        const std::int64_t k = keycode(s, left, j);
        if (k < 0) continue;
        const std::int64_t fk = first[k];
        if (fk == keycode_excluded) continue;
        if (fk == keycode_none) {
            first[k] = j + n;
            if (nb_listed < keycode_list_max) listed[nb_listed++] = k;
        }
        ++count[k];
        ++T;
    }

    const bool overflow = nb_listed == keycode_list_max;
    T -= trim_keys(first, count, listed, nb_listed, overflow, K, keys);

    // Each kept keycode gets count[k] entries from its start; bucket becomes its write cursor
    // (-1: nothing to write). A second walk of the words fills the runs in position order, so
    // they come out increasing without linking the occurrences first.
    const std::int64_t size = overflow ? T + 1 : T + nb_listed;
    key_list runs;
    const std::size_t cells = static_cast<std::size_t>(size + listcompress_pad);
    if (force_wide || len > narrow_key_len_max) {
        runs.wide.reset(static_cast<std::int64_t*>(
            checked_malloc_large(cells * sizeof(std::int64_t), "listcompress", "CreateKeyList()")));
        pack_runs(runs.wide.get(), size, T, overflow, left, len, s, first, bucket, count, listed, nb_listed);
    } else {
        runs.narrow.reset(static_cast<std::int32_t*>(
            checked_malloc_large(cells * sizeof(std::int32_t), "listcompress", "CreateKeyList()")));
        pack_runs(runs.narrow.get(), size, T, overflow, left, len, s, first, bucket, count, listed, nb_listed);
    }
    if (entries != nullptr) *entries = size;
    return runs;
}

void InitKeyTables(key_tables& keys) {
    // The message names the worker's builder, of which this is the first step.
    for (auto& slot : keys.keycode_first_list_pos)
        slot.reset(static_cast<std::int64_t*>(
            checked_malloc(keycode_list_max * sizeof(std::int64_t),
                           "feature->keycode_first_list_pos[i]", "AllocInitFeature()")));
}

}  // namespace zelk
