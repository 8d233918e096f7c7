/*
 * Turns the command line into the run's settings. startup_defaults installs a complete set of
 * seeds and a matrix first, so that options replace parts of a working state. read_arguments then
 * walks the words once from left to right: a file name is opened on the spot, an option is looked
 * up in option_table and applied at once, so where two options write the same setting the later
 * one wins. Only after the last word is the output file truncated, the lowercase masking installed
 * and the percentages turned into rates. A refused value ends the process, so code after a check
 * may rely on it.
 */
#include "driver/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "seeds/seed_pattern.h"
#include "sequence/fasta_reader.h"
#include "sequence/matrix.h"
#include "sequence/nucleotide.h"
#include "stats/scoring.h"

namespace zelk {

namespace {

enum class opt { help, version, display, reverse, lowercase, sort, output, tandem, nb_ungapped,
                 selected, matrix, costs, gaps, xdrop, expectation, lambda_k, windows, window,
                 pattern, criterion, entropy, trim, mutations, alpha, indels, threads,
                 segment_length };

struct option_spec {
    // Both forms are compared as whole words. A long-only option has an empty short form, which no
    // word can match because read_arguments treats an empty word as a file name.
    std::string_view short_form, long_form;
    opt id;
    // When set, the next word is consumed whatever it looks like, so a value may begin with a
    // minus sign, as in -G -16,-4.
    bool takes_value;
};

// An entry needs its id handled in apply_option as well: the switch there has no default, so an id
// without a case would be accepted and do nothing.
constexpr option_spec option_table[] = {
    {"-h", "--help", opt::help, false},          {"-v", "--version", opt::version, false},
    {"-d", "--display", opt::display, true},     {"-r", "--reverse", opt::reverse, true},
    {"-l", "--lowercase", opt::lowercase, false}, {"-s", "--sort", opt::sort, true},
    {"-o", "--output", opt::output, true},       {"-T", "--Tandems", opt::tandem, true},
    {"-O", "--nbO", opt::nb_ungapped, true},     {"-S", "--nbs", opt::selected, true},
    {"-M", "--Matrix", opt::matrix, true},       {"-C", "--Costs", opt::costs, true},
    {"-G", "--Gaps", opt::gaps, true},           {"-X", "--Xdrop", opt::xdrop, true},
    {"-E", "--Expectation", opt::expectation, true}, {"-L", "--Lambda", opt::lambda_k, true},
    {"-W", "--Windows", opt::windows, true},     {"-w", "--window", opt::window, true},
    {"-p", "--pattern", opt::pattern, true},     {"-c", "--hitcriterion", opt::criterion, true},
    {"-e", "--entropy", opt::entropy, true},     {"-t", "--trim", opt::trim, true},
    {"-m", "--mutations", opt::mutations, true}, {"-a", "--alpha", opt::alpha, true},
    {"-i", "--indels", opt::indels, true},
    // Long only, and not on the usage screen: they tune how the work is shared, never the result.
    {"", "--threads", opt::threads, true},      {"", "--segment-length", opt::segment_length, true},
};

// A -p argument must hold at least one of these; read_patterns tests the argument before splitting
// it at the commas.
constexpr std::string_view weighted_symbols = "#@1XNRYSWMK";

// Two presets go on a line: even rows start with the wide indent, odd rows with two blanks.
void print_cost_presets(std::FILE* e) {
    for (std::size_t row = 0; row < cost_presets.size(); ++row) {
        const cost_preset& c = cost_presets[row];
        std::fprintf(e, "%s%2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)", row % 2 == 0 ? "               " : "  ",
                     static_cast<long>(row), c.match, c.transversion, c.transition, c.gap_open,
                     c.gap_extend);
        // The second test ends the line after a last even row too, so an odd number of presets
        // still closes its line.
        if (row % 2 == 1 || row + 1 == cost_presets.size()) std::fputs("\n", e);
    }
}

// Lists the seeds that gp_motif holds at the time of the call. The closing quote is printed with
// the last seed, so the text is balanced only with at least one seed installed.
void print_seed_list(std::FILE* e) {
    std::fputs("                 (default  \"", e);
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
        std::fputs(gp_motif[s].c_str(), e);
        std::fputs(s + 1 < gv_nbmotif ? "," : "\"", e);
    }
    std::fputs(")\n", e);
}

// Base-10 leading integer; characters after it are ignored.
void read_integer(std::string_view option, const char* text, std::int64_t lo, std::int64_t hi,
                  std::int64_t& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like a range error.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // end stays at text when no digit was read. A number too large for long is caught here too,
    // before the saturated result reaches the range test.
    if (end == text || errno == ERANGE)
        option_error("\"", option, "\" is not followed by an integer or by an integer outside the range");
    // Both bounds are allowed values: with 0 to 5 for -d, 5 passes and 7 stops here. out is
    // written only after both tests, so a setting never holds a refused number.
    if (v < lo || v > hi) option_error("\"", option, "\" is followed by an integer outside the range");
    out = v;
}

// The newer long options take the whole word as the number: "4x" is refused, not read as 4.
void read_whole_integer(std::string_view option, const char* text, std::int64_t lo, std::int64_t hi,
                        std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // The test on *end refuses anything after the digits, a trailing blank included; leading
    // blanks pass, since strtoll skips them.
    if (end == text || *end != '\0' || errno == ERANGE)
        option_error("\"", option, "\" is not followed by an integer or by an integer outside the range");
    if (v < lo || v > hi) option_error("\"", option, "\" is followed by an integer outside the range");
    out = v;
}

// A not-a-number value is refused with the range message: no threshold can compare with it.
void read_real(std::string_view option, const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    // errno is not needed here: an overflowing number comes back as infinity, which fails the
    // range test because the callers all give finite bounds.
    const double v = std::strtod(text, &end);
    if (end == text) option_error("\"", option, "\" is not followed by a double");
    // NaN needs its own test, as both comparisons are false for it and it would pass as in range.
    if (std::isnan(v) || v < lo || v > hi)
        option_error("\"", option, "\" is followed by a double outside the range");
    out = v;
}

// "<int>,<int>": a leading integer, a comma at once, a second leading integer.
bool read_int_pair(const char* text, std::int64_t& a, std::int64_t& b) {
    // Returns false instead of ending the process, so that the caller words the error. "-16,-4"
    // gives -16 and -4, while "-16 ,-4" fails on the blank before the comma. Text after the second
    // number is ignored. A number too large for long saturates without a report, which leaves its
    // refusal to the caller's range test.
    char* end = nullptr;
    const long x = std::strtol(text, &end, 10);
    if (end == text || *end != ',') return false;
    const char* second = end + 1;
    const long y = std::strtol(second, &end, 10);
    if (end == second) return false;
    // Both outputs are written only once both numbers are read, so a failed call leaves them as
    // they were.
    a = x;
    b = y;
    return true;
}

// Same form as read_int_pair with reals. NaN and infinity are let through, so the caller's range
// test has to refuse them.
bool read_real_pair(const char* text, double& a, double& b) {
    char* end = nullptr;
    const double x = std::strtod(text, &end);
    if (end == text || *end != ',') return false;
    const char* second = end + 1;
    const double y = std::strtod(second, &end);
    if (end == second) return false;
    a = x;
    b = y;
    return true;
}

// row must already be a valid index, which apply_option ensures. A preset replaces the gap costs
// along with the pair costs: a -G before -M is lost, one after it holds.
void apply_preset(std::int64_t row) {
    const cost_preset& c = cost_presets[static_cast<std::size_t>(row)];
    params.matrix_preset = row;
    params.costs = {c.match, c.transversion, c.transition, c.other};
    params.gap_open = c.gap_open;
    params.gap_extend = c.gap_extend;
    // An earlier 16-value -C may have set this; the matrix now comes from the four costs again.
    params.full_matrix_flag = false;
    // Takes no arguments, so the new costs have to be in params before this call.
    build_matrix_from_costs();
}

// INT64_MIN (a piece below the range reads as it) has no absolute value: it saturates.
std::int64_t magnitude(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

// Takes 1 to 4 costs, in the order of params.costs, or the 16 cells of a full matrix. Fewer than
// four costs are completed from the ones given; 5 to 15 values are refused. Gap costs are left
// alone.
void read_costs(std::string_view option, const char* text) {
    std::int64_t v[16] = {};
    std::int64_t count = 0;
    const char* piece = text;
    for (;;) {
        // Tested before the piece is read, so a seventeenth value is refused before it could be
        // stored behind the end of v.
        if (count == 16) option_error(" -\"", option, "\" has too many arguments");
        char* end = nullptr;
        const long x = std::strtol(piece, &end, 10);
        if (end == piece) option_error("\"", option, "\" is not followed by a list of integers");
        v[count] = x;
        // The length of the list is not known yet, so the first four values are stored in both
        // places; with 16 values the matrix is built from v.
        if (count < 4) params.costs[static_cast<std::size_t>(count)] = x;
        ++count;
        // Looks for the next comma from the end of the number, so other characters in between are
        // skipped: "5x,-4" reads as 5 and -4. A trailing comma starts one more, empty piece, which
        // is refused as not an integer.
        const char* comma = std::strchr(end, ',');
        if (comma == nullptr) break;
        piece = comma + 1;
    }
    if (count > 4 && count < 16) option_error(" -\"", option, "\" has an incorrect number of arguments");
    // Returns ahead of the sign conversions below: the 16 values are passed on as given, with
    // either sign in any cell.
    if (count == 16) {
        build_matrix_from_values(v);
        params.full_matrix_flag = true;
        return;
    }
    auto& c = params.costs;
    // The match cost is made positive before the fill-in below negates it. With "-5" alone, c[0]
    // becomes 5 and the three others -5.
    if (c[0] < 0) {
        warning("match costs are converted into positive value");
        c[0] = magnitude(c[0]);
    }
    // One positive value brings all three through the conversion, and those already negative come
    // out unchanged: "5,4,-3" gives -4 and -3.
    if (c[1] > 0 || c[2] > 0 || c[3] > 0) {
        warning("mismatch costs (transition/transversion/other) are converted into negative values");
        // magnitude returns at most INT64_MAX, so this negation cannot overflow.
        for (std::size_t k = 1; k < 4; ++k) c[k] = -magnitude(c[k]);
    }
    params.full_matrix_flag = false;
    // Runs after the sign conversion, so that the copied costs are already negative. "5,-4,-3"
    // gets -4 as its fourth cost, "5,-4" gets -4 for the last three, and "5" gets -5 for them.
    if (count == 3) c[3] = c[1];
    if (count == 2) c[2] = c[3] = c[1];
    if (count == 1) c[1] = c[2] = c[3] = -c[0];
    build_matrix_from_costs();
}

// Splits the argument at its commas and gives all the seeds to parse_seed_patterns in one call.
void read_patterns(std::string_view option, const char* text) {
    const std::string_view all(text);
    if (all.find_first_of(weighted_symbols) == std::string_view::npos)
        option_error("pattern \"", all,
                     "\"  doesn't have any \"#,1,N\" / \"@,X\" / \",R,Y\" symbol so no weight");
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        // Tested before a piece is added: exactly max_seeds pieces pass and one more is refused.
        // An empty piece between two commas counts as well.
        if (static_cast<std::int64_t>(pieces.size()) == max_seeds)
            option_error("pattern \"", option, "\" has too many seeds");
        const std::size_t comma = all.find(',', from);
        // Without a further comma the length is npos, which makes substr take the rest of the
        // text. With a trailing comma, from equals the size and the piece is empty, which substr
        // allows.
        pieces.emplace_back(all.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    // A result of 0 or more is used as the index of the refused seed in pieces, so the pieces must
    // stay in the order given until the message is built.
    const std::int64_t heavy = parse_seed_patterns(pieces);
    if (heavy >= 0)
        option_error("pattern \"", pieces[static_cast<std::size_t>(heavy)],
                     "\" weighs more than 30 bits, too many for its key table");
}

// The stream opened here is the one the reader reads: a named pipe closed after a test open
// would lose its writer, and the -o check compares the very files that will be read.
void add_file(const char* name) {
    // Refuses a third name before opening it, which also keeps the index below the two slots of
    // gp_input and gp_filename.
    if (gv_nb_files == 2) option_error("Too many files : \"", name, "\" is the third one ...");
    std::FILE* f = open_input(name);
    if (f == nullptr) option_error("Can't open file \"", name, "\"");
    // A stream still held in this slot, as when arguments are read again in one process, is closed
    // so that it does not leak.
    if (gp_input[gv_nb_files] != nullptr) std::fclose(gp_input[gv_nb_files]);
    gp_input[gv_nb_files] = f;
    // Keeps the pointer and not a copy, so the argument words must outlive the run. The count goes
    // up last, once the stream and the name are both in the same slot.
    gp_filename[gv_nb_files++] = name;
}

// The word given to the last -o, kept for the messages of claim_output; null until an -o is
// accepted, and set together with gp_output.
const char* output_name = nullptr;

// -o creates its file at once but truncates it only here, once every argument is accepted, so
// that a refused command line, or an -o that names an input, leaves an existing file whole.
void claim_output() {
    // Needs gp_output open and each input stream still open, as the comparison works on their
    // descriptors.
    struct stat out {};
    if (fstat(fileno(gp_output), &out) != 0) option_error("Can't create output file \"", output_name, "\"");
    for (std::int64_t k = 0; k < gv_nb_files; ++k) {
        struct stat in {};
        // Device and inode together identify a file, so an input is recognised even when the
        // output names it by another path or through a link. The test must come before ftruncate,
        // which would empty the input.
        if (fstat(fileno(gp_input[k]), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            fatal("-o \"" + std::string(output_name) + "\" names the input file \"" + gp_filename[k] +
                  "\": refused, the file is left as it was");
    }
    // Only a regular file has old content to cut; a pipe or a device such as /dev/null is left
    // alone, since ftruncate would fail on it.
    if (S_ISREG(out.st_mode) && ftruncate(fileno(gp_output), 0) != 0)
        option_error("Can't create output file \"", output_name, "\"");
}

// typed is the option as the user wrote it, short or long, and is used in the messages only. value
// is null for options that take none, so their cases must not read it.
void apply_option(const option_spec& o, std::string_view typed, const char* value) {
    run_params& p = params;
    std::int64_t a = 0, b = 0;
    switch (o.id) {
    // print_usage and print_version end the process, so neither case falls through to the next.
    case opt::help: print_usage();
    case opt::version: print_version();
    case opt::display: read_integer(typed, value, 0, 5, p.display); break;
    case opt::reverse: read_integer(typed, value, 0, 2, p.reverse); break;
    case opt::lowercase: p.lowercase_mask = true; break;
    case opt::sort:
        // Read into a local first, because the range alone is not enough: units and tens both run
        // from 0 to 8, so 78 is accepted and 79 is refused by the next test.
        read_integer(typed, value, 0, 89, a);
        if (a % 10 == 9) option_error("\"", typed, "\" is followed by integers outside the range");
        p.sort = a;
        break;
    case opt::output: {
        const int fd = open(value, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);   // no O_TRUNC: claim_output
        // The "w" of fdopen does not truncate, unlike that of fopen, so the file keeps its content
        // until claim_output.
        std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
        if (f == nullptr) {
            // A failed fdopen does not close the descriptor, so it is closed here.
            if (fd >= 0) close(fd);
            option_error("Can't create output file \"", value, "\"");
        }
        // With a second -o the last one counts. The stream of the first is closed, and its file,
        // created if it was missing, is not truncated.
        if (gp_output != nullptr) std::fclose(gp_output);
        gp_output = f;
        output_name = value;
        break;
    }
    case opt::tandem: read_integer(typed, value, 0, 2147483647, p.tandem); break;
    case opt::nb_ungapped: read_integer(typed, value, 1, 2147483647, p.nb_ungapped_max); break;
    case opt::selected: read_integer(typed, value, 0, 2147483647, p.selected_chunk); break;
    case opt::matrix:
        // The bound follows the size of cost_presets, so the row is a valid index for
        // apply_preset.
        read_integer(typed, value, 0, static_cast<std::int64_t>(cost_presets.size()) - 1, a);
        apply_preset(a);
        break;
    case opt::costs: read_costs(typed, value); break;
    case opt::gaps:
        if (!read_int_pair(value, a, b)) option_error("\"", typed, "\" is not followed by an <int>,<int>");
        // Comes before the sign conversion, so that llabs sees small numbers only and cannot
        // overflow.
        if (a < -100000 || a > 100000 || b < -100000 || b > 100000)
            option_error("\"", typed, "\" is followed by integers  outside the range");
        // One positive cost converts both, and a negative one keeps its value: "16,4" and "-16,4"
        // both end as -16 and -4. Zero is accepted without a warning.
        if (a > 0 || b > 0) {
            warning("gaps costs are converted into negative values");
            a = -std::llabs(a);
            b = -std::llabs(b);
        }
        p.gap_open = a;
        p.gap_extend = b;
        break;
    case opt::xdrop: read_integer(typed, value, 0, 100, p.xdrop); break;
    case opt::expectation: read_real(typed, value, 1e-100, 1e10, p.expectation); break;
    case opt::lambda_k: {
        double l = 0, k = 0;
        if (!read_real_pair(value, l, k)) option_error("\"", typed, "\" is not followed by an <real>,<real>");
        // Written as a negated "inside the range" so that NaN, for which each comparison is false,
        // is refused as well.
        if (!(l >= 1e-9 && l <= 1e9 && k >= 1e-9 && k <= 1e9))
            option_error("\"", typed, "\" is followed by integers outside the range");
        // These two live outside params, so resetting params does not bring back their former
        // values.
        lambda = l;
        K = k;
        break;
    }
    case opt::windows:
        if (!read_int_pair(value, a, b)) option_error("\"", typed, "\" is not followed by an <int>,<int>");
        // Each bound must fit in 31 bits; this also refuses the saturated result of a number too
        // large for a 64-bit long.
        if (a < 0 || a > 2147483647 || b < 0 || b > 2147483647)
            option_error("\"", typed, "\" is followed by integers  outside the range");
        p.window_min = a;
        p.window_max = b;
        break;
    case opt::window: read_real(typed, value, 0, 1e16, p.window_coef); break;
    case opt::pattern: read_patterns(typed, value); break;
    case opt::criterion: read_integer(typed, value, 1, 2, p.hit_criterion); break;
    case opt::entropy: read_real(typed, value, 0, 6, p.entropy_min); break;
    case opt::trim: read_real(typed, value, 0, 1e100, p.trim); break;
    case opt::mutations: read_integer(typed, value, 0, 99, p.mutation_pct); break;
    case opt::alpha: read_integer(typed, value, 1, 99, p.alpha_pct); break;
    case opt::indels: read_integer(typed, value, 0, 100, p.indel_pct); break;
    case opt::threads: read_whole_integer(typed, value, 1, 4096, p.threads); break;
    case opt::segment_length:
        // The shift is made on a 64-bit value, since 1 << 40 would overflow an int. The limit is
        // 1099511627776.
        read_whole_integer(typed, value, 1, std::int64_t{1} << 40, p.segment_length);
        break;
    }
}

}  // namespace

// Must run before read_arguments: the matrix is allocated here once, and the -M and -C options
// build into it. Allocation comes before the first build.
void startup_defaults() {
    install_default_seeds();
    allocate_matrix();
    build_matrix_from_costs();
}

// Returns only when every word was accepted; otherwise the process has ended with a message.
// Expects startup_defaults to have run.
void read_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // The empty test comes first so that arg[0] exists. An empty word is then tried as a file
        // name.
        if (arg.empty() || arg[0] != '-' || arg == "-") {   // "-": standard input
            add_file(argv[i]);
            continue;
        }
        const option_spec* found = nullptr;
        // Only whole words match: "-X30" or "--threads=4" is not split and ends as an invalid
        // argument.
        for (const option_spec& o : option_table)
            if (arg == o.short_form || arg == o.long_form) found = &o;
        if (found == nullptr) option_error("\"", arg, "\" is not a valid argument");
        const char* value = nullptr;
        if (found->takes_value) {
            if (i + 1 >= argc) {
                if (found->id == opt::output) option_error("\"", arg, "\" found without filename");
                if (found->id == opt::pattern) option_error("\"", arg, "\" found without motif");
                option_error("\"", arg, "\" found without argument");
            }
            // Moves i past the value, so the loop does not read it again as an option or a file.
            // The word is not examined: "-o -d" names an output file "-d".
            value = argv[++i];
        }
        apply_option(*found, arg, value);
    }
    if (gv_nb_files == 0) option_error("No file found", " ... ", "give at least one file ...");
    // Waits until the loop is over because an input may be named after the -o, and it has to be
    // compared with the output too.
    if (gp_output != nullptr) claim_output();
    // Done once after the loop, so the place of -l among the arguments makes no difference.
    if (params.lowercase_mask) mask_lowercase_codes();
    // The rates are derived here from the final percentages, 25 giving 0.25. Code that changes a
    // percentage later has to renew its rate itself.
    params.mutation_rate = static_cast<double>(params.mutation_pct) / 100.0;
    params.indel_rate = static_cast<double>(params.indel_pct) / 100.0;
    params.alpha = static_cast<double>(params.alpha_pct) / 100.0;
}

// Joins the three parts without separators, so callers put the quotes and blanks into prefix and
// suffix. The whole usage text follows the message, and the process ends with status 1.
void option_error(std::string_view prefix, std::string_view text, std::string_view suffix) {
    std::string line = "* Error : \" ";
    line.append(prefix).append(text).append(suffix).append(" \"\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    write_usage();
    end_process(1);
}

// Same text as after a refused option, but asked for, hence status 0.
void print_usage() {
    write_usage();
    end_process(0);
}

void print_version() {
    // ZELK_VERSION is joined to its neighbours by the compiler, so it must be defined as a string
    // literal.
    std::fputs("version " ZELK_VERSION "\n", stderr);
    end_process(0);
}

// Writes to standard error and returns; the callers end the process. The values shown as defaults
// are read from params as it stands, so options already applied show through: "-X 30 -h" prints 30
// for -X.
void write_usage() {
    std::FILE* e = stderr;
    const run_params& p = params;
    std::fputs("* Usage :\n", e);
    std::fputs("  zelk [options] { file.mfas | file1.mfas file2.mfas }\n", e);
    std::fputs("      -h       display this Help screen\n", e);
    std::fputs("      -d <int>    0 : Display alignment positions (kept for compatibility)\n", e);
    std::fputs("                  1 : Display alignment positions + alignments + stats (default)\n", e);
    std::fputs("                  2 : Display blast-like tabular output\n", e);
    std::fputs("                  3 : Display light tabular output (better for post-processing)\n", e);
    std::fputs("                  4 : Display BED file output\n", e);
    std::fputs("                  5 : Display PSL file output\n", e);
    std::fputs("      -r <int>    0 : process forward (query) strand\n", e);
    std::fputs("                  1 : process Reverse complement strand\n", e);
    std::fputs("                  2 : process both forward and Reverse complement strands (default)\n", e);
    std::fputs("      -o <str> Output file\n", e);
    std::fputs("      -l       mask Lowercase regions (seed algorithm only)\n", e);
    std::fputs("      -s <int> Sort according to\n", e);
    std::fputs("                  0 : alignment scores\n", e);
    std::fputs("                  1 : entropy\n", e);
    std::fputs("                  2 : mutual information (experimental)\n", e);
    std::fputs("                  3 : both entropy and score\n", e);
    std::fputs("                  4 : positions on the 1st file\n", e);
    std::fputs("                  5 : positions on the 2nd file\n", e);
    // A single % is right in the lines written with fputs. Lines that go through fprintf need %%
    // for the same sign, so a line moved from one to the other has to be adapted.
    std::fputs("                  6 : alignment % id\n", e);
    std::fputs("                  7 : 1st file sequence % id\n", e);
    std::fputs("                  8 : 2nd file sequence % id\n", e);
    std::fputs("                  10-18 : (0-8) + sort by \"first fasta-chunk order\"\n", e);
    std::fputs("                  20-28 : (0-8) + sort by \"second fasta-chunk order\"\n", e);
    std::fputs("                  30-38 : (0-8) + sort by \"both first/second chunks order\"\n", e);
    std::fputs("                  40-48 : equivalent to (10-18) where \"best score for fst fasta-chunk\" replaces \"...\"\n", e);
    std::fputs("                  50-58 : equivalent to (20-28) where \"best score for snd fasta-chunk\" replaces \"...\"\n", e);
    std::fputs("                  60-68 : equivalent to (70-78), where \"sort by best score of fst fasta-chunk\" replaces \"...\"\n", e);
    std::fputs("                  70-78 : BLAST-like behavior : \"keep fst fasta-chunk order\", then trigger all hits for all good snd fasta-chunk\n", e);
    std::fputs("                  80-88 : equivalent to (30-38) where \"best score for fst/snd fasta-chunk\"\" replaces \"...\"\n", e);
    std::fputs("      -v       display the current Version\n", e);
    std::fputs("                                                                               \n", e);
    // The %ld here and below is given std::int64_t values, which relies on that type being long,
    // as on 64-bit Linux.
    std::fprintf(e, "      -M <int> select a scoring Matrix (default %ld):\n", p.matrix_preset);
    std::fputs("               [Match,Transversion,Transition],(Gopen,Gext)\n", e);
    print_cost_presets(e);
    std::fputs("      -C <int>[,<int>[,<int>[,<int>]]]\n", e);
    std::fputs("               reset match/mismatch/transistion/other Costs (penalties)\n", e);
    std::fputs("               you can also give the 16 values of matrix (ACGT order)\n", e);
    std::fputs("      -G <int>,<int> reset Gap opening/extension penalties\n", e);
    std::fputs("      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n", e);
    std::fprintf(e, "      -X <int>  Xdrop threshold score (default %ld)\n", p.xdrop);
    std::fprintf(e, "      -E <int>  E-value threshold (default %1.2g)\n", p.expectation);
    std::fputs("      -e <real> low complexity filter :\n", e);
    std::fputs("                minimal allowed Entropy of trinucleotide distribution\n", e);
    // Two decimals are fixed, so 2.8 is shown as 2.80, whereas the %g forms drop trailing zeros
    // and show 16.0 as 16.
    std::fprintf(e, "                ranging between 0 (no filter) and 6 (default %1.2f)\n", p.entropy_min);
    std::fputs("                                                                               \n", e);
    std::fprintf(e, "      -O <int> memory limit of the number of ungapped alignments (default %ld)\n", p.nb_ungapped_max);
    std::fprintf(e, "      -S <int> Select sequence from the first multi-fasta file (default %ld)\n", p.selected_chunk);
    std::fputs("                 * use 0 to select the full first multi-fasta file\n", e);
    std::fputs("      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n", e);
    std::fprintf(e, "               valid for single sequence comparison only (default %ld bp)\n", p.tandem);
    std::fputs("                                                                               \n", e);
    std::fputs("      -p <str> seed Pattern(s)\n", e);
    std::fputs("                 * use '#' for match\n", e);
    std::fputs("                 * use '@' for match or transition\n", e);
    std::fputs("                 * use '-' or '_' for joker\n", e);
    std::fputs("                 * use ',' for seed separator (max: 32 seeds)\n", e);
    std::fputs("                 - example with one seed :\n", e);
    std::fputs("                    zelk file.fas -p  \"#@#--##--#-##@#\"\n", e);
    std::fputs("                 - example with two complementary seeds :\n", e);
    std::fputs("                    zelk file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n", e);
    std::fputs("                 - example with a \"minimally overlapping word\" (for speed only) :\n", e);
    std::fputs("                    zelk file.fas -p \"RYNNNNNnnnNNNN\"\n", e);
    // Shows the seeds installed at this moment, so startup_defaults must have run before the usage
    // text is asked for.
    print_seed_list(e);
    std::fprintf(e, "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %ld)\n", p.hit_criterion);
    std::fputs("                                                                               \n", e);
    std::fputs("      -t <real> Trim out over-represented seeds codes\n", e);
    std::fprintf(e, "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n", p.trim);
    std::fprintf(e, "      -a <int> statistical tolerance Alpha (%%) (default %ld%%)\n", p.alpha_pct);
    std::fprintf(e, "      -i <int> Indel rate (%%)                  (default %ld%%)\n", p.indel_pct);
    std::fprintf(e, "      -m <int> Mutation rate (%%)               (default %ld%%)\n", p.mutation_pct);
    std::fputs("                                                                               \n", e);
    std::fputs("      -W <int>,<int> Window <min,max> range for post-processing and grouping\n", e);
    std::fprintf(e, "                     alignments (default <%ld,%ld>)\n", p.window_min, p.window_max);
    std::fputs("      -w <real> Window size coefficient for post-processing and grouping\n", e);
    std::fprintf(e, "                alignments (default %g)\n", p.window_coef);
    std::fputs("                NOTE : -w 0 disables post-processing\n", e);
}

}  // namespace zelk
