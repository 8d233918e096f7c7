// Fuzz target: CreateData on arbitrary bytes, checked against a byte-at-a-time reading of the
// same file (codes, records, names, base and trinucleotide counts, which inputs are errors).
// gzip input is checked against zlib's reading of it; other compressed kinds are errors.
// Errors come back through the end hook of diag as an exception, so the reader's owned tables
// and its stream are released and the next input starts clean.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "sequence/fasta_reader.h"
#include "sequence/nucleotide.h"

namespace {

struct process_end {
    int status;
};

void throw_end(int status) { throw process_end{status}; }

std::string g_path;

struct expected_file {
    bool error = false;
    std::vector<std::uint8_t> data;
    std::vector<std::string> names;
    std::vector<std::int64_t> sizes;
    std::int64_t bases[4] = {};
    std::int64_t triplets[64] = {};
};

bool is_header(std::uint8_t b) { return b == '>' || b == '#' || b == ':'; }

// The reader's rules one byte at a time: a header byte opens a record only in column 1, letters
// before the first header belong to no record, empty records are dropped, a file without
// header is one record named after the file.
expected_file read_slowly(const std::uint8_t* in, std::size_t n) {
    expected_file e;
    bool has_header = false;
    for (std::size_t k = 0; k < n; ++k)
        if ((k == 0 || in[k - 1] == '\r' || in[k - 1] == '\n') && is_header(in[k])) has_header = true;
    struct record {
        std::string name;
        std::vector<std::uint8_t> codes;
    };
    std::vector<record> records;
    if (!has_header) records.push_back({g_path, {}});
    bool line_start = true;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t b = in[k];
        if (is_header(b)) {
            if (!line_start) {
                e.error = true;
                return e;
            }
            std::string name;
            ++k;
            for (; k < n && in[k] != '\r' && in[k] != '\n'; ++k)
                if (name.size() < 1024)
                    name.push_back(in[k] == ' ' || in[k] == '\t' ? '_' : static_cast<char>(in[k]));
            records.push_back({name, {}});
            if (k == n) break;
            line_start = true;
            continue;
        }
        line_start = b == '\r' || b == '\n';
        if (zelk::letter_code[b] >= 0 && !records.empty())
            records.back().codes.push_back(static_cast<std::uint8_t>(zelk::letter_code[b]));
    }
    for (const record& r : records) {
        if (r.codes.empty()) continue;
        e.names.push_back(r.name.substr(0, r.name.find('\0')));   // names are C strings
        e.sizes.push_back(static_cast<std::int64_t>(r.codes.size()));
        std::vector<std::int64_t> run;   // bases of the record, ambiguity letters left out
        for (std::uint8_t c : r.codes) {
            e.data.push_back(c);
            const std::int64_t u = c % 16;
            const std::int64_t base = u < 4 ? u : u == 7 ? 3 : -1;
            if (base < 0) continue;
            ++e.bases[base];
            run.push_back(base);
            const std::size_t m = run.size();
            if (m >= 3) ++e.triplets[16 * run[m - 3] + 4 * run[m - 2] + run[m - 1]];
        }
    }
    if (e.data.empty()) e.error = true;
    const std::int64_t A = e.bases[0], C = e.bases[1], G = e.bases[2], T = e.bases[3];
    e.bases[0] = A + T;
    e.bases[1] = C + G;
    e.bases[2] = G + C;
    e.bases[3] = T + A;
    std::int64_t raw[64];
    std::memcpy(raw, e.triplets, sizeof raw);
    for (std::int64_t k = 0; k < 64; ++k) {
        const std::int64_t b1 = k >> 4, b2 = (k >> 2) & 3, b3 = k & 3;
        e.triplets[k] = raw[k] + raw[63 - (16 * b3 + 4 * b2 + b1)];
    }
    return e;
}

bool starts_with(const std::uint8_t* in, std::size_t n, std::string_view magic) {
    return n >= magic.size() && std::memcmp(in, magic.data(), magic.size()) == 0;
}

// What the reader refuses by its first bytes, whatever follows.
bool other_compression(const std::uint8_t* in, std::size_t n) {
    using namespace std::string_view_literals;
    return (starts_with(in, n, "BZh") && n >= 4 && in[3] >= '1' && in[3] <= '9') ||
           starts_with(in, n, "\xfd" "7zXZ\0"sv) || starts_with(in, n, "\x28\xb5\x2f\xfd") ||
           starts_with(in, n, "PK\x03\x04");
}

// zlib's reading of gzip members one after another, zero bytes of padding after the last;
// false where zlib refuses the stream.
bool gunzip_with_zlib(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& text) {
    std::size_t at = 0;
    std::uint8_t buf[65536];
    while (at < n && starts_with(in + at, n - at, "\x1f\x8b\x08")) {
        z_stream z{};
        if (inflateInit2(&z, 16 + 15) != Z_OK) std::abort();
        z.next_in = const_cast<std::uint8_t*>(in + at);
        z.avail_in = static_cast<uInt>(n - at);
        int r = Z_OK;
        while (r == Z_OK) {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            r = inflate(&z, Z_NO_FLUSH);
            text.insert(text.end(), buf, buf + (sizeof buf - z.avail_out));
            if (r == Z_BUF_ERROR && z.avail_in == 0) break;
        }
        at = n - z.avail_in;
        inflateEnd(&z);
        if (r != Z_STREAM_END) return false;
    }
    for (; at < n; ++at)
        if (in[at] != 0) return false;
    return true;
}

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "fasta_reader: %s differs from the byte-at-a-time reading\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/zelk_fuzz_fasta_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    g_path = std::string(dir) + "/input.fa";
    zelk::gp_end_hook = throw_end;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t n) {
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (n > 0 && std::fwrite(bytes, 1, n, f) != n) std::abort();
    std::fclose(f);

    const bool gzip = starts_with(bytes, n, "\x1f\x8b\x08");
    std::vector<std::uint8_t> text;
    const bool zlib_reads = gzip && gunzip_with_zlib(bytes, n, text);
    const std::uint8_t* in = gzip ? text.data() : bytes;
    std::size_t length = gzip ? text.size() : n;
    if (starts_with(in, length, "\xEF\xBB\xBF")) in += 3, length -= 3;   // a byte-order mark is skipped
    expected_file want = read_slowly(in, length);
    if ((gzip && !zlib_reads) || (!gzip && other_compression(bytes, n))) want.error = true;
    zelk::sequence_data got;
    std::int64_t bases[4] = {}, triplets[64] = {};
    int status = -1;
    try {
        zelk::CreateData(g_path.c_str(), got, bases, triplets);
    } catch (const process_end& end) {
        status = end.status;
    }
    if (status != -1) {
        if (status != 1) mismatch("the exit status of an error");
        if (!want.error) mismatch("the error verdict");
        return 0;
    }
    if (gzip && !zlib_reads) return 0;   // the decoders differ on what they forgive (a header CRC)
    if (want.error) mismatch("the error verdict");
    if (got.size != static_cast<std::int64_t>(want.data.size())) mismatch("size");
    if (std::memcmp(got.data.get(), want.data.data(), want.data.size()) != 0) mismatch("the codes");
    if (got.nbchunks != static_cast<std::int64_t>(want.sizes.size())) mismatch("nbchunks");
    std::int64_t start = 0;
    for (std::int64_t c = 0; c < got.nbchunks; ++c) {
        if (got.chunkstart[c] != start) mismatch("chunkstart");
        if (got.chunksize[c] != want.sizes[static_cast<std::size_t>(c)]) mismatch("chunksize");
        if (want.names[static_cast<std::size_t>(c)] != got.chunkname[c]) mismatch("chunkname");
        start += got.chunksize[c];
    }
    if (std::memcmp(bases, want.bases, sizeof bases) != 0) mismatch("the base counts");
    if (std::memcmp(triplets, want.triplets, sizeof triplets) != 0) mismatch("the trinucleotide counts");
    return 0;
}
