// What the first bytes of an input say it is, and the gzip decompressor of the reader. Every
// gzip member is read (BGZF is a series of small members); the result is the whole text in one
// buffer, which both passes of the reader then read. Errors end the process.
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace zelk {

enum class compression { none, gzip, bzip2, xz, zstd, zip };

// From the magic bytes of head[0..n); none for anything else.
compression detect_compression(const std::uint8_t* head, std::int64_t n);
const char* compression_name(compression kind);

// Decompresses in[0..n), one gzip member after another; zero bytes after the last member are
// padding. `out` receives the text; returns its size. A corrupt or truncated stream ends the
// run with an error naming the file.
std::int64_t gunzip_whole(const std::uint8_t* in, std::int64_t n, const char* filename,
                          owned<std::uint8_t[]>& out);

}  // namespace zelk
