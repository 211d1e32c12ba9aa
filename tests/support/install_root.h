// A temporary install root for runtime tests, filled with files that the
// real make-storage builds from small sources. Header-only: it runs the tool
// named by the test program's MAKE_STORAGE_BIN.
//
//   tavo_test::InstallRoot root;                    // temp dir, made the install root
//   auto rules = tavo_test::build_rules(sources);   // mkbin in a scratch dir
//   root.put(rules, ".rules");                      // copied in, mode 0644
//   root.dump(".rules", ".rulesdump");              // mkdump inside the root
//   ... tavo_make_global_copy(nullptr) ...
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

#include "cli_support.h"
#include "tavo_storage.h"

namespace tavo_test {

// Builds ".rules" from rule sources given as file name -> contents with
// `make-storage mkbin` in a scratch directory and returns its bytes; a gtest
// failure when the tool fails.
inline std::string build_rules(const std::map<std::string, std::string>& sources);

// Runs `make-storage mksbins rules.yaml` on one rules source and returns the
// files it wrote (name -> bytes); a gtest failure when the tool fails.
inline std::map<std::string, std::string> build_script_rules(const std::string& rules_yaml);

// Sets a file's modification time to seconds since the epoch (and ns).
inline void set_mtime(const std::string& path, std::time_t seconds, long nanoseconds = 0);

// Forging a dump: the mapping address a dump file records (0 when it has no
// header), the offset in the file of an address of that mapping, and an
// in-place overwrite that keeps the file's modification time.
inline uint64_t dump_address(const std::string& dump);
inline uint64_t file_offset(const std::string& dump, const void* p);
inline void patch_file(const std::string& path, uint64_t offset, const std::string& bytes);
// The 8 bytes of an address word.
inline std::string ptr_bytes(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// A temporary directory made the process's install root (with its lock
// file); the default root is restored and the directory removed at the end.
class InstallRoot {
public:
    InstallRoot();
    ~InstallRoot();
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;

    // root/relative; the directories on the way are made as needed.
    std::string path(const std::string& relative) const;
    // Writes bytes at root/relative with mode 0644 and returns the path.
    std::string put(const std::string& bytes, const std::string& relative) const;
    // Runs `make-storage mkdump` on root/rules into root/dump (mode 0644) and
    // writes the dump back to disk.
    void dump(const std::string& rules, const std::string& dump) const;

private:
    TempDir dir_;
};

// ---- implementation ----


namespace detail {

inline void make_parents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace detail

inline std::string build_rules(const std::map<std::string, std::string>& sources) {
    TempDir work;
    for (const auto& [name, text] : sources) write_file(work.file(name), text);
    const RunResult r = run_tool(work.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(work.file(".rules"));
}

inline std::map<std::string, std::string> build_script_rules(const std::string& rules_yaml) {
    TempDir work;
    write_file(work.file("rules.yaml"), rules_yaml);
    const RunResult r = run_tool(work.path(), {"mksbins", "rules.yaml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "rules.yaml") files[name] = read_file(entry.path().string());
    }
    return files;
}

inline void set_mtime(const std::string& path, std::time_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << ": " << std::strerror(errno);
}

inline uint64_t dump_address(const std::string& dump) {
    const std::string bytes = read_file(dump);
    uint64_t address = 0;
    if (bytes.size() >= 16) std::memcpy(&address, bytes.data() + 8, sizeof address);
    return address;
}

inline uint64_t file_offset(const std::string& dump, const void* p) {
    return reinterpret_cast<uintptr_t>(p) - dump_address(dump);
}

inline void patch_file(const std::string& path, uint64_t offset, const std::string& bytes) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    set_mtime(path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

inline InstallRoot::InstallRoot() {
    if (dir_.path().empty()) return;
    // Run by another user than root, the files are that user's: named the
    // rules owner, as an operator of such a root would.
    if (geteuid() != 0) tavo_set_rules_owner(std::to_string(geteuid()).c_str());
    EXPECT_EQ(tavo_set_install_root(dir_.path().c_str()), 0);
    put("", ".tavo-lock");
}

inline InstallRoot::~InstallRoot() {
    tavo_free_global_copy();
    tavo_set_install_root(nullptr);
    tavo_set_rules_owner(nullptr);
}

inline std::string InstallRoot::path(const std::string& relative) const { return dir_.path() + "/" + relative; }

inline std::string InstallRoot::put(const std::string& bytes, const std::string& relative) const {
    const std::string p = path(relative);
    detail::make_parents(p);
    write_file(p, bytes);
    EXPECT_EQ(chmod(p.c_str(), 0644), 0) << p;
    return p;
}

inline void InstallRoot::dump(const std::string& rules, const std::string& dump) const {
    detail::make_parents(path(dump));
    const RunResult r = run_tool(dir_.path(), {"mkdump", rules, dump});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    chmod(path(dump).c_str(), 0644);
    // Written back, so that a page of the file counts as dirty in a mapping
    // only when the mapping itself wrote it.
    int fd = open(path(dump).c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace tavo_test
