/*
 * Recognises compressed input by its leading bytes and unpacks gzip data held in memory into one
 * buffer. Decompression guesses a capacity, then walks the concatenated members, appending each
 * one's output and doubling the buffer when a member does not fit. Data that fails to decompress,
 * or nonzero bytes after the last member, end in a fatal error that names the file.
 */
#include "sequence/compressed_input.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diag.h"

namespace zelk {

namespace {

// The length test comes first so that a head shorter than the signature is never read past its
// end.
bool starts_with(const std::uint8_t* head, std::int64_t n, const char* magic, std::int64_t m) {
    return n >= m && std::memcmp(head, magic, static_cast<std::size_t>(m)) == 0;
}

bool is_gzip_member(const std::uint8_t* p, std::int64_t n) { return starts_with(p, n, "\x1f\x8b\x08", 3); }

struct decompressor_deleter {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

[[noreturn]] void corrupt(const char* filename) {
    fatal("file \"" + std::string(filename) + "\" : corrupt or truncated gzip data");
}

// A member's uncompressed size modulo 2^32 stands in its last four bytes: exact for the last
// (or only) member below 4 GiB, and believed up to deflate's largest ratio (1032). Else 8 bytes
// per compressed byte, which covers DNA text; a larger text grows the buffer.
std::size_t first_capacity(const std::uint8_t* in, std::int64_t n) {
    // With n = 1000 the guess is 73536. A trailer of 500000 is believed (500000 / 1032 = 484,
    // within 1000) and gives 500001; one of 5000000 is not (4844) and the guess stands. Below 4
    // bytes last stays 0, which also selects the guess.
    std::size_t last = 0;   // little-endian
    for (std::int64_t k = 1; n >= 4 && k <= 4; ++k) last = last << 8 | in[n - k];
    const std::size_t guess = static_cast<std::size_t>(n) * 8 + (std::size_t{1} << 16);
    return last > guess && last / 1032 <= static_cast<std::size_t>(n) ? last + 1 : guess;
}

}  // namespace

compression detect_compression(const std::uint8_t* head, std::int64_t n) {
    if (is_gzip_member(head, n)) return compression::gzip;
    if (starts_with(head, n, "BZh", 3) && n >= 4 && head[3] >= '1' && head[3] <= '9') return compression::bzip2;
    // The literal is split because "\xfd7" would take the 7 as another hex digit. The explicit
    // length 6 brings the final zero byte into the comparison.
    if (starts_with(head, n, "\xfd" "7zXZ\0", 6)) return compression::xz;
    if (starts_with(head, n, "\x28\xb5\x2f\xfd", 4)) return compression::zstd;
    if (starts_with(head, n, "PK\x03\x04", 4)) return compression::zip;
    return compression::none;
}

const char* compression_name(compression kind) {
    switch (kind) {
    case compression::gzip: return "gzip";
    case compression::bzip2: return "bzip2";
    case compression::xz: return "xz";
    case compression::zstd: return "zstd";
    case compression::zip: return "zip";
    case compression::none: break;
    }
    return "plain";
}

std::int64_t gunzip_whole(const std::uint8_t* in, std::int64_t n, const char* filename,
                          owned<std::uint8_t[]>& out) {
    const std::unique_ptr<libdeflate_decompressor, decompressor_deleter> d(libdeflate_alloc_decompressor());
    if (d == nullptr) alloc_failed("decompressor", "CreateData()");
    std::size_t capacity = first_capacity(in, n), used = 0;
    out.reset(static_cast<std::uint8_t*>(checked_malloc(capacity, "buffer", "CreateData()")));
    std::int64_t at = 0;
    while (at < n && is_gzip_member(in + at, n - at)) {
        std::size_t in_used = 0, out_used = 0;
        // One call unpacks one member, so in_used is needed to find where the next begins.
        const libdeflate_result r =
            libdeflate_gzip_decompress_ex(d.get(), in + at, static_cast<std::size_t>(n - at), out.get() + used,
                                          capacity - used, &in_used, &out_used);
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            // The member starts again in a buffer twice as large: a few rounds at most.
            void* grown = std::realloc(out.get(), capacity * 2);
            if (grown == nullptr) alloc_failed("buffer", "CreateData()");
            // realloc has already disposed of the old block, so out must let go of it before
            // reset, which would otherwise free it again. Earlier members' output is carried over,
            // and at and used have not moved, so the retry repeats only this member.
            out.release();
            out.reset(static_cast<std::uint8_t*>(grown));
            capacity *= 2;
            continue;
        }
        if (r != LIBDEFLATE_SUCCESS) corrupt(filename);
        at += static_cast<std::int64_t>(in_used);
        used += out_used;
    }
    // Zero padding after the last member is accepted. Input that does not open with a gzip header
    // skips the loop above and lands here too.
    for (; at < n; ++at)
        if (in[at] != 0) corrupt(filename);
    if (used + (std::size_t{1} << 20) < capacity) {   // give back what the guess took too much
        // Asks for at least 1 byte, because realloc to size 0 may free the block and return null.
        // If shrinking fails, the larger buffer is still valid and stays in out.
        void* fitted = std::realloc(out.get(), used == 0 ? 1 : used);
        if (fitted != nullptr) {
            out.release();
            out.reset(static_cast<std::uint8_t*>(fitted));
        }
    }
    return static_cast<std::int64_t>(used);
}

}  // namespace zelk
