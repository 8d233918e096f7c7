#include "sequence/fasta_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diag.h"
#include "base/memory.h"
#include "sequence/compressed_input.h"
#include "sequence/fasta_passes.h"
#include "sequence/nucleotide.h"

namespace zelk {

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;
constexpr std::size_t block_tail = 4;   // refused bytes after the data of a block
constexpr std::int64_t name_max = 1024;
constexpr std::int64_t head_bytes = 65536;   // what the checks of the file's kind look at

// Byte classes: 0-3 a letter that is a base (A, C, G, T, U of either case, U as T), then the
// other letters, then the bytes that steer the reader. Every run loop tests "<= ambiguous".
enum : std::uint8_t { ambiguous = 4, blank = 5, line_end = 6, header = 7, refused = 8 };

constexpr std::array<std::uint8_t, 256> make_byte_class() {
    std::array<std::uint8_t, 256> t{};
    for (auto& c : t) c = refused;
    for (std::size_t code = 0; code < nucleotide_letters.size(); ++code) {
        const std::size_t upper = code % 16;
        const std::uint8_t base = upper < 4 ? static_cast<std::uint8_t>(upper) : upper == 7 ? 3 : ambiguous;
        t[static_cast<std::uint8_t>(nucleotide_letters[code])] = base;
    }
    t[' '] = t['\t'] = blank;
    t['\r'] = t['\n'] = line_end;
    t['>'] = t['#'] = t[':'] = header;
    return t;
}
constexpr std::array<std::uint8_t, 256> byte_class = make_byte_class();

[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

[[noreturn]] void file_changed(const char* filename) {
    fatal_message(format_text("* Error : file \"%s\" changed while it was being read\n", filename));
}

// Fills buf with up to block_bytes bytes and puts block_tail refused bytes after them, so that
// every run loop stops at the end of the block without a bound test of its own.
std::int64_t read_block(std::FILE* file, const char* filename, std::uint8_t* buf) {
    const std::size_t n = std::fread(buf, 1, block_bytes, file);
    const int error = errno;
    if (n < block_bytes && std::ferror(file))
        fatal_message(format_text("* Error : cannot read \"%s\": %s\n", filename, std::strerror(error)));
    std::memset(buf + n, 0, block_tail);
    return static_cast<std::int64_t>(n);
}

owned<std::uint8_t[]> block_buffer() {
    return owned<std::uint8_t[]>(
        static_cast<std::uint8_t*>(checked_malloc(block_bytes + block_tail, "buffer", "CreateData()")));
}

template <class T>
owned<T[]> zeroed(std::int64_t count, const char* object) {
    return owned<T[]>(
        static_cast<T*>(checked_calloc(static_cast<std::size_t>(count), sizeof(T), object, "CreateData()")));
}

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

long as_long(std::int64_t v) { return static_cast<long>(v); }

// A pipe or terminal cannot be rewound for the second pass, so its bytes are taken into memory
// first and both passes read that copy. Returns the bytes read; `copy` holds them. A regular
// file (a gzip one) is read into a buffer of its size at once.
std::int64_t read_whole(std::FILE* file, const char* filename, owned<std::uint8_t[]>& copy) {
    struct stat st {};
    const bool sized = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    std::size_t capacity = sized ? std::max(static_cast<std::size_t>(st.st_size) + 1, block_bytes)
                                 : block_bytes;
    std::size_t used = 0;
    copy.reset(static_cast<std::uint8_t*>(checked_malloc(capacity, "buffer", "CreateData()")));
    for (;;) {
        if (used == capacity) {
            void* grown = std::realloc(copy.get(), capacity * 2);
            if (grown == nullptr) alloc_failed("buffer", "CreateData()");
            copy.release();
            copy.reset(static_cast<std::uint8_t*>(grown));
            capacity *= 2;
        }
        const std::size_t n = std::fread(copy.get() + used, 1, capacity - used, file);
        used += n;
        if (n > 0) continue;
        if (std::ferror(file))
            fatal_message(format_text("* Error : cannot read \"%s\": %s\n", filename, std::strerror(errno)));
        return static_cast<std::int64_t>(used);
    }
}

// Base and trinucleotide counts with one counter update per two bases: with one per base, the
// updates were most of the fill loop's time. Within a record, bases 1 and 2 count as a pair; then
// each even base n counts the 4-mer of bases n-3..n, which holds the trinucleotides ending at
// n-1 and n. A record that ends after an odd number of bases leaves one trinucleotide (or, with a
// single base, that base) for end_record_tally. tally_totals unfolds it all.
struct base_tally {
    std::int64_t window = 0, bases = 0;   // the last four bases; bases of the record so far
    std::int64_t quad[256] = {}, pair[16] = {}, tail[64] = {}, single[4] = {};
};

void end_record_tally(base_tally& t) {
    if (t.bases == 1) ++t.single[t.window & 3];
    else if (t.bases % 2 == 1) ++t.tail[t.window & 63];
    t.bases = 0;
}

void tally_totals(const base_tally& t, std::int64_t bases[4], std::int64_t triplets[64]) {
    std::int64_t tri[64];
    for (std::int64_t k = 0; k < 64; ++k) tri[k] = t.tail[k];
    for (std::int64_t q = 0; q < 256; ++q) {
        tri[q >> 2] += t.quad[q];
        tri[q & 63] += t.quad[q];
    }
    // Every base after the first two of its record ends one trinucleotide.
    for (std::int64_t k = 0; k < 64; ++k) {
        triplets[k] += tri[k];
        bases[k & 3] += tri[k];
    }
    for (std::int64_t p = 0; p < 16; ++p) {
        bases[p >> 2] += t.pair[p];
        bases[p & 3] += t.pair[p];
    }
    for (std::int64_t b = 0; b < 4; ++b) bases[b] += t.single[b];
}

// Stores the run of letters that starts at p and returns the byte after it. In a plain sequence
// line, four bases a step while the record's base count is even and at least 2: the step's
// bases 2 and 4 are the even ones, each counting its 4-mer, and the window becomes the step's own
// four bases, so no letter waits on the one before it. Anything else (an ambiguity letter, an odd
// count, the run's last letters) goes one letter at a time. j counts past `size` too when
// `bounded`, so that a file that grew after pass 1 is caught without writing past data; blocks
// that cannot overflow take the unbounded path.
template <bool bounded>
const std::uint8_t* store_letters(const std::uint8_t* p, std::uint8_t* data, std::int64_t& j, std::int64_t size,
                                  base_tally& t) {
    std::int64_t k = j, window = t.window, bases = t.bases;
    for (;;) {
        if (!bounded && bases % 2 == 0 && bases >= 2) {
            for (;;) {   // reads at most three bytes past the run, into the block's tail at worst
                const std::int64_t c0 = byte_class[p[0]], c1 = byte_class[p[1]], c2 = byte_class[p[2]],
                                   c3 = byte_class[p[3]];
                if ((c0 | c1 | c2 | c3) >= ambiguous) break;   // on only while all four are bases
                for (std::int64_t x = 0; x < 4; ++x) data[k + x] = static_cast<std::uint8_t>(letter_code[p[x]]);
                ++t.quad[(window << 4 | c0 << 2 | c1) & 255];
                window = c0 << 6 | c1 << 4 | c2 << 2 | c3;
                ++t.quad[window];
                k += 4;
                p += 4;
                bases += 4;
            }
        }
        const std::uint8_t b = *p, cls = byte_class[b];
        if (cls > ambiguous) break;
        if (!bounded || k < size) data[k] = static_cast<std::uint8_t>(letter_code[b]);
        ++k;
        ++p;
        if (cls == ambiguous) continue;   // neither counted nor breaking the context
        window = (window * 4 + cls) & 255;
        if (++bases % 2 == 0) {
            if (bases >= 4) ++t.quad[window];
            else ++t.pair[window & 15];
        }
    }
    j = k;
    t.window = window;
    t.bases = bases;
    return p;
}

// Header rule for a name: blanks, tabs and line ends become '_' (a file name may hold any of
// them, and each would break a tabular line), at most name_max bytes.
char* name_copy(const char* text, std::int64_t length) {
    const std::int64_t kept = std::min(length, name_max);
    char* name =
        static_cast<char*>(checked_malloc(static_cast<std::size_t>(kept) + 1, "chunkname", "CreateData()"));
    for (std::int64_t k = 0; k < kept; ++k) {
        const char c = text[k];
        name[k] = c == ' ' || c == '\t' || c == '\r' || c == '\n' ? '_' : c;
    }
    name[kept] = '\0';
    return name;
}

bool line_starts_with(const std::uint8_t* text, std::int64_t n, std::int64_t line, char c) {
    std::int64_t k = 0;
    for (std::int64_t seen = 1; seen < line; ++seen) {
        while (k < n && text[k] != '\n') ++k;
        if (k++ >= n) return false;
    }
    return k < n && text[k] == c;
}

// Mistakes a user makes, told in one sentence each before the reader's own messages, which
// stay as they are: a byte-order mark (skipped: returns its length), a FASTQ file, protein.
// Looks at the first bytes only.
std::int64_t note_input_mistakes(const std::uint8_t* text, std::int64_t n, const char* filename) {
    std::int64_t skip = 0;
    if (n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        warning(format_text("file \"%s\" : begins with a UTF-8 byte-order mark, which is skipped", filename));
        skip = 3;
    }
    text += skip;
    n -= skip;
    if (n > 0 && text[0] == '@' && line_starts_with(text, n, 3, '+')) {
        warning(format_text("file \"%s\" : looks like FASTQ, not FASTA: its quality lines are not sequence, "
                            "convert it to FASTA first",
                            filename));
        return skip;
    }
    // Text lines whose letters often name an amino acid and no nucleotide (a DNA file, even one
    // full of ambiguity codes, has none of them); binary data has too few letters to count.
    std::int64_t letters = 0, protein = 0, others = 0;
    bool in_name = false, line_start = true;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::uint8_t b = text[k];
        if (line_start) in_name = byte_class[b] == header;
        line_start = b == '\n' || b == '\r';
        if (in_name || byte_class[b] == blank || byte_class[b] == line_end) continue;
        if (!std::isalpha(b)) {
            ++others;
            continue;
        }
        ++letters;
        protein += std::strchr("EFILPQefilpq", b) != nullptr;
    }
    if (letters >= 20 && protein * 10 >= letters && others * 10 <= letters)
        warning(format_text("file \"%s\" : looks like protein, not DNA: letters such as E, F, I, L, P and Q are "
                            "not nucleotides",
                            filename));
    return skip;
}

}  // namespace

fasta_census count_fasta(std::FILE* file, const char* filename) {
    const owned<std::uint8_t[]> buffer = block_buffer();
    std::uint8_t* const buf = buffer.get();
    bool reported[256] = {};
    fasta_census census;
    std::int64_t unix_line = 1, line_start = 0;   // line_start: file offset of the line's first byte
    std::int64_t block_start = 0;                 // file offset of buf[0]
    bool in_header = false;
    std::int64_t name_length = 0;
    for (std::int64_t n; (n = read_block(file, filename, buf)) > 0; block_start += n) {
        const std::uint8_t* p = buf;
        const std::uint8_t* const end = buf + n;
        while (p < end) {
            if (in_header) {
                const std::uint8_t* q = p;
                while (q < end && *q != '\r' && *q != '\n') ++q;
                name_length += q - p;
                p = q;
                if (p == end) break;
                in_header = false;
                census.name_bytes += std::min(name_length, name_max) + 1;
            }
            // Four bytes a step through a sequence line (reading at most three past the block's
            // data, into its tail), then one at a time to the run's end.
            const std::uint8_t* q = p;
            // A sum, not ||: four independent tests without a branch each.
            while ((int{byte_class[q[0]] > ambiguous} + int{byte_class[q[1]] > ambiguous} +
                    int{byte_class[q[2]] > ambiguous} + int{byte_class[q[3]] > ambiguous}) == 0)
                q += 4;
            while (byte_class[*q] <= ambiguous) ++q;
            census.letters += q - p;
            p = q;
            if (p == end) break;
            const std::uint8_t b = *p;
            const std::int64_t offset = block_start + (p - buf);
            switch (byte_class[b]) {
            case blank: break;
            case line_end:
                ++unix_line;
                line_start = offset + 1;
                break;
            case header:
                if (offset != line_start)
                    fatal_message(format_text(
                        "* Error : file \"%s\" : invalid header char '%c' on Unix line %ld (Windows line %ld), "
                        "column %ld\n",
                        filename, b, as_long(unix_line), as_long((unix_line + 1) / 2),
                        as_long(offset - line_start + 1)));
                if (++census.headers == 1 && census.letters > 0) {
                    warning(format_text("file \"%s\" : sequence letters before the first header line belong to "
                                        "no record and are ignored",
                                        filename));
                    census.letters = 0;
                }
                in_header = true;
                name_length = 0;
                break;
            default:
                if (!reported[b]) {
                    reported[b] = true;
                    message(format_text("* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on Unix "
                                        "line %ld (Windows line %ld), column %ld (ignored and not reported "
                                        "anymore on this file)\n",
                                        filename, b, static_cast<unsigned>(b), as_long(unix_line),
                                        as_long((unix_line + 1) / 2), as_long(offset - line_start + 1)));
                }
            }
            ++p;
        }
    }
    if (in_header) census.name_bytes += std::min(name_length, name_max) + 1;
    return census;
}

void fill_fasta(std::FILE* file, const char* filename, const fasta_census& census, sequence_data& out,
                std::int64_t base_counts[4], std::int64_t triplet_counts[64]) {
    const std::int64_t size = census.letters, H = census.headers;
    out.size = size;
    out.data.reset(
        static_cast<std::uint8_t*>(checked_malloc(static_cast<std::size_t>(size), "data", "CreateData()")));
    if (H > 0) {
        out.chunkname = zeroed<const char*>(H, "chunkname");
        out.chunksize = zeroed<std::int64_t>(H, "chunksize");
        out.chunkstart = zeroed<std::int64_t>(H, "chunkstart");
        out.names = zeroed<char>(census.name_bytes, "chunkname[j]");
    }
    std::uint8_t* const data = out.data.get();
    char* const names = out.names.get();
    const char** const chunkname = out.chunkname.get();
    std::int64_t* const chunksize = out.chunksize.get();
    std::int64_t* const chunkstart = out.chunkstart.get();

    const owned<std::uint8_t[]> buffer = block_buffer();
    std::uint8_t* const buf = buffer.get();
    base_tally tally;
    std::int64_t j = 0, i = 0, start = 0, headers_seen = 0, names_used = 0, name_length = 0;
    bool in_name = false;
    bool before_first_header = H > 0;   // those letters belong to no record
    const auto end_name = [&] {
        if (names_used == census.name_bytes) file_changed(filename);
        names[names_used++] = '\0';
        in_name = false;
    };
    for (std::int64_t n; (n = read_block(file, filename, buf)) > 0;) {
        const std::uint8_t* p = buf;
        const std::uint8_t* const end = buf + n;
        while (p < end) {
            if (in_name) {
                for (; p < end && *p != '\r' && *p != '\n'; ++p) {
                    if (name_length == name_max) continue;
                    if (names_used == census.name_bytes) file_changed(filename);
                    names[names_used++] = *p == ' ' || *p == '\t' ? '_' : static_cast<char>(*p);
                    ++name_length;
                }
                if (p == end) break;
                end_name();
            }
            if (before_first_header) {
                while (p < end && byte_class[*p] != header) ++p;
                if (p == end) break;
            }
            // Only a block that could hold more letters than are left pays for the bound test.
            p = size - j >= end - p ? store_letters<false>(p, data, j, size, tally)
                                    : store_letters<true>(p, data, j, size, tally);
            if (p == end) break;
            const std::uint8_t cls = byte_class[*p];
            if (cls == header) {
                if (headers_seen == H) file_changed(filename);
                ++headers_seen;
                before_first_header = false;
                if (i > 0 && j > start) {
                    chunksize[i - 1] = j - start;
                } else if (i > 0) {
                    --i;   // an empty record: the new header takes its slot and its name space
                    names_used = chunkname[i] - names;
                }
                chunkstart[i] = j;
                chunkname[i] = names + names_used;
                ++i;
                start = j;
                end_record_tally(tally);
                in_name = true;
                name_length = 0;
            }
            ++p;
        }
    }
    if (in_name) end_name();
    if (j != size || headers_seen != H) file_changed(filename);

    out.nbchunks = i;
    if (i > 0 && j > start) chunksize[i - 1] = j - start;
    else if (i > 1) out.nbchunks = i - 1;
    else {
        // No header: one chunk named with the caller's text.
        out.chunkname = zeroed<const char*>(1, "chunkname");
        out.chunksize = zeroed<std::int64_t>(1, "chunksize");
        out.chunkstart = zeroed<std::int64_t>(1, "chunkstart");
        out.names.reset(name_copy(filename, static_cast<std::int64_t>(std::strlen(filename))));
        out.chunkname[0] = out.names.get();
        out.chunksize[0] = size;
        out.nbchunks = 1;
    }
    end_record_tally(tally);
    tally_totals(tally, base_counts, triplet_counts);
}

std::FILE* open_input(const char* filename) {
    if (std::strcmp(filename, "-") != 0) return std::fopen(filename, "rb");
    // Its own descriptor, so that closing it after loading leaves descriptor 0 in place.
    const int fd = dup(STDIN_FILENO);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) close(fd);
    return f;
}

void CreateData(const char* filename, sequence_data& out, std::int64_t base_counts[4],
                std::int64_t triplet_counts[64], std::FILE* opened) {
    owned<std::uint8_t[]> copy;   // the bytes in memory (a pipe's, or decompressed); outlives the stream
    std::FILE* file = opened != nullptr ? opened : open_input(filename);
    if (file == nullptr)
        fatal_message(format_text("* Error : unable to open \"%s\": errno = %d \n", filename, errno));
    // Closed on every way out, so a harness that takes an error back through the end hook
    // keeps no stream open.
    std::unique_ptr<std::FILE, file_closer> held(file);
    std::uint8_t head[head_bytes];
    std::int64_t head_size = 0, bytes = 0;
    const bool seekable = std::fseek(file, 0, SEEK_SET) == 0 || errno != ESPIPE;
    if (seekable) {
        head_size = static_cast<std::int64_t>(std::fread(head, 1, head_bytes, file));
        if (std::ferror(file) || std::fseek(file, 0, SEEK_SET) != 0)
            fatal_message(format_text("* Error : cannot read \"%s\": %s\n", filename, std::strerror(errno)));
    } else {
        bytes = read_whole(file, filename, copy);
    }
    const std::uint8_t* const first = seekable ? head : copy.get();
    compression kind = detect_compression(first, seekable ? head_size : bytes);
    if (kind == compression::gzip && seekable) bytes = read_whole(file, filename, copy);
    // A gzip of a gzip is opened to the text; a .bz2.gz is named as what it holds, not read as letters.
    while (kind == compression::gzip) {
        owned<std::uint8_t[]> text;
        bytes = gunzip_whole(copy.get(), bytes, filename, text);
        copy = std::move(text);
        kind = detect_compression(copy.get(), bytes);
    }
    if (kind != compression::none) {
        fatal(format_text("file \"%s\" is %s-compressed, which cannot be read: decompress it first (gzip is "
                          "read as it is)",
                          filename, compression_name(kind)));
    }
    const bool in_memory = copy != nullptr;
    const std::uint8_t* const text = in_memory ? copy.get() : head;
    const std::int64_t skip =
        note_input_mistakes(text, in_memory ? std::min(bytes, std::int64_t{head_bytes}) : head_size, filename);
    if (in_memory) {
        if (bytes - skip == 0) fatal_message(format_text("* Error : empty file \"%s\"\n", filename));
        file = fmemopen(copy.get() + skip, static_cast<std::size_t>(bytes - skip), "rb");
        if (file == nullptr) alloc_failed("buffer", "CreateData()");
        held.reset(file);
    } else if (skip > 0 && std::fseek(file, skip, SEEK_SET) != 0) {
        fatal_message(format_text("* Error : cannot read \"%s\": %s\n", filename, std::strerror(errno)));
    }
    const fasta_census census = count_fasta(file, filename);
    if (census.letters == 0) fatal_message(format_text("* Error : empty file \"%s\"\n", filename));
    if (std::fseek(file, in_memory ? 0 : skip, SEEK_SET) != 0)
        fatal_message(format_text("* Error : cannot read \"%s\" a second time (not a regular file?): %s\n",
                                  filename, std::strerror(errno)));
    std::int64_t bases[4] = {}, triplets[64] = {};
    fill_fasta(file, filename, census, out, bases, triplets);
    held.reset();

    // Strand-symmetric: each count gains that of its reverse complement on the other strand.
    const std::int64_t A = bases[0], C = bases[1], G = bases[2], T = bases[3];
    base_counts[0] += A + T;
    base_counts[1] += C + G;
    base_counts[2] += G + C;
    base_counts[3] += T + A;
    for (std::int64_t k = 0; k < 64; ++k) {
        const std::int64_t b1 = k >> 4, b2 = (k >> 2) & 3, b3 = k & 3;
        triplet_counts[k] += triplets[k] + triplets[63 - (16 * b3 + 4 * b2 + b1)];
    }
}

}  // namespace zelk
