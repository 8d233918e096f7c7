// Fuzz target: a whole run (startup_defaults, read_arguments, run_comparison) on two small FASTA
// texts under options drawn within their accepted ranges. The run keeps process-wide tables,
// starts threads and ends errors with _Exit, so every input runs in a forked child, as the
// program would. The parent waits at most 60 s, runs an input that ends well and prints
// anything a second time (the output must be byte-identical), and turns any other end into a
// crash that libFuzzer records. The child's coverage counters come back through shared memory.
//
// Input: the first 64 bytes choose the options (3 bytes of presence bits, then values taken in
// order, the thread count and segment length last); the rest is the first FASTA text, a NUL
// byte, the second one.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/diag.h"
#include "driver/options.h"
#include "driver/run.h"
#include "coverage_region.h"

namespace {

constexpr std::size_t option_bytes = 64;
constexpr int sanitizer_status = 86;
// The sanitizers and the coverage counters make a run 30 to 40 times slower than a Release
// build (rho near its bound: 0.2 s there, 7 s here), so 60 s here stands for about 2 s of the
// program: a run past it is a hang.
constexpr std::int64_t time_limit_ms = 60000;

std::string g_dir;
std::uint8_t* g_shared = nullptr;   // the child's counters, after its run
std::uint8_t* g_counters_at = nullptr;   // this process's counters
std::size_t g_counters = 0;

void hand_back_coverage() {
    if (g_shared != nullptr) std::memcpy(g_shared, g_counters_at, g_counters);
}

void child_end(int) { hand_back_coverage(); }

void child_death() {
    hand_back_coverage();
    _exit(sanitizer_status);
}

struct option_reader {
    const std::uint8_t* bytes;
    std::size_t n, next = 3;
    std::uint8_t take() { return next < n && next < option_bytes ? bytes[next++] : 0; }
    bool has(int bit) const {
        const std::size_t k = static_cast<std::size_t>(bit / 8);
        return k < n && ((bytes[k] >> (bit % 8)) & 1) != 0;
    }
};

std::string seed_text(option_reader& in) {
    static const char symbols[] = "######@@---_NRY";
    static const char rare[] = "1XSWMK";
    std::string text;
    const int seeds = 1 + in.take() % 3;
    for (int s = 0; s < seeds; ++s) {
        if (s > 0) text.push_back(',');
        // At most 11 symbols, so at most 22 bits: a 30-bit seed is accepted but wants key tables
        // of several GiB, more than parallel runs can have.
        const int length = 1 + in.take() % 11;
        for (int k = 0; k < length; ++k) {
            const std::uint8_t v = in.take() % 16;
            text.push_back(v < 15 ? symbols[v] : rare[in.take() % 6]);
        }
    }
    return text;
}

std::vector<std::string> decode_options(option_reader& in, bool& one_file) {
    std::vector<std::string> a{"zelk"};
    const auto add = [&](const char* option, std::string value) {
        a.push_back(option);
        a.push_back(std::move(value));
    };
    const auto num = [](std::int64_t v) { return std::to_string(v); };
    char text[64];
    if (in.has(0)) add("-d", num(in.take() % 6));
    if (in.has(1)) add("-r", num(in.take() % 3));
    if (in.has(2)) a.push_back("-l");
    if (in.has(3)) {
        std::int64_t v = in.take() % 89;
        add("-s", num(v % 10 == 9 ? v - 1 : v));
    }
    if (in.has(4)) add("-T", num(in.take() % 40));
    if (in.has(5)) {
        static const std::int64_t limits[] = {1, 2, 3, 10, 100, 1000000};
        add("-O", num(limits[in.take() % 6]));
    }
    if (in.has(6)) add("-S", num(in.take() % 4));
    if (in.has(7)) add("-X", num(in.take() % 101));
    if (in.has(8)) add("-M", num(in.take() % 5));
    if (in.has(9)) {
        static const int counts[] = {1, 2, 3, 4, 16};
        const int count = counts[in.take() % 5];
        std::string costs;
        for (int k = 0; k < count; ++k) {
            if (k > 0) costs.push_back(',');
            costs += num(static_cast<std::int8_t>(in.take()) % 12);
        }
        add("-C", costs);
    }
    if (in.has(10)) {
        const std::int64_t open = static_cast<std::int8_t>(in.take()) % 30;
        const std::int64_t extend = static_cast<std::int8_t>(in.take()) % 10;
        add("-G", num(open) + "," + num(extend));
    }
    if (in.has(11)) {
        static const char* values[] = {"1e-100", "1e-20", "1e-5", "0.01", "1", "10", "100", "1e5", "1e10"};
        add("-E", values[in.take() % 9]);
    }
    if (in.has(12)) {
        const double l = 0.05 + in.take() / 100.0, k = 0.01 + in.take() / 500.0;
        std::snprintf(text, sizeof text, "%.6g,%.6g", l, k);
        add("-L", text);
    }
    if (in.has(13)) {
        const std::int64_t lo = in.take(), hi = in.take() * 4;
        add("-W", num(lo) + "," + num(hi));
    }
    if (in.has(14)) {
        static const char* values[] = {"0", "0.5", "1", "4", "16", "100", "1e6"};
        add("-w", values[in.take() % 7]);
    }
    if (in.has(15)) add("-p", seed_text(in));
    if (in.has(16)) add("-c", num(1 + in.take() % 2));
    if (in.has(17)) {
        std::snprintf(text, sizeof text, "%.1f", (in.take() % 61) / 10.0);
        add("-e", text);
    }
    if (in.has(18)) {
        static const char* values[] = {"0", "0.0001", "0.001", "0.01", "0.1", "1", "1e100"};
        add("-t", values[in.take() % 7]);
    }
    if (in.has(19)) add("-m", num(in.take() % 100));
    if (in.has(20)) add("-a", num(1 + in.take() % 99));
    if (in.has(21)) add("-i", num(in.take() % 101));
    if (in.has(22)) add("-o", g_dir + "/out.txt");
    one_file = in.has(23);
    // Several threads and, now and then, segments short enough to cut these small texts into
    // scan pieces.
    const std::uint8_t t = in.take();
    add("--threads", num(1 + t % 4));
    if ((t & 0x10) != 0) add("--segment-length", num(std::int64_t{16} << (t >> 5)));
    return a;
}

void write_file(const std::string& path, const std::uint8_t* bytes, std::size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (n > 0 && std::fwrite(bytes, 1, n, f) != n) std::abort();
    std::fclose(f);
}

std::string read_file(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// libFuzzer's comparison hooks write tables that every thread shares: threads on several cores
// fight over those cache lines, and a run on two threads took ten times as long as on one. On a
// single core the threads still interleave and take every path of the pool.
void stay_on_one_core() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

[[noreturn]] void child_run(std::vector<std::string> words) {
    const std::string out = g_dir + "/stdout.txt", err = g_dir + "/stderr.txt";
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(99);
    // libFuzzer's own handlers would report from the child; a child signal is the parent's to see.
    for (int s : {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
        signal(s, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    __sanitizer_set_death_callback(child_death);
    zelk::gp_end_hook = child_end;
    stay_on_one_core();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    zelk::startup_defaults();
    zelk::read_arguments(static_cast<int>(words.size()), argv.data());
    const int status = zelk::run_comparison();
    std::fflush(nullptr);
    hand_back_coverage();
    _exit(status);
}

[[noreturn]] void finding(const std::vector<std::string>& words, const char* what) {
    std::fprintf(stderr, "comparison: %s\n  arguments:", what);
    for (const std::string& w : words) std::fprintf(stderr, " '%s'", w.c_str());
    std::fprintf(stderr, "\n  standard error of the run:\n%s\n", read_file(g_dir + "/stderr.txt").c_str());
    std::abort();
}

struct run_result {
    int status;
    std::string out, file;
};

run_result run_once(const std::vector<std::string>& words) {
    if (g_shared != nullptr) std::memset(g_shared, 0, g_counters);
    std::remove((g_dir + "/out.txt").c_str());
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) child_run(words);
    int status = 0;
    std::int64_t waited_us = 0, step_us = 20;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (waited_us > time_limit_ms * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            finding(words, "no end within 60 s");
        }
        const timespec pause{0, step_us * 1000};
        nanosleep(&pause, nullptr);
        waited_us += step_us;
        if (step_us < 5000) step_us *= 2;
    }
    // The child's counts join this input's coverage.
    for (std::size_t k = 0; g_shared != nullptr && k < g_counters; ++k) {
        const unsigned sum = g_counters_at[k] + g_shared[k];
        g_counters_at[k] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
    }
    if (WIFSIGNALED(status)) finding(words, "the run died of a signal");
    if (!WIFEXITED(status)) finding(words, "the run ended in an unknown way");
    const int code = WEXITSTATUS(status);
    if (code == sanitizer_status) finding(words, "sanitizer report");
    if (code != 0 && code != 1) finding(words, "an exit status other than 0 or 1");
    return {code, read_file(g_dir + "/stdout.txt"), read_file(g_dir + "/out.txt")};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A fork copies only the forking thread: had libFuzzer's RSS thread held the allocator's lock
    // at that moment, the child would wait on it for ever (seen). Without an RSS limit there is
    // no such thread; libFuzzer reads its flags after this call, and the last one counts.
    static std::vector<char*> args;
    static char no_rss_thread[] = "-rss_limit_mb=0";
    args.assign(*argv, *argv + *argc);
    args.push_back(no_rss_thread);
    args.push_back(nullptr);
    *argv = args.data();
    ++*argc;

    char dir[] = "/tmp/zelk_fuzz_comparison_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    g_dir = dir;
    g_counters_at = coverage_counters_begin();
    g_counters = static_cast<std::size_t>(coverage_counters_end() - g_counters_at);
    if (g_counters_at != nullptr && g_counters > 0) {
        void* m = mmap(nullptr, g_counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        g_shared = static_cast<std::uint8_t*>(m);
    } else {
        g_counters = 0;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t n) {
    option_reader in{bytes, n};
    bool one_file = false;
    std::vector<std::string> words = decode_options(in, one_file);
    const std::uint8_t* text = bytes + (n < option_bytes ? n : option_bytes);
    const std::size_t text_n = n < option_bytes ? 0 : n - option_bytes;
    const void* nul = std::memchr(text, 0, text_n);
    const std::size_t first_n = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - text : text_n;
    write_file(g_dir + "/a.fa", text, first_n);
    words.push_back(g_dir + "/a.fa");
    if (!one_file) {
        const std::size_t rest = first_n < text_n ? first_n + 1 : text_n;
        write_file(g_dir + "/b.fa", text + rest, text_n - rest);
        words.push_back(g_dir + "/b.fa");
    }
    const run_result first = run_once(words);
    // A run costs about 0.1 s under the sanitizers; the second run is spent where there is
    // output to compare.
    if (first.status != 0 || (first.out.empty() && first.file.empty())) return 0;
    const run_result second = run_once(words);
    if (second.status != first.status || second.out != first.out || second.file != first.file)
        finding(words, "a second run of the same input gave other output");
    return 0;
}
