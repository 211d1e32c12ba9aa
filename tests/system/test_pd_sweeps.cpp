// Byte sweeps of real pattern databases, built by mkpd from the example
// rules and from the default rules: one byte changed at a time, then the
// file attached and judged the way a PHP worker does, through replay over
// the example traces. Every byte of the confirmation region (the
// confirmation records with their compiled patterns, the extra block, the
// confirmation table) is changed; the rest of the file at a stride.
//
// Each change is tried twice:
//   damaged  the byte changed, the check trailer as it was: always refused;
//   forged   the byte changed and the trailer made valid again: refused or
//            judged (a verdict may change, since a record's own bytes are
//            the forger's), never a signal or a hang. Forged compiled code
//            (Hyperscan's bytecode past its header, PCRE's code past its
//            header) is not tried: it runs as it stands, and keeping forgers
//            out of the installation is the trust rule's part.
//
// The cases run in batches in forked workers; a case that ends its worker
// with a signal, or runs past its time, is counted and the next worker goes
// on after it. The counts are printed. TAVO_SWEEP_EVERY_BYTE=1 changes
// every byte of the rest too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pcre.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "pattern_db_format.h"
#include "pd_files.h"
#include "command_line.h"
#include "replay.h"
#include "tavo_storage.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

#if defined(__SANITIZE_ADDRESS__)
constexpr int CASE_SECONDS = 60;
constexpr std::size_t STRIDE_CASES = 300;  // cases over the rest of the file
constexpr std::size_t FORGED_STRIDE = 1;   // of the confirmation region's forged cases
#else
constexpr int CASE_SECONDS = 20;
constexpr std::size_t STRIDE_CASES = 1000;
constexpr std::size_t FORGED_STRIDE = 1;
#endif

bool every_byte() {
    const char* v = std::getenv("TAVO_SWEEP_EVERY_BYTE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

using tavo_test::inside;
using tavo_test::pd_layout;

struct sweep_case {
    uint64_t offset;
    bool forged;
};

struct counts {
    std::size_t cases = 0, refused = 0, same = 0, differed = 0, signals = 0, hangs = 0, exits = 0;
};

constexpr unsigned char REFUSED = 0, SAME = 1, DIFFERED = 2;

// A database, its sources' traces, and what the undamaged file judges.
class PdSweeps : public ::testing::Test {
protected:
    static TempDir* dir;

    static std::string root() { return dir->file("root") + "/"; }

    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_EQ(mkdir(dir->file("root").c_str(), 0755), 0);
        write_file(root() + ".tavo-lock", "");
        for (const char* trace : {"attacks.trace.yaml", "benign.trace.yaml"})
            write_file(dir->file(trace), read_file(std::string(EXAMPLES_DIR) + "/" + trace));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // The database mkpd builds from the sources in from.
    static std::string build(const std::string& from, const std::string& name, bool partial) {
        const std::string src = dir->file(name);
        EXPECT_EQ(mkdir(src.c_str(), 0700), 0);
        tavo_test::copy_dir_files(from, src);
        std::vector<std::string> args = {"mkpd"};
        if (partial) args.push_back("--partial");
        const RunResult r = run_tool(src, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return read_file(src + "/.rules.v2");
    }

    // Puts bytes in place as the installed database (a new file, renamed).
    static void install(const std::string& bytes) {
        write_file(root() + ".rules.v2.new", bytes);
        std::rename((root() + ".rules.v2.new").c_str(), (root() + ".rules.v2").c_str());
    }

    // In a worker: the replay of both traces over the installed database,
    // standard output and statuses as one text; "" when the database is
    // refused (nothing else is installed, so replay would find no rules).
    static std::string judged() {
        if (tavo_make_global_copy(nullptr) != 0 || tavo_get_database_version() != 1) {
            tavo_free_global_copy();
            return "";
        }
        tavo_free_global_copy();
        const std::string out_path = dir->file("replay.out." + std::to_string(getpid()));
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        close(out);
        std::string statuses;
        const std::string r = root();
        for (const char* trace : {"attacks.trace.yaml", "benign.trace.yaml"}) {
            const std::string t = dir->file(trace);
            const command_line line{0, nullptr, {t.c_str()}, {{"--root", r.c_str()}}};
            statuses += std::to_string(replay_trace_file(line)) + "\n";
            tavo_free_global_copy();
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        return read_file(out_path) + statuses;
    }

    static std::string changed(const std::string& good, const sweep_case& c) {
        std::string b = good;
        b[c.offset] = static_cast<char>(b[c.offset] ^ (1 << (c.offset % 8)));
        return c.forged ? tavo_test::resealed(b) : b;
    }

    // Runs the cases in forked workers and counts how each ended.
    static counts run(const std::string& good, const std::string& baseline, const std::vector<sweep_case>& cases) {
        counts c;
        std::size_t next = 0;
        while (next < cases.size()) {
            int fds[2];
            if (pipe(fds) != 0) {
                ADD_FAILURE() << "no pipe";
                return c;
            }
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                const int null_fd = open("/dev/null", O_WRONLY);
                dup2(null_fd, STDERR_FILENO);
#if !defined(__SANITIZE_ADDRESS__)
                // A worker that tries to take the machine's memory fails
                // instead.
                const rlimit as{std::size_t{2} << 30, std::size_t{2} << 30};
                setrlimit(RLIMIT_AS, &as);
#endif
                tavo_set_install_root(root().c_str());
                for (std::size_t i = next; i < cases.size(); ++i) {
                    install(changed(good, cases[i]));
                    const std::string verdicts = judged();
                    const unsigned char result = verdicts.empty() ? REFUSED : verdicts == baseline ? SAME : DIFFERED;
                    if (write(fds[1], &result, 1) != 1) _exit(3);
                }
                _exit(0);
            }
            close(fds[1]);
            std::size_t at = next;
            bool hung = false;
            for (;;) {
                pollfd p{fds[0], POLLIN, 0};
                const int ready = poll(&p, 1, CASE_SECONDS * 1000);
                if (ready == 0) {
                    hung = true;
                    kill(pid, SIGKILL);
                    break;
                }
                unsigned char result = 0;
                const ssize_t n = read(fds[0], &result, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 1) break;
                const sweep_case& sc = cases[at];
                ++c.cases;
                if (result == REFUSED) ++c.refused;
                else if (result == SAME) ++c.same;
                else ++c.differed;
                if (!sc.forged && result != REFUSED)
                    ADD_FAILURE() << "a damaged file was not refused: offset " << sc.offset;
                ++at;
            }
            close(fds[0]);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (at == cases.size()) break;
            // The case in progress ended its worker.
            ++c.cases;
            if (hung) {
                ++c.hangs;
                ADD_FAILURE() << "no end within " << CASE_SECONDS << " s: offset " << cases[at].offset
                              << (cases[at].forged ? " (forged)" : "");
            } else if (WIFSIGNALED(status)) {
                ++c.signals;
                ADD_FAILURE() << "signal " << WTERMSIG(status) << ": offset " << cases[at].offset
                              << (cases[at].forged ? " (forged)" : "");
            } else {
                ++c.exits;
                ADD_FAILURE() << "the worker exited with status " << WEXITSTATUS(status) << ": offset "
                              << cases[at].offset << (cases[at].forged ? " (forged)" : "");
            }
            next = at + 1;
        }
        return c;
    }

    // Sweeps a database: the undamaged file's verdicts first, then every
    // case, with the counts printed.
    static void sweep(const char* name, const std::string& good) {
        ASSERT_GT(good.size(), PD_HEADER_SIZE + PD_TRAILER_SIZE);
        const pd_layout l = tavo_test::pd_layout_of(good);
        ASSERT_GT(l.confirmations, 0u) << name << ": no confirmation to sweep";
        install(good);
        const RunResult base = tavo_test::run_in_child(
            [] {
                tavo_set_install_root(root().c_str());
                const std::string v = judged();
                std::fwrite(v.data(), 1, v.size(), stdout);
            },
            dir->path());
        ASSERT_EQ(base.term_signal, 0);
        const std::string baseline = base.out;
        ASSERT_NE(baseline.find("(pattern database)"), std::string::npos) << baseline << base.err;

        std::vector<sweep_case> cases;
        std::size_t region = 0, forged_in_region = 0;
        for (uint64_t at = 0; at < good.size(); ++at) {
            if (!inside(l.confirmation_region, at)) continue;
            ++region;
            cases.push_back({at, false});
            if (!inside(l.code, at) && forged_in_region++ % FORGED_STRIDE == 0) cases.push_back({at, true});
        }
        const std::size_t stride = every_byte() ? 1 : std::max<std::size_t>(1, good.size() / STRIDE_CASES);
        for (uint64_t at = 0; at < good.size(); at += stride) {
            if (inside(l.confirmation_region, at)) continue;
            cases.push_back({at, false});
            if (!inside(l.code, at) && at < good.size() - PD_TRAILER_SIZE) cases.push_back({at, true});
        }
        const counts c = run(good, baseline, cases);
        std::printf("[ sweep    ] %s (%zu bytes, %zu confirmations, a %zu-byte confirmation region at every byte, "
                    "the rest every %zu): %zu cases: %zu refused, %zu judged as the undamaged file, %zu judged "
                    "otherwise (forged), %zu signals, %zu hangs, %zu other exits\n",
                    name, good.size(), l.confirmations, region, stride, c.cases, c.refused, c.same, c.differed,
                    c.signals, c.hangs, c.exits);
        EXPECT_EQ(c.cases, cases.size());
        EXPECT_GT(c.same, 0u) << "no forged case attached: the sweep proves nothing";
    }
};

TempDir* PdSweeps::dir = nullptr;

TEST_F(PdSweeps, ExampleRulesDatabase) {
    sweep("examples .rules.v2", build(EXAMPLES_DIR, "examples", true));
}

TEST_F(PdSweeps, DefaultRulesDatabase) {
    sweep("default rules .rules.v2", build(std::string(EXAMPLES_DIR) + "/../rules", "default-rules", false));
}

}  // namespace
