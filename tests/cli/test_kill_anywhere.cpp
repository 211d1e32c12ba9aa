// The commands that write files, killed with signal 9 at random moments (the
// tool and its build child together), and run on a full disk: the files
// under their final names are always the old complete file or the new
// complete one, and a following run succeeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "rules_file_decode.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

using file_set = std::map<std::string, std::string>;  // final name -> bytes

// The files a command leaves under final names: every regular file of dir
// whose name ends in one of the suffixes.
file_set outputs(const std::string& dir, const std::vector<std::string>& suffixes) {
    file_set files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        for (const std::string& s : suffixes)
            if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
                files[name] = read_file(e.path().string());
    }
    return files;
}

// A dump is complete when it is as long as its header says and its recorded
// checksum matches its area (its bytes depend on where it was mapped, so no
// run reproduces another's).
bool complete_dump(const std::string& b) {
    if (b.size() < 32 || tavo::load<uint64_t>(b.data() + 24) + 32 != b.size()) return false;
    const uint32_t crc = tavo_test::crc32_bitwise(reinterpret_cast<const unsigned char*>(b.data()) + 32, b.size() - 32);
    return crc == tavo::load<uint32_t>(b.data() + 4);
}

// Starts the tool in dir in a process group of its own, kills the group
// with signal 9 after delay, and reaps it.
void run_and_kill(const std::string& dir, const std::vector<std::string>& args, std::chrono::microseconds delay) {
    std::vector<std::string> argv_s{MAKE_STORAGE_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so the group exists before the kill
    const timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The build child, if any, is in the same group: wait until it is gone.
    while (kill(-pid, 0) == 0) usleep(1000);
}

struct command_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> finals;  // suffixes of its final names
    bool dump;                        // outputs are dumps (checked for completeness)
};

// Sources whose build changes between the old and the new files.
void write_sources(const std::string& dir, bool new_version) {
    tavo_test::copy_dir_files(FIXTURES_DIR "/verify-good-sources", dir);
    write_file(dir + "/scripts.yaml", read_file(FIXTURES_DIR "/mksbins-one-script-three-rules/rules.yaml"));
    if (new_version) {
        write_file(dir + "/black_urls_list", read_file(dir + "/black_urls_list") + "\nnew.example.org\n");
        std::string scripts = read_file(dir + "/scripts.yaml");
        scripts.replace(scripts.find("first of the script"), 5, "1st  ");
        write_file(dir + "/scripts.yaml", scripts);
    }
}

constexpr int ROUNDS = 20;

TEST(KillAnywhere, FinalNamesHoldTheOldOrTheNewCompleteFile) {
    const command_case commands[] = {
        {"mkbin", {"mkbin"}, {".rules"}, false},
        {"mkdump", {"mkdump", ".rules", ".rulesdump"}, {".rulesdump"}, true},
        {"mksbins", {"mksbins", "scripts.yaml"}, {".slist", ".srule"}, false},
    };
    std::mt19937 random(12345);
    for (const command_case& c : commands) {
        SCOPED_TRACE(c.name);
        // The old files, and the new files one clean run makes.
        TempDir old_dir, new_dir;
        write_sources(old_dir.path(), false);
        ASSERT_EQ(run_tool(old_dir.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(old_dir.path(), c.args).status, 0);
        const file_set old_files = outputs(old_dir.path(), c.finals);
        write_sources(new_dir.path(), true);
        ASSERT_EQ(run_tool(new_dir.path(), {"mkbin"}).status, 0);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run_tool(new_dir.path(), c.args).status, 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        const file_set new_files = outputs(new_dir.path(), c.finals);
        ASSERT_FALSE(old_files.empty());

        std::uniform_int_distribution<long> moment(0, took.count() * 5 / 4 + 1);
        int old_seen = 0, new_seen = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(round);
            TempDir dir;
            write_sources(dir.path(), true);
            // The inputs of mkdump are the new rules file; the outputs start old.
            if (c.dump) write_file(dir.file(".rules"), read_file(new_dir.file(".rules")));
            for (const auto& [name, bytes] : old_files) write_file(dir.file(name), bytes);

            run_and_kill(dir.path(), c.args, std::chrono::microseconds(moment(random)));
            for (const auto& [name, bytes] : outputs(dir.path(), c.finals)) {
                SCOPED_TRACE(name);
                const bool is_old = old_files.count(name) && old_files.at(name) == bytes;
                const bool is_new = c.dump ? complete_dump(bytes) : new_files.count(name) && new_files.at(name) == bytes;
                EXPECT_TRUE(is_old || is_new) << "a partial file under a final name";
                old_seen += is_old;
                new_seen += is_new && !is_old;
            }
            RunResult again = run_tool(dir.path(), c.args);
            EXPECT_EQ(again.status, 0) << again.out << again.err;
            for (const auto& [name, bytes] : outputs(dir.path(), c.finals)) {
                if (c.dump) {
                    EXPECT_TRUE(complete_dump(bytes)) << name;
                } else {
                    EXPECT_EQ(bytes, new_files.count(name) ? new_files.at(name) : "") << name;
                }
            }
        }
        std::printf("[ killed   ] %s: %d runs killed; final files seen old %d times, new %d times\n", c.name, ROUNDS, old_seen,
                    new_seen);
    }
}

// A small tmpfs as the working directory, filled up before the command
// runs: the command fails, the old files stay whole, and no partial file
// takes a final name. Skipped where no tmpfs can be mounted.
TEST(KillAnywhere, FullDiskLeavesTheOldFiles) {
    TempDir top;
    const std::string dir = top.file("small");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (mount("tavo-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct unmount_at_end {
        std::string dir;
        ~unmount_at_end() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};

    const command_case commands[] = {
        {"mkbin", {"mkbin"}, {".rules"}, false},
        {"mkdump", {"mkdump", ".rules", ".rulesdump"}, {".rulesdump"}, true},
        {"mksbins", {"mksbins", "scripts.yaml"}, {".slist", ".srule"}, false},
    };
    write_sources(dir, false);
    ASSERT_EQ(run_tool(dir, {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(dir, {"mkdump", ".rules", ".rulesdump"}).status, 0);
    ASSERT_EQ(run_tool(dir, {"mksbins", "scripts.yaml"}).status, 0);
    write_sources(dir, true);
    const file_set before = outputs(dir, {".rules", ".rulesdump", ".slist", ".srule"});

    // Fill the rest of the disk.
    {
        const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    for (const command_case& c : commands) {
        SCOPED_TRACE(c.name);
        RunResult r = run_tool(dir, c.args);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(outputs(dir, {".rules", ".rulesdump", ".slist", ".srule"}), before);
    }
}

}  // namespace
