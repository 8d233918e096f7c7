#include "output/print_alignments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "hits/task_pool.h"
#include "output/psl.h"
#include "output/render.h"
#include "sequence/inputs.h"
#include "stats/scoring.h"

namespace zelk {

namespace {

constexpr const char* header_tabular =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
    "q. start, q. end, s. start, s. end, e-value, bit score\n";
constexpr const char* header_light =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
constexpr const char* header_bed =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";

// What every layout derives from one MA; L is the first-file chunk length that turns
// reverse-complement offsets into forward ones.
struct ma_view {
    const MA& a;
    std::int64_t L;
    std::int64_t length1;
    std::int64_t length2;
    std::int64_t mismatches;
    double evalue;
    double bitscore;
    char strand_letter;

    explicit ma_view(const MA& m)
        : a(m),
          L(gp_first->chunksize[m.left_chunk]),
          length1(m.left_end - m.left_begin),
          length2(m.right_end - m.right_begin),
          mismatches(m.transitions + m.transversions),
          evalue(compute_evalue(evalue_first_length(m.left_chunk), gp_second->size, m.score, K,
                                lambda)),
          bitscore(compute_bitscore(m.score, K, lambda)),
          strand_letter(m.reverse == 0 ? 'f' : 'r') {}

    std::int64_t columns() const { return (length1 + length2 + a.indels) / 2; }
    std::int64_t pairs() const { return (length1 + length2 - a.indels) / 2; }
    std::int64_t gap_openings() const { return a.indel_open_left + a.indel_open_right; }
    double identity() const {
        return 100.0 - 100.0 * static_cast<double>(2 * (mismatches + a.indels)) /
                           static_cast<double>(length1 + length2 + a.indels);
    }
    // 0-based half-open first-file interval on the forward chunk.
    std::int64_t forward_begin() const { return a.reverse == 0 ? a.left_begin : L - a.left_end; }
    std::int64_t forward_end() const { return a.reverse == 0 ? a.left_end : L - a.left_begin; }
};

// The strand's own first-file chunk: the reverse complement for a reverse-strand MA.
const std::uint8_t* left_sequence(const MA& a) {
    const std::uint8_t* data = a.reverse == 0 ? gp_first->data.get() : data_rev.get();
    return data + gp_first->chunkstart[a.left_chunk];
}

const std::uint8_t* right_sequence(const MA& a) {
    return gp_second->data.get() + gp_second->chunkstart[a.right_chunk];
}

void print_positions(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    if (a.reverse == 0)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.L - a.left_begin, v.L - a.left_end + 1,
                     a.right_begin + 1, a.right_end);
    std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", v.evalue, v.length1, v.length2, v.strand_letter);
}

void print_full(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    print_positions(out, v);
    std::fprintf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", gp_first->chunkname[a.left_chunk],
                 v.L, gp_second->chunkname[a.right_chunk], gp_second->chunksize[a.right_chunk]);
    // Both values go through single precision first, which decides the last printed digit.
    const float bits = static_cast<float>(v.bitscore);
    std::fprintf(out, "* score = %ld : bitscore = %.2f\n", a.score, static_cast<double>(bits));
    const float prob = static_cast<float>(
        triplet_mutation_probability(a.mut_left[0], a.mut_left[1], a.mut_left[2]));
    std::fprintf(out,
                 "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : "
                 "%g\n\n",
                 a.mut_left[0], a.mut_left[1], a.mut_left[2], static_cast<double>(prob),
                 a.transitions, a.transversions, static_cast<double>(a.entropy));
    display_MA(left_sequence(a), right_sequence(a), a, out);
}

void print_tabular(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    std::fprintf(out, "%s\t%s\t", gp_first->chunkname[a.left_chunk],
                 gp_second->chunkname[a.right_chunk]);
    std::fprintf(out, "%3.2f\t", v.identity());
    std::fprintf(out, "%ld\t", v.columns());
    std::fprintf(out, "%ld\t%ld\t", v.mismatches, v.gap_openings());
    // In this layout a descending second-file interval is what marks the minus strand.
    if (a.reverse == 0)
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", v.L - a.left_end + 1, v.L - a.left_begin,
                     a.right_end, a.right_begin + 1);
    std::fprintf(out, "%.2g\t%.3g\n", v.evalue, v.bitscore);
}

void print_light_tabular(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    std::fprintf(out, "%ld\t%ld\t%ld\t%ld", v.forward_begin() + 1, v.forward_end(),
                 a.right_begin + 1, a.right_end);
    std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.length1, v.length2, v.strand_letter,
                 v.bitscore, v.evalue);
}

void print_bed(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    std::fprintf(out, "%s\t", gp_first->chunkname[a.left_chunk]);
    std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", v.forward_begin(), v.forward_end(),
                 a.reverse == 0 ? '+' : '-', a.right_begin, a.right_end);
    std::fprintf(out, "%.3g\t%.2g\t", v.bitscore, v.evalue);
    std::fprintf(out, "%3.2f\n", v.identity());
}

void print_psl(std::FILE* out, const ma_view& v) {
    const MA& a = v.a;
    const std::uint8_t* left = left_sequence(a);
    const std::uint8_t* right = right_sequence(a);
    std::fprintf(out, "%ld\t", v.pairs() - v.mismatches);
    std::fprintf(out, "%ld\t", v.mismatches);
    std::fprintf(out, "%ld\t%ld\t", count_lowercase(left, a.left_begin, v.length1),
                 count_N(left, a.left_begin, v.length1));
    std::fprintf(out, "%ld\t%ld\t", a.indel_open_left, a.indel_left);
    std::fprintf(out, "%ld\t%ld\t", a.indel_open_right, a.indel_right);
    std::fprintf(out, "%c\t", a.reverse == 0 ? '+' : '-');
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", gp_first->chunkname[a.left_chunk], v.L,
                 v.forward_begin(), v.forward_end());
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", gp_second->chunkname[a.right_chunk],
                 gp_second->chunksize[a.right_chunk], a.right_begin, a.right_end);
    PSL_MA(left, right, 0, a, psl_count, out);
    std::fputc('\t', out);
    PSL_MA(left, right, 0, a, psl_sizes, out);
    std::fputc('\t', out);
    PSL_MA(left, right, 0, a, psl_left_starts, out);
    std::fputc('\t', out);
    PSL_MA(left, right, 0, a, psl_right_starts, out);
    std::fputc('\n', out);
}

// `count` alignments from `a` (fewer where the list ends); last_chunk is the first-file chunk
// of the alignment printed before them, -1 for none.
void print_run(std::FILE* out, const MA* a, std::int64_t count, std::int64_t last_chunk) {
    // BED and PSL readers take a track line as the start of a new first-file sequence's set;
    // a chunk that comes back after another gets a new one.
    const bool tracks = params.display == 4 || params.display == 5;
    for (; a != nullptr && count > 0; a = a->next, --count) {
        if (tracks && a->left_chunk != last_chunk) {
            // A double quote would end the quoted value early: it becomes a single one there.
            std::string name = gp_first->chunkname[a->left_chunk];
            for (char& c : name)
                if (c == '"') c = '\'';
            std::fprintf(out, "track name=\"%s\" description=\"%s\"\n", name.c_str(), "empty");
            last_chunk = a->left_chunk;
        }
        const ma_view v(*a);
        switch (params.display) {
        case 0: print_positions(out, v); break;
        case 1: print_full(out, v); break;
        case 2: print_tabular(out, v); break;
        case 3: print_light_tabular(out, v); break;
        case 4: print_bed(out, v); break;
        case 5: print_psl(out, v); break;
        default: break;
        }
    }
}

// Consecutive alignments printed into memory on any thread; the text is written in list order.
struct print_block {
    task t;   // first member: the task is the printing
    const MA* first = nullptr;
    std::int64_t count = 0;
    std::int64_t last_chunk = -1;
    char* text = nullptr;   // malloc'ed by the memory stream
    std::size_t size = 0;
};

void run_print_block(task& t) {
    print_block& b = reinterpret_cast<print_block&>(t);
    std::FILE* s = open_memstream(&b.text, &b.size);
    if (s == nullptr) alloc_failed("output block", "print_alignments()");
    print_run(s, b.first, b.count, b.last_chunk);
    if (std::fclose(s) != 0) alloc_failed("output block", "print_alignments()");
}

// A block ends once its alignments weigh block_weight: their letters on both sides (the -d 1
// picture and the re-alignment of the gaps grow with them) and line_weight each for the lines
// around them. A block of -d 1 is then some 200 kB. Layouts without a re-alignment weigh a
// quarter line_weight an alignment: 1,024 lines to a block.
constexpr std::int64_t block_weight = 1 << 16;
constexpr std::int64_t line_weight = 256;

// A ring of blocks in flight, a few per thread, each its own group: the oldest is written as
// soon as it is printed (by this thread when no helper took it yet), and a new block takes its
// place, so that memory stays at a few blocks per thread however long the output, and this
// thread never prints a later block while the ones before it wait to be written.
// With `order` (the list as an array) the cuts read only the alignments they weigh, out of
// the array, and not the list's links one after another.
void print_in_blocks(std::FILE* out, const MA* head, std::int64_t limit, bool realigns,
                     const std::vector<sorted_MA>* order) {
    const std::size_t ring = static_cast<std::size_t>(4 * task_pool_threads());
    std::vector<print_block> blocks(ring);
    std::vector<task_group> groups(ring);
    std::vector<std::uint8_t> given(ring, 0);
    const MA* a = head;
    std::size_t at = 0;   // a's index in order
    const auto step = [&] {
        a = order == nullptr ? a->next : ++at < order->size() ? (*order)[at].a : nullptr;
    };
    std::int64_t last_chunk = -1;
    // The next alignments into blocks[k], given to the pool; false when none are left.
    const auto cut = [&](std::size_t k) {
        if (a == nullptr || limit <= 0) return false;
        print_block& b = blocks[k];
        b = print_block{};
        b.t.run = run_print_block;
        b.first = a;
        b.last_chunk = last_chunk;
        if (order != nullptr && !realigns) {
            const std::int64_t n = std::min({limit, block_weight / (line_weight / 4),
                                              static_cast<std::int64_t>(order->size() - at)});
            b.count = n;
            limit -= n;
            at += static_cast<std::size_t>(n);
            last_chunk = (*order)[at - 1].a->left_chunk;
            a = at < order->size() ? (*order)[at].a : nullptr;
        } else {
            for (std::int64_t w = 0; a != nullptr && limit > 0 && w < block_weight; step()) {
                w += realigns ? (a->left_end - a->left_begin) + (a->right_end - a->right_begin) + line_weight
                              : line_weight / 4;
                last_chunk = a->left_chunk;
                ++b.count;
                --limit;
            }
        }
        submit_task(groups[k], b.t);
        return true;
    };
    for (std::size_t k = 0; k < ring && cut(k); ++k) given[k] = 1;
    for (std::size_t k = 0; given[k] != 0; k = (k + 1) % ring) {
        wait_tasks(groups[k]);
        print_block& b = blocks[k];
        std::fwrite(b.text, 1, b.size, out);
        std::free(b.text);
        b.text = nullptr;
        given[k] = cut(k) ? 1 : 0;
    }
}

}  // namespace

std::int64_t count_lowercase(const std::uint8_t* seq, std::int64_t offset, std::int64_t count) {
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < count; ++i) n += seq[offset + i] > 15 ? 1 : 0;
    return n;
}

std::int64_t count_N(const std::uint8_t* seq, std::int64_t offset, std::int64_t count) {
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t c = seq[offset + i];
        n += c == 6 || c == 22 ? 1 : 0;
    }
    return n;
}

std::int64_t evalue_first_length(std::int64_t left_chunk) {
    return params.selected_chunk > 0 ? gp_first->chunksize[left_chunk] : gp_first->size;
}

void print_alignments(const MA* head, const std::vector<sorted_MA>* order) {
    std::FILE* out = output_stream();
    switch (params.display) {
    case 2: std::fputs(header_tabular, out); break;
    case 3: std::fputs(header_light, out); break;
    case 4: std::fputs(header_bed, out); break;
    default: break;
    }
    // The first alignment is printed whatever the limit.
    const std::int64_t limit = params.nb_ungapped_max > 1 ? params.nb_ungapped_max : 1;
    // The full picture and PSL re-align each alignment's gaps: their blocks go by letters.
    const bool realigns = params.display == 1 || params.display == 5;
    if (task_pool_threads() == 1)
        print_run(out, head, limit, -1);
    else
        print_in_blocks(out, head, limit, realigns, order != nullptr && !order->empty() && order->front().a == head ? order : nullptr);
}

void close_output() {
    std::FILE* out = output_stream();
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    int err = errno;
    if (gp_output != nullptr) {
        if (std::fclose(gp_output) != 0 && !failed) {
            failed = true;
            err = errno;
        }
        gp_output = nullptr;
    }
    if (failed) {
        std::string text = "cannot write the alignments: ";
        text += std::strerror(err != 0 ? err : EIO);
        fatal(text);
    }
}

}  // namespace zelk
