#include "seeds/key_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/memory.h"
#include "base/params.h"
#include "seeds/keycode.h"
#include "seeds/seed_pattern.h"

namespace zelk {

namespace {

// Seeds up to this weight (or whose 2^weight is below twice the words) get a directory with
// one entry per keycode: 4 MiB at most, one read fewer per lookup. Not for short sequences,
// whose directory would cost more to fill than their words (one-file runs index each record):
// at most this many entries per word.
constexpr std::int64_t direct_bits_min = 20;
constexpr std::int64_t direct_entries_per_word_max = 64;
// Keycodes beyond this many distinct ones: the trimming histogram counts every keycode of the
// weight, those that never occur included.
constexpr std::int64_t distinct_listed_max = 16384;

// The position ranges of a build and how their jobs run. Range r is [n r / R, n (r + 1) / R).
struct job_split {
    std::int64_t ranges = 1;
    const run_jobs* run = nullptr;
    void operator()(std::int64_t n, const std::function<void(std::int64_t)>& job) const {
        if (n == 1 || run == nullptr)
            for (std::int64_t i = 0; i < n; ++i) job(i);
        else
            (*run)(n, job);
    }
};
std::int64_t range_begin(std::int64_t n, std::int64_t r, std::int64_t R) {
    return static_cast<std::int64_t>(static_cast<__int128>(n) * r / R);
}

template <class Ix>
Ix* alloc_entries(std::int64_t n, const char* object) {
    return static_cast<Ix*>(checked_malloc_large(static_cast<std::size_t>(n) * sizeof(Ix), object, "CreateKeyList()"));
}

// Counts 0 and 1 are class 0, 2-3 class 1, 4-7 class 2, ...
std::int64_t count_class(std::int64_t c) {
    return c <= 1 ? 0 : static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>(c))) - 1;
}

// The trimming rule (-t) over the keycodes that occur: by count class, how many keycodes and
// how many occurrences.
struct key_histogram {
    std::int64_t keys[64] = {};
    std::int64_t occurrences[64] = {};
    std::int64_t distinct = 0;
    void add(std::int64_t c) {
        const std::int64_t j = count_class(c);
        ++keys[j];
        occurrences[j] += c;
        ++distinct;
    }
    void add(const key_histogram& h) {
        for (std::size_t j = 0; j < 64; ++j) {
            keys[j] += h.keys[j];
            occurrences[j] += h.occurrences[j];
        }
        distinct += h.distinct;
    }
    // The class at which the cumulated histogram passes (1 - t / sqrt(K)) K keycodes is the
    // last kept; returns the largest count kept. Past distinct_listed_max distinct keycodes
    // the keycodes that never occur count in class 0.
    std::int64_t count_limit(std::int64_t K) const {
        const double Kd = static_cast<double>(K);
        const double h = (1.0 - (params.trim + 1e-32) / std::sqrt(Kd)) * Kd;
        std::int64_t sum = distinct >= distinct_listed_max ? K - distinct : 0;
        for (std::int64_t j = 0; j <= 62; ++j) {
            sum += keys[j];
            if (static_cast<double>(sum) > h)
                return j == 62 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (j + 1)) - 1;
        }
        return std::numeric_limits<std::int64_t>::max();
    }
    // A class is kept whole or dropped whole: the limit is the top of a class.
    std::int64_t kept_occurrences(std::int64_t limit) const {
        std::int64_t n = 0;
        for (std::int64_t j = 0; j < 63 && (std::int64_t{1} << j) <= limit; ++j) n += occurrences[j];
        return n;
    }
    std::int64_t kept_keys(std::int64_t limit) const {
        std::int64_t n = 0;
        for (std::int64_t j = 0; j < 63 && (std::int64_t{1} << j) <= limit; ++j) n += keys[j];
        return n;
    }
};

// A word while the runs of a two-level index are sorted: keycode, then position.
template <class Ix>
struct word_cell;
template <>
struct word_cell<std::int32_t> {
    using type = std::uint64_t;
    static type make(std::int64_t k, std::int64_t pos) {
        return static_cast<std::uint64_t>(k) << 32 | static_cast<std::uint64_t>(pos);
    }
    static std::int64_t key(type c) { return static_cast<std::int64_t>(c >> 32); }
    static std::int64_t pos(type c) { return static_cast<std::int64_t>(c & 0xffffffffu); }
};
struct wide_word {
    std::int64_t k, pos;
};
template <>
struct word_cell<std::int64_t> {
    using type = wide_word;
    static type make(std::int64_t k, std::int64_t pos) { return {k, pos}; }
    static std::int64_t key(type c) { return c.k; }
    static std::int64_t pos(type c) { return c.pos; }
};

// Stable LSD radix sort of one block's cells by the low `bits` bits of their keycode, a byte a
// pass, so that the counters stay in L1; the words arrive in position order, so each keycode's
// ends stay increasing.
template <class Cell, class Key>
void sort_block(Cell* cells, Cell* spare, std::int64_t n, std::int64_t bits, Key key) {
    if (n < 2) return;
    const std::int64_t passes = (bits + 7) / 8;
    Cell* from = cells;
    Cell* to = spare;
    for (std::int64_t p = 0; p < passes; ++p) {
        const std::int64_t shift = 8 * p;
        std::int64_t count[257] = {};
        for (std::int64_t i = 0; i < n; ++i) ++count[((key(from[i]) >> shift) & 255) + 1];
        for (std::int64_t b = 1; b < 257; ++b) count[b] += count[b - 1];
        for (std::int64_t i = 0; i < n; ++i) to[count[(key(from[i]) >> shift) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != cells) std::copy_n(from, n, cells);
}

// The words of s over left[0 .. words + span - 1) with a key, grouped by key block
// (keycode >> key_shift): block b's are cells[start[b] .. start[b + 1]), the ranges' in order,
// so each block's words stay in position order. make(start, keycode) gives a word's cell.
template <class Cell>
struct block_cells {
    std::vector<std::int64_t> start;
    owned<Cell[]> cells;
};

template <class Cell, class Make>
block_cells<Cell> cells_by_block(std::int64_t s, const std::uint8_t* left, std::int64_t words, std::int64_t blocks,
                                 std::int64_t key_shift, std::int64_t R, const job_split& split, Make make) {
    const auto range_from = [&](std::int64_t r) { return range_begin(words, r, R); };
    // at[r * blocks + b]: where range r's next word of block b goes.
    owned<std::int64_t[]> cursor(static_cast<std::int64_t*>(checked_malloc(
        static_cast<std::size_t>(R * blocks + 1) * sizeof(std::int64_t), "list", "CreateKeyList()")));
    std::int64_t* const at = cursor.get();
    split(R, [&](std::int64_t r) {
        std::int64_t* c = at + r * blocks;
        std::fill_n(c, blocks, 0);
        for_each_keycode(s, left, range_from(r), range_from(r + 1), [&](std::int64_t, std::int64_t k) { ++c[k >> key_shift]; });
    });
    block_cells<Cell> out;
    out.start.assign(static_cast<std::size_t>(blocks) + 1, 0);
    std::int64_t n = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        out.start[static_cast<std::size_t>(b)] = n;
        for (std::int64_t r = 0; r < R; ++r) {
            const std::int64_t c = at[r * blocks + b];
            at[r * blocks + b] = n;
            n += c;
        }
    }
    out.start[static_cast<std::size_t>(blocks)] = n;
    out.cells.reset(static_cast<Cell*>(checked_malloc_large(
        static_cast<std::size_t>(std::max<std::int64_t>(n, 1)) * sizeof(Cell), "list", "CreateKeyList()")));
    Cell* const cells = out.cells.get();
    split(R, [&](std::int64_t r) {
        std::int64_t* c = at + r * blocks;
        for_each_keycode(s, left, range_from(r), range_from(r + 1),
                         [&](std::int64_t j, std::int64_t k) { cells[c[k >> key_shift]++] = make(j, k); });
    });
    return out;
}

// The low-complexity test of keycode_is_excluded, with the seed's structure read once.
struct exclusion_rule {
    std::int64_t bits = 0;            // of the '#' (2 each) and '@' (1 each) positions
    std::int64_t weight = 0;
    char structure[64] = {};          // those positions, last first
    std::int64_t q = 0;

    explicit exclusion_rule(std::int64_t s) : weight(gv_motif_weight[s]) {
        const std::string& motif = gp_motif[s];
        for (auto it = motif.rbegin(); it != motif.rend(); ++it) {
            if (*it != '#' && *it != '@') continue;
            bits += *it == '#' ? 2 : 1;
            if (q < 64) structure[q++] = *it;
        }
    }

    bool excludes(std::int64_t k) const {
        if (bits == 0) return k == 0;
        // The structure alone keys the words: a keycode with bits above it is none of them.
        if (bits < 63 && (k >> bits) != 0) return false;
        if (weight < 12) return false;
        unsigned letters = 0, low_bits = 0;     // the '#' letters and the '@' bits that occur
        // Most keycodes show more letters than a low-complexity word may hold within a few.
        const std::uint64_t most = weight < 16 ? 1 : 2;
        for (std::int64_t i = 0; i < q; ++i) {
            if (structure[i] == '#') {
                letters |= 1u << (k & 3);
                k >>= 2;
                if ((0x4332322132212110u >> (4 * letters) & 15) > most) return false;   // their count
            } else {
                low_bits |= 1u << (k & 1);
                k >>= 1;
            }
        }
        // Over {a, b} when the letters are among a, b and each '@' bit is the low bit of one.
        const auto over = [&](unsigned a, unsigned b) {
            const unsigned allowed = (1u << a) | (1u << b);
            const unsigned allowed_low = (1u << (a & 1)) | (1u << (b & 1));
            return (letters & ~allowed) == 0 && (low_bits & ~allowed_low) == 0;
        };
        for (unsigned c = 0; c < 4; ++c)
            if (over(c, c)) return true;
        if (weight < 16) return false;
        constexpr unsigned pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
        for (const auto& p : pairs)
            if (over(p[0], p[1])) return true;
        return false;
    }
};

// Direct directory: counting sort of the word ends by keycode. Keycodes left out (excluded
// or trimmed) keep a zero count and a bit in `dropped`, so that the placing skips their words.
template <class Ix>
struct direct_build {
    key_table<Ix>& t;
    const std::uint8_t* left;
    std::int64_t s, K, words, n;
    owned<std::uint64_t[]> dropped;
    exclusion_rule rule;

    direct_build(key_table<Ix>& table, const std::uint8_t* l, std::int64_t len, std::int64_t seed)
        : t(table), left(l), s(seed), K(std::int64_t{1} << gv_motif_weight[seed]),
          words(std::max<std::int64_t>(0, len - gv_motif_span[seed] + 1)), n(gv_motif_span[seed]),
          dropped(static_cast<std::uint64_t*>(checked_malloc_large(static_cast<std::size_t>(K / 64 + 1) * sizeof(std::uint64_t),
                                                                   "feature->keycode_bucket[seed]", "CreateKeyList()"))),
          rule(seed) {
        t.dir.reset(alloc_entries<Ix>(K + 2, "feature->keycode_first[seed]"));
    }
    void drop(std::int64_t k, Ix* count) {
        dropped[k >> 6] |= std::uint64_t{1} << (k & 63);
        count[k] = 0;
    }
    bool is_dropped(std::int64_t k) const { return (dropped[k >> 6] >> (k & 63) & 1) != 0; }
    Ix* make_occ(std::int64_t T) {
        t.occ.reset(alloc_entries<Ix>(T + listcompress_pad, "listcompress"));
        std::fill_n(t.occ.get() + T, listcompress_pad, Ix{-1});
        return t.occ.get();
    }

    // dir[k + 2] counts keycode k first; the prefix sums then make dir[k + 1] its start, and
    // placing each word at dir[k + 1]++ leaves dir[k] = its start.
    std::int64_t serial(key_tables& keys) {
        Ix* dir = t.dir.get();
        std::fill_n(dir, K + 2, 0);
        std::fill_n(dropped.get(), K / 64 + 1, 0);
        Ix* const count = dir + 2;
        in_batches([&](const std::int64_t*, const std::int64_t* k, std::int64_t m) {
            for (std::int64_t i = 0; i < m; ++i) {
                if (i + prefetch_ahead < m) __builtin_prefetch(count + k[i + prefetch_ahead], 1);
                ++count[k[i]];
            }
        });
        key_histogram hist;
        for (std::int64_t k = 0; k < K; ++k) {
            if (count[k] == 0) continue;
            if (rule.excludes(k))
                drop(k, count);
            else
                hist.add(count[k]);
        }
        const std::int64_t limit = hist.count_limit(K);
        for (std::int64_t k = 0; k < K; ++k) {
            if (count[k] > limit) {
                drop(k, count);
                ++keys.nb_keys_removed;
            }
        }
        for (std::int64_t k = 2; k < K + 2; ++k) dir[k] += dir[k - 1];
        const std::int64_t T = dir[K + 1];
        Ix* occ = make_occ(T);
        Ix* const at = dir + 1;
        // The cursor a few words ahead, then the run entry it points at, half as far ahead.
        in_batches([&](const std::int64_t* j, const std::int64_t* k, std::int64_t m) {
            for (std::int64_t i = 0; i < m; ++i) {
                if (i + prefetch_ahead < m) __builtin_prefetch(at + k[i + prefetch_ahead], 1);
                if (i + prefetch_ahead / 2 < m) __builtin_prefetch(occ + at[k[i + prefetch_ahead / 2]], 1);
                if (!is_dropped(k[i])) occ[at[k[i]]++] = static_cast<Ix>(j[i] + n);
            }
        });
        return T;
    }

    // fn(starts, keycodes, m) over the words with a key, a batch of positions at a time, so
    // that their table entries can be fetched ahead of use.
    static constexpr std::int64_t batch_words = 512;
    static constexpr std::int64_t prefetch_ahead = 16;
    template <class Fn>
    void in_batches(Fn&& fn) const {
        std::int64_t j[batch_words], k[batch_words];
        for (std::int64_t from = 0; from < words; from += batch_words) {
            std::int64_t m = 0;
            for_each_keycode(s, left, from, std::min(words, from + batch_words), [&](std::int64_t at, std::int64_t key) {
                j[m] = at;
                k[m++] = key;
            });
            fn(j, k, m);
        }
    }

    // By key blocks: the range jobs count their words per block, then copy each word
    // (its keycode's low bits above its end) to its block's part of `cells`, ranges in order;
    // each block job then counts, trims and places only its own keycodes. No two jobs write
    // the same directory entries, `dropped` words or runs, and each job's writes stay within
    // a few lines at a time. dir[k + 1] counts keycode k, then holds its start, and placing
    // leaves it at the next keycode's start.
    template <class Cell>
    std::int64_t by_blocks(key_tables& keys, const job_split& split, std::int64_t R, std::int64_t block_bits,
                           std::int64_t pos_bits) {
        Ix* dir = t.dir.get();
        Ix* const count = dir + 1;
        const std::int64_t B = std::int64_t{1} << block_bits;
        const std::int64_t blocks = K >> block_bits;
        const std::int64_t J = std::min(R, blocks);                  // block jobs
        const Cell pos_mask = static_cast<Cell>((Cell{1} << pos_bits) - 1);
        const block_cells<Cell> parts = cells_by_block<Cell>(s, left, words, blocks, block_bits, R, split,
                                                             [&](std::int64_t j, std::int64_t k) {
            return static_cast<Cell>(static_cast<Cell>(k & (B - 1)) << pos_bits) | static_cast<Cell>(j + n);
        });
        const std::vector<std::int64_t>& block_start = parts.start;
        const Cell* const cells = parts.cells.get();
        struct job_walk {
            key_histogram hist;
            std::int64_t removed = 0, at = 0;
        };
        std::vector<job_walk> walks(static_cast<std::size_t>(J));
        const auto key_from = [&](std::int64_t i) { return range_begin(blocks, i, J) * B; };
        // fn(keycode, end) for the words of the blocks of job i, by block, each in position order.
        const auto each_cell = [&](std::int64_t i, auto&& fn) {
            for (std::int64_t b = range_begin(blocks, i, J), e = range_begin(blocks, i + 1, J); b < e; ++b) {
                const std::int64_t lo = b * B;
                for (std::int64_t x = block_start[static_cast<std::size_t>(b)],
                                  y = block_start[static_cast<std::size_t>(b) + 1];
                     x < y; ++x)
                    fn(lo + static_cast<std::int64_t>(cells[x] >> pos_bits), static_cast<std::int64_t>(cells[x] & pos_mask));
            }
        };
        split(J, [&](std::int64_t i) {
            const std::int64_t lo = key_from(i), hi = key_from(i + 1);
            std::fill_n(count + lo, hi - lo, 0);
            std::fill(dropped.get() + lo / 64, dropped.get() + (hi + 63) / 64, 0);
            each_cell(i, [&](std::int64_t k, std::int64_t) { ++count[k]; });
            key_histogram& h = walks[static_cast<std::size_t>(i)].hist;
            for (std::int64_t k = lo; k < hi; ++k) {
                if (count[k] == 0) continue;
                if (rule.excludes(k))
                    drop(k, count);
                else
                    h.add(count[k]);
            }
        });
        key_histogram hist;
        for (const job_walk& wj : walks) hist.add(wj.hist);
        const std::int64_t limit = hist.count_limit(K);
        std::int64_t T = 0;
        for (job_walk& wj : walks) {
            wj.at = T;
            T += wj.hist.kept_occurrences(limit);
        }
        Ix* occ = make_occ(T);
        split(J, [&](std::int64_t i) {
            const std::int64_t lo = key_from(i), hi = key_from(i + 1);
            job_walk& wj = walks[static_cast<std::size_t>(i)];
            Ix next = static_cast<Ix>(wj.at);
            for (std::int64_t k = lo; k < hi; ++k) {
                Ix c = count[k];
                if (c > limit) {
                    drop(k, count);
                    ++wj.removed;
                    c = 0;
                }
                count[k] = next;
                next += c;
            }
            each_cell(i, [&](std::int64_t k, std::int64_t end) {
                if (!is_dropped(k)) occ[count[k]++] = static_cast<Ix>(end);
            });
        });
        for (const job_walk& wj : walks) keys.nb_keys_removed += wj.removed;
        dir[0] = 0;
        dir[K + 1] = static_cast<Ix>(T);
        return T;
    }
};

// Key blocks of a build by ranges: at least 64 keycodes (whole words of `dropped`), and 512
// blocks or four per range job, whichever is more, so that a block's counts and runs stay in
// cache and the jobs' shares even out. A cell holds the keycode's bits within its block above
// the word end, in 32 bits while that leaves at most this many blocks.
constexpr std::int64_t blocks_min_bits = 9;
constexpr std::int64_t blocks_max = 4096;

template <class Ix>
std::int64_t build_direct(key_table<Ix>& t, const std::uint8_t* left, std::int64_t len, std::int64_t s,
                          key_tables& keys, const job_split& split) {
    direct_build<Ix> d(t, left, len, s);
    const std::int64_t R = std::max<std::int64_t>(1, std::min(split.ranges, d.words));
    if (R == 1) return d.serial(keys);
    const std::int64_t w = gv_motif_weight[s];
    const auto bits = [](std::int64_t x) { return static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>(x))); };
    const std::int64_t pos_bits = bits(len);
    const std::int64_t wanted = std::min(w, std::max<std::int64_t>(6, w - std::max(blocks_min_bits, bits(4 * R - 1))));
    if constexpr (sizeof(Ix) == 8)
        return d.template by_blocks<std::uint64_t>(keys, split, R, std::min(wanted, 64 - pos_bits), pos_bits);
    const std::int64_t narrow_bits = 32 - pos_bits;
    if (wanted <= narrow_bits) return d.template by_blocks<std::uint32_t>(keys, split, R, wanted, pos_bits);
    if (narrow_bits >= 6 && w - narrow_bits < bits(blocks_max))
        return d.template by_blocks<std::uint32_t>(keys, split, R, narrow_bits, pos_bits);
    return d.template by_blocks<std::uint64_t>(keys, split, R, std::min(wanted, 64 - pos_bits), pos_bits);
}

// Two-level directory over the high bits of the keycodes; the keycodes of one bucket follow
// in increasing order, each with the start of its run. By key blocks (the top bits of the
// keycode, whole directory buckets each): the range jobs copy each word to its block's part of
// `cells`, ranges in order; a block job sorts each of its blocks by keycode in cache (stable,
// so runs stay in position order), then trims, and writes its buckets, keycodes and runs.
template <class Ix>
std::int64_t build_two_level(key_table<Ix>& t, std::int64_t shift, const std::uint8_t* left, std::int64_t len,
                             std::int64_t s, key_tables& tables, const job_split& split) {
    using cell = word_cell<Ix>;
    using cell_type = typename cell::type;
    const std::int64_t w = gv_motif_weight[s], n = gv_motif_span[s];
    const std::int64_t K = std::int64_t{1} << w;
    const std::int64_t dir_bits = w - shift;
    const std::int64_t buckets = std::int64_t{1} << dir_bits;
    const std::int64_t low_mask = (std::int64_t{1} << shift) - 1;
    const std::int64_t ends = std::max<std::int64_t>(0, len - n + 1);
    const std::int64_t R = std::max<std::int64_t>(1, std::min(split.ranges, ends));
    // About 256 words a block, at most 2^12 blocks.
    const std::int64_t block_bits = std::min<std::int64_t>(
        {dir_bits, 12, std::max<std::int64_t>(0, static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>(ends))) - 8)});
    const std::int64_t blocks = std::int64_t{1} << block_bits;
    const std::int64_t key_bits = w - block_bits;       // of a keycode within its block
    block_cells<cell_type> parts = cells_by_block<cell_type>(s, left, ends, blocks, key_bits, R, split,
                                                             [&](std::int64_t j, std::int64_t k) { return cell::make(k, j + n); });
    const std::vector<std::int64_t>& block_start = parts.start;
    cell_type* const cells = parts.cells.get();

    const std::int64_t J = std::min(R, blocks);
    const auto first_block = [&](std::int64_t i) { return range_begin(blocks, i, J); };
    // fn(keycode, first cell, count) for the runs of job i's blocks, keycodes increasing.
    const auto each_key = [&](std::int64_t i, auto&& fn) {
        const std::int64_t end = block_start[static_cast<std::size_t>(first_block(i + 1))];
        for (std::int64_t x = block_start[static_cast<std::size_t>(first_block(i))]; x < end;) {
            const std::int64_t k = cell::key(cells[x]);
            std::int64_t e = x + 1;
            while (e < end && cell::key(cells[e]) == k) ++e;
            fn(k, x, e - x);
            x = e;
        }
    };
    struct job_walk {
        key_histogram hist;
        std::int64_t nk = 0, at = 0, removed = 0;    // first key and entry of the job, trimmed
    };
    std::vector<job_walk> walks(static_cast<std::size_t>(J));
    const exclusion_rule rule(s);
    split(J, [&](std::int64_t i) {
        std::int64_t largest = 0;
        for (std::int64_t b = first_block(i); b < first_block(i + 1); ++b)
            largest = std::max(largest, block_start[static_cast<std::size_t>(b) + 1] - block_start[static_cast<std::size_t>(b)]);
        owned<cell_type[]> spare(static_cast<cell_type*>(checked_malloc(
            static_cast<std::size_t>(std::max<std::int64_t>(largest, 1)) * sizeof(cell_type), "list", "CreateKeyList()")));
        for (std::int64_t b = first_block(i); b < first_block(i + 1); ++b) {
            const std::int64_t x = block_start[static_cast<std::size_t>(b)];
            sort_block(cells + x, spare.get(), block_start[static_cast<std::size_t>(b) + 1] - x, key_bits,
                       [](cell_type c) { return cell::key(c); });
        }
        key_histogram& h = walks[static_cast<std::size_t>(i)].hist;
        each_key(i, [&](std::int64_t k, std::int64_t, std::int64_t c) {
            if (!rule.excludes(k)) h.add(c);
        });
    });
    key_histogram hist;
    for (const job_walk& wj : walks) hist.add(wj.hist);
    const std::int64_t limit = hist.count_limit(K);
    const std::int64_t T = hist.kept_occurrences(limit);
    const std::int64_t nb_keys = hist.kept_keys(limit);
    for (std::size_t i = 1; i < walks.size(); ++i) {
        walks[i].nk = walks[i - 1].nk + walks[i - 1].hist.kept_keys(limit);
        walks[i].at = walks[i - 1].at + walks[i - 1].hist.kept_occurrences(limit);
    }
    t.dir.reset(alloc_entries<Ix>(buckets + 1, "feature->keycode_first[seed]"));
    t.occ.reset(alloc_entries<Ix>(T + listcompress_pad, "listcompress"));
    t.keys.reset(alloc_entries<Ix>(2 * nb_keys + 2, "listcompress"));
    Ix* dir = t.dir.get();
    Ix* occ = t.occ.get();
    Ix* keys = t.keys.get();
    std::fill_n(occ + T, listcompress_pad, Ix{-1});
    // A job's blocks are whole directory buckets: dir[h] counts the keycodes kept below bucket h.
    split(J, [&](std::int64_t i) {
        job_walk& wj = walks[static_cast<std::size_t>(i)];
        std::int64_t at = wj.at, nk = wj.nk;
        std::int64_t next_h = first_block(i) << (dir_bits - block_bits);
        each_key(i, [&](std::int64_t k, std::int64_t first, std::int64_t c) {
            for (; next_h <= k >> shift; ++next_h) dir[next_h] = static_cast<Ix>(nk);
            if (rule.excludes(k)) return;
            if (c > limit) {
                ++wj.removed;
                return;
            }
            keys[2 * nk] = static_cast<Ix>(k & low_mask);
            keys[2 * nk + 1] = static_cast<Ix>(at);
            ++nk;
            for (std::int64_t x = first; x < first + c; ++x) occ[at++] = static_cast<Ix>(cell::pos(cells[x]));
        });
        for (const std::int64_t end = first_block(i + 1) << (dir_bits - block_bits); next_h < end; ++next_h)
            dir[next_h] = static_cast<Ix>(nk);
    });
    for (const job_walk& wj : walks) tables.nb_keys_removed += wj.removed;
    dir[buckets] = static_cast<Ix>(nb_keys);
    keys[2 * nb_keys] = 0;
    keys[2 * nb_keys + 1] = static_cast<Ix>(T);
    return T;
}

}  // namespace

bool keycode_is_excluded(std::int64_t s, std::int64_t k) { return exclusion_rule(s).excludes(k); }

key_list CreateKeyList(const std::uint8_t* left, std::int64_t len, std::int64_t s, key_tables& keys,
                       std::int64_t* entries, bool force_wide, std::int64_t ranges, const run_jobs* run) {
    const job_split split{std::max<std::int64_t>(1, ranges), run};
    const std::int64_t w = gv_motif_weight[s], n = gv_motif_span[s];
    const std::int64_t words = std::max<std::int64_t>(0, len - n + 1);
    key_list l;
    // Heavy seeds: about one occurring keycode per directory bucket.
    const std::int64_t dir_bits =
        (w <= direct_bits_min && (std::int64_t{1} << w) <= direct_entries_per_word_max * words) ||
                (std::int64_t{1} << w) <= 2 * words
            ? w
            : std::min<std::int64_t>(w, std::max<std::int64_t>(
                                            0, static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>(words))) - 1));
    l.shift = w - dir_bits;
    l.low_mask = (std::int64_t{1} << l.shift) - 1;
    l.wide = force_wide || len > narrow_key_len_max;
    std::int64_t T = 0;
    if (l.wide)
        T = l.shift == 0 ? build_direct(l.wide_table, left, len, s, keys, split)
                         : build_two_level(l.wide_table, l.shift, left, len, s, keys, split);
    else
        T = l.shift == 0 ? build_direct(l.narrow, left, len, s, keys, split)
                         : build_two_level(l.narrow, l.shift, left, len, s, keys, split);
    if (entries != nullptr) *entries = T;
    return l;
}

}  // namespace zelk
