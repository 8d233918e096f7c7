// The hit scan: indexes the left sequence with every seed, walks the right sequence, turns
// seed hits into tuples on diagonals chained into tuple lists, and hands finished chains to
// an extension sub-thread every 32768 right positions. The scan only appends lists at
// tl_tail and only touches tuples whose last hit lies within rho of the current position.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "hits/diagonals.h"
#include "hits/extension_queue.h"
#include "hits/worker.h"
#include "seeds/key_index.h"
#include "seeds/seed_pattern.h"

namespace zelk {

// 0, -1, +1, -2, +2, ...: the order in which nearby diagonals are tried (2 delta + 2 entries).
inline std::int64_t* gv_delta_shift = nullptr;
inline std::int64_t gv_delta_shift_delta = -1;   // the delta the table was built for
// Builds gv_delta_shift unless it exists for the current delta.
void initialise_deltashift();

// One file of one chunk, forward worker: left and right are the same chunk.
void scan_single_forward(const std::uint8_t* seq, std::int64_t len, feature& f);
// One file of one chunk, reverse worker: left is the reverse complement of `forward`.
void scan_single_reverse(const std::uint8_t* rev, const std::uint8_t* forward, std::int64_t len,
                         feature& f);
// Left chunk against every chunk of the second file.
void Assemble(const std::uint8_t* left, std::int64_t left_len, const std::uint8_t* data,
              std::int64_t size, std::int64_t nbchunks, const std::int64_t* chunksize,
              const std::int64_t* chunkstart, feature& f);

// The steps below are what the three scans are made of; tests drive them one by one.

enum class scan_variant { single_forward, single_reverse, assemble };

// Last hit per diagonal, direct-mapped by diagonal & mask: the mask exceeds every spread of
// diagonals alive within rho of the scan, so a slot holding another diagonal's hit always
// fails the rho test before its tuple is looked at. A slot holds 2 pos + 1 when the hit lies
// in a tuple (named in last_ptr) and 2 pos for a pending hit, -1 for none: the neighbour
// probes read only the positions, four or eight to a byte line, and a pending hit writes
// no pointer. 32-bit slots serve every chunk of at most narrow_right_max letters.
// The slots written during the last two epochs of epoch_len right positions, one bit each.
// Every last hit within rho of the scan was written in them, so a hit none of whose 2 delta + 1
// candidate slots has its bit set goes pending without probing the big table: its probes all
// fail. Kept only with -c 2, where no stored hit lies ahead of the scan, and delta <= 28.
struct recent_writes {
    bool enabled = false;
    std::int64_t epoch_len = 0;
    std::int64_t epoch_end = 0;                       // where the next epoch starts
    int cur = 0;
    std::int64_t words = 0;                           // (mask + 1) / 64 + 2 per table
    owned<std::uint64_t[]> bits[2];
    owned<std::int64_t[]> written[2];                 // the slots set, while they fit
    std::int64_t list_cap = 0;                        // recent_list_max (lower in tests)
    std::int64_t nb_written[2] = {};                  // past list_cap: clear in full
};
inline constexpr std::int64_t recent_list_max = 65536;

// With -c 2 and rho >= span_max + 1 the old contents of a slot are read only by rho tests,
// and those fail unless the slot was written within two epochs: a slot is then read through
// its tuple or flag only when its last hit lies within rho (a hit that grows a tuple on w was
// found on w itself, whose last hit is at least that tuple's end). The whole state is then
// the slots alive, kept in live_slots (hits/diagonals.h) instead of the direct-mapped tables,
// which are not allocated; elsewhere (and in tests, as the oracle) the direct-mapped ones.
struct diagonal_tables {
    std::int64_t mask = 0;
    bool wide = false;
    bool live_on = false;
    live_slots live;
    owned<std::int32_t[]> last_pos32;
    owned<std::int64_t[]> last_pos64;
    owned<std::uint32_t[]> last_ptr;                   // tuple_id, read only where the slot says so
    owned<std::int64_t[]> last_chunk_diag_used;       // Assemble: slots written in this chunk
    std::int64_t nb_diag_used = 0;                    // up to diag_used_max
    recent_writes recent;
};
inline constexpr std::int64_t narrow_right_max = (std::int64_t{1} << 30) - 1;
inline constexpr std::int64_t diag_used_max = 16384;

// Smallest 2^k - 1 above left_len + rho + delta + 32772.
std::int64_t diagonal_mask(std::int64_t left_len);
// Tables for right chunks of up to right_len_max letters (64-bit slots beyond narrow_right_max);
// the live slots wherever they give the same scan, unless `direct` is asked for.
diagonal_tables create_diagonal_tables(std::int64_t left_len, bool assemble, std::int64_t right_len_max,
                                       bool direct = false);
// The bytes a set of tables holds.
std::int64_t diagonal_table_bytes(const diagonal_tables& d);
// Whether the tables can list the slots written lately (the recent writes or the live slots).
inline bool tables_list_recent(const diagonal_tables& d) { return d.live_on || d.recent.enabled; }
// Between right chunks: the recorded slots only, or everything once diag_used_max were used.
void reset_diagonal_tables(diagonal_tables& d);

// The mutable side of a walk over right positions: the feature's own (its list, the context's
// tables) or a piece's, scanned ahead on its own tables and list until it is stitched in.
struct scan_lane {
    diagonal_tables* tables = nullptr;
    tuple_list* tl_tail = nullptr;
    std::int64_t nb_chains = 0;
    std::int64_t nb_single_hit = 0;
    std::int64_t nb_single_hit_tests = 0;
    std::int64_t nb_single_hit_ext = 0;
};

// One scan call: the left side, its per-seed index, the diagonal tables and the right chunk
// being walked.
struct scan_context {
    scan_variant variant = scan_variant::assemble;
    const std::uint8_t* left = nullptr;
    std::int64_t left_len = 0;
    const std::uint8_t* right = nullptr;
    std::int64_t right_len = 0;
    key_list listcompress[max_seeds];
    diagonal_tables tables;
    // ungapped_threshold as it was when the sub-thread was last joined: the -O rule may raise
    // it from the sub-thread, and the single-hit tests must not depend on when it did.
    std::int64_t single_hit_threshold = 0;
    std::unique_ptr<extension_queue> ext;   // the chains' extension pieces
};

// Set-up of every variant: clock mark, the permanent empty tuple list, left_offset, the key
// index of every seed, the diagonal tables (sized for right chunks of up to right_len_max
// letters; a longer chunk gets new tables when its scan starts); cpu_preproc takes the time.
scan_context prepare_scan(scan_variant variant, const std::uint8_t* left, std::int64_t left_len,
                          feature& f, std::int64_t right_len_max = 0);
// The position steps of right positions [from, to) of c.right: hits, chains, -c 1 tuples.
// No extension and no progress output.
void scan_positions(scan_context& c, feature& f, std::int64_t from, std::int64_t to);
// The same on a lane's tables, list and counters.
void scan_lane_positions(const scan_context& c, const feature& f, scan_lane& L, std::int64_t from,
                         std::int64_t to);
// The same, each position's key and run looked up only when it comes: slower, what
// scan_positions must give (for tests).
void scan_positions_plain(scan_context& c, feature& f, std::int64_t from, std::int64_t to);
// One seed hit: left word end i, right word end e of a word of span n, at right_pos.
void hit_step(scan_context& c, feature& f, std::int64_t right_pos, std::int64_t i, std::int64_t e,
              std::int64_t n);
// After the position step of right position h (a multiple of 32768): progress dots, then
// (h > 0) the chains finished at h given to the extension, and the extension of the previous
// hand-over waited for. x0 + h of `total` letters is the progress reached.
// `tail`, when given, is the list that was last when the scan passed h (a piece scanned ahead
// is stitched in later, and its hand-overs are walked then).
void hand_over(scan_context& c, feature& f, std::int64_t h, std::int64_t x0, std::int64_t total,
               tuple_list* tail = nullptr);
// Waits for every extension given and takes the ungapped threshold it may have raised.
void join_extension(scan_context& c, feature& f);
// Ungapped extension of the hit (i, e) both ways; returns the score, with the right begin
// and end of the best segment.
std::int64_t single_hit_extension(const scan_context& c, std::int64_t i, std::int64_t e,
                                  std::int64_t& start, std::int64_t& end);

}  // namespace zelk
