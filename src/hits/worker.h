// feature: the working record of one strand worker, created once and reused for every chunk
// of the first file: the key tables of the index, the chains and MAs of the scan and the
// extension, the band buffer of the X-drop kernels, the statistics tables, the counters and
// the CPU times. The two score thresholds are atomic: the commits of the extension raise them
// while pieces read them. Counters and CPU times accumulate over every run.
#pragma once

#include <atomic>
#include <cstdint>

#include "align/xdrop.h"
#include "base/memory.h"
#include "hits/ma.h"
#include "hits/tuple.h"
#include "seeds/key_index.h"

namespace zelk {

struct feature {
    const std::uint8_t* left_seq = nullptr;
    std::int64_t left_size = 0;
    std::uint8_t reverse = 0;
    std::int64_t left_offset = 0;
    owned<std::int64_t[]> buffer01;            // X-drop band rows, band_buffer_cells entries
    std::int64_t dots = 1;
    owned<std::int64_t[]> TUcount;             // candidates per bit length of their score
    std::atomic<std::int64_t> ungapped_threshold{0};
    std::atomic<std::int64_t> min_score{0};
    key_tables keys;                           // what the index keeps across chunks
    tuple_list* tl_head = nullptr;
    tuple_list* tl_tail = nullptr;
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;
    ma_follow* follow = nullptr;               // told of each MA appended, when set
    std::int64_t right_pos = 0;
    std::int64_t right_chunk = 0;
    std::int64_t left_chunk = 0;
    tuple_stock worker_stock;                  // what the last worker held, for the next one
    std::int64_t clock_mark = 0;
    std::int64_t cpu_preproc = 0;
    std::int64_t cpu_chain = 0;
    std::int64_t cpu_align = 0;
    std::int64_t cpu_postproc = 0;
    std::int64_t nb_single_hit = 0;
    std::int64_t nb_single_hit_tests = 0;
    std::int64_t nb_single_hit_ext = 0;
    std::int64_t nb_chains = 0;
    std::int64_t nb_ma = 0;
    std::int64_t nb_grouping_tests = 0;
    std::int64_t nb_postpros = 0;
    std::int64_t nb_linked = 0;
    std::int64_t triplet_left[64] = {};
    std::int64_t triplet_right[64] = {};
    std::int64_t triplet_match[64] = {};
    owned<std::int64_t*[]> triplet_pairs;      // 64 x 64
};

// The forward ("f") and reverse ("r") workers' records; only these two are ever used.
inline feature* gp_feature[2] = {nullptr, nullptr};

// Allocates and initialises one record into `slot` (a record lives until the process ends).
void InitFeature(feature*& slot);
void initialise_aligment(std::int64_t cells, feature& f);
// The band buffer of the X-drop kernels.
inline band_buffer band_of(feature& f) { return {f.buffer01.get(), band_buffer_cells}; }
void CreateCountMA(feature& f);

}  // namespace zelk
