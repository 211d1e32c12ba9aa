// The installed tree and the three ways a host project uses the library.
// This build is installed once under a scratch DESTDIR; then a C host
// program (tests/fixtures/host-c-project) is built against that tree with
// pkg-config and with find_package, and against this source tree with
// add_subdirectory, and each result is run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::shell_quoted;
using tavo_test::TempDir;

const std::string HOST_PROJECT = std::string(FIXTURES_DIR) + "/host-c-project";

// Runs a shell command line in dir.
RunResult sh(const std::string& dir, const std::string& command) { return tavo_test::run_shell(command, dir); }

std::string cmake_command() { return shell_quoted(TAVO_CMAKE_COMMAND); }

// What the host program prints with a root given, after the version of the
// header it was compiled with and the library's default root.
std::string expected_host_output(const std::string& root) {
    return "header " TAVO_VERSION "\ndefault root /usr/share/tavo-php-opts/\nroot " + root + "/\n";
}

// The build, installed under DESTDIR once for the whole suite.
class InstalledTree : public testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new TempDir;
        install_ = sh(stage_->path(), "DESTDIR=" + shell_quoted(stage_->path()) + " exec " + cmake_command() +
                                          " --install " + shell_quoted(TAVO_BUILD_DIR));
    }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.out << install_.err; }

    // The staged install prefix, and a path below it.
    static std::string prefix() { return stage_->path() + TAVO_INSTALL_PREFIX; }
    static std::string at(const std::string& rel) { return prefix() + "/" + rel; }
    static std::string libdir() { return at(TAVO_INSTALL_LIBDIR); }
    // The runtime's install root: below the prefix, or at its own absolute
    // path, under the stage either way.
    static std::string install_root() {
        const std::string dest = TAVO_ROOT_DESTINATION;
        return dest[0] == '/' ? stage_->path() + dest : at(dest);
    }

    static TempDir* stage_;
    static RunResult install_;
};

TempDir* InstalledTree::stage_ = nullptr;
RunResult InstalledTree::install_;

TEST_F(InstalledTree, HasTheDebianLayout) {
    const std::string so = "libtavo-storage.so", soname = so + "." TAVO_SOVERSION, real = so + "." TAVO_VERSION;
    const std::string lib = TAVO_INSTALL_LIBDIR;
    const std::vector<std::string> files = {
        "bin/make-storage",
        lib + "/" + real,
        lib + "/libtavo-storage.a",
        "include/tavo_storage.h",
        lib + "/pkgconfig/tavo-storage.pc",
        lib + "/cmake/tavo-storage/tavo-storage-config.cmake",
        lib + "/cmake/tavo-storage/tavo-storage-config-version.cmake",
        "share/man/man1/make-storage.1.gz",
        "share/bash-completion/completions/make-storage",
        "share/doc/tavo-php-opts/README.md",
        "share/doc/tavo-php-opts/examples/rules.yaml",
        "share/tavo-php-opts-rules/rules.yaml",
        "share/tavo-php-opts-rules/suspicious_files_list.webshells",
        "share/tavo-php-opts-rules/README.md",
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        struct stat st;
        ASSERT_EQ(lstat(at(f).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    // The library's links: the development name to the SONAME, the SONAME
    // to the real file.
    const struct {
        std::string link, target;
    } links[] = {{so, soname}, {soname, real}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        char buf[256];
        const ssize_t n = readlink((libdir() + "/" + l.link).c_str(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), l.target);
    }
    const RunResult elf = sh(libdir(), "exec readelf -d " + shell_quoted(real));
    ASSERT_EQ(elf.status, 0) << elf.err;
    EXPECT_NE(elf.out.find("Library soname: [" + soname + "]"), std::string::npos) << elf.out;

    // The example sources are the repository's.
    EXPECT_EQ(read_file(at("share/doc/tavo-php-opts/examples/rules.yaml")), read_file(EXAMPLES_DIR "/rules.yaml"));
    // The man page is the one built here, compressed.
    const RunResult man = sh(prefix(), "exec gzip -dc share/man/man1/make-storage.1.gz");
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.out, read_file(TAVO_BUILD_DIR "/make-storage.1"));
}

TEST_F(InstalledTree, CreatesTheRuntimeRootForRootToWriteAndEveryoneToRead) {
    struct stat st;
    ASSERT_EQ(lstat(install_root().c_str(), &st), 0) << install_root();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The lock file a rules file is read under.
    ASSERT_EQ(lstat((install_root() + "/.tavo-lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(InstalledTree, InstalledToolBuildsTheInstalledExamples) {
    TempDir work;
    const RunResult version = tavo_test::run_program(at("bin/make-storage"), {"--version"}, work.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "make-storage " TAVO_VERSION "\n");
    tavo_test::copy_dir_files(at("share/doc/tavo-php-opts/examples"), work.path());
    const RunResult r = tavo_test::run_program(at("bin/make-storage"), {"mkbin"}, work.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(work.file(".rules")));
}

TEST_F(InstalledTree, InstalledToolBuildsTheInstalledDefaultRulesInBothForms) {
    TempDir work;
    tavo_test::copy_dir_files(at("share/tavo-php-opts-rules"), work.path());
    for (const char* command : {"mkbin", "mkpd"}) {
        SCOPED_TRACE(command);
        const RunResult r = tavo_test::run_program(at("bin/make-storage"), {command}, work.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_TRUE(file_exists(work.file(".rules")));
    EXPECT_TRUE(file_exists(work.file(".rules.v2")));
}

TEST_F(InstalledTree, PkgConfigBuildsACHost) {
    TempDir work;
    // The file finds its prefix from where it lies: the staged tree is not
    // where it was configured to go.
    const std::string pkg_config = "PKG_CONFIG_PATH=" + shell_quoted(libdir() + "/pkgconfig") + " pkg-config ";
    const RunResult version = sh(work.path(), pkg_config + "--modversion tavo-storage");
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, TAVO_VERSION "\n");

    const RunResult flags = sh(work.path(), pkg_config + "--cflags --libs tavo-storage");
    ASSERT_EQ(flags.status, 0) << flags.err;
    for (const auto& [variable, dir] : {std::pair<std::string, std::string>{"includedir", at("include")},
                                        {"libdir", libdir()}}) {
        const RunResult found = sh(work.path(), pkg_config + "--variable=" + variable + " tavo-storage | xargs realpath");
        EXPECT_EQ(found.out, sh(work.path(), "realpath " + shell_quoted(dir)).out) << variable;
    }
    const RunResult cc = sh(work.path(), "exec " + shell_quoted(TAVO_HOST_CC) + " " TAVO_HOST_C_FLAGS " -std=c11 " +
                                             shell_quoted(HOST_PROJECT + "/host.c") + " -o host " + flags.out);
    ASSERT_EQ(cc.status, 0) << cc.err;

    const RunResult run = sh(work.path(), "LD_LIBRARY_PATH=" + shell_quoted(libdir()) + " exec ./host /srv/rules");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected_host_output("/srv/rules"));
    // It runs on the installed shared library, not on a copy of its own.
    const RunResult needed = sh(work.path(), "exec readelf -d host");
    EXPECT_NE(needed.out.find("[libtavo-storage.so." TAVO_SOVERSION "]"), std::string::npos) << needed.out;

    // Statically, with every object of the archive: each library the archive
    // needs must be among those pkg-config names.
    const RunResult libs = sh(work.path(), pkg_config + "--static --libs-only-other --libs-only-l tavo-storage");
    ASSERT_EQ(libs.status, 0) << libs.err;
    std::string others;
    std::istringstream words(libs.out);
    for (std::string w; words >> w;)
        if (w != "-ltavo-storage") others += " " + w;
    const RunResult whole = sh(work.path(), "exec " + shell_quoted(TAVO_HOST_CC) + " " TAVO_HOST_C_FLAGS " -std=c11 " +
                                                shell_quoted(HOST_PROJECT + "/host.c") + " -o host-whole-static -I" +
                                                shell_quoted(prefix() + "/include") + " -Wl,--whole-archive " +
                                                shell_quoted(libdir() + "/libtavo-storage.a") +
                                                " -Wl,--no-whole-archive" + others);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const RunResult static_run = sh(work.path(), "exec ./host-whole-static /srv/rules");
    EXPECT_EQ(static_run.status, 0) << static_run.err;
    EXPECT_EQ(static_run.out, expected_host_output("/srv/rules"));
}

// Runs the host project's two programs, built in dir/build, under run_env.
void run_hosts(const std::string& dir, const std::string& run_env) {
    for (const char* host : {"host", "host-static", "host-whole-static"}) {
        SCOPED_TRACE(host);
        const RunResult run = sh(dir, run_env + " exec build/" + std::string(host) + " /srv/rules");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected_host_output("/srv/rules"));
    }
}

// Configures and builds the host project in dir with the given cache
// settings; both executables are then run.
void build_and_run_host(const std::string& dir, const std::string& settings, const std::string& run_env) {
    const RunResult conf = sh(dir, "exec " + cmake_command() + " -S " + shell_quoted(HOST_PROJECT) + " -B build " +
                                       settings + " -DCMAKE_C_FLAGS=" + shell_quoted(TAVO_HOST_C_FLAGS));
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    const RunResult build = sh(dir, "exec " + cmake_command() + " --build build -j4");
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    run_hosts(dir, run_env);
}

TEST_F(InstalledTree, FindPackageBuildsACHost) {
    TempDir work;
    build_and_run_host(work.path(), "-DCMAKE_PREFIX_PATH=" + shell_quoted(prefix()),
                       "LD_LIBRARY_PATH=" + shell_quoted(libdir()));
}

// The library as a subdirectory of a host project: only what the host
// needs is built, and neither the tests nor the benchmarks are configured.
TEST(AddSubdirectory, BuildsACHostFromTheSourceTree) {
    TempDir work;
    // The sanitizer flags are this build's, not the subdirectory's: the host
    // is built plain here.
    const RunResult conf = sh(work.path(), "exec " + cmake_command() + " -S " + shell_quoted(HOST_PROJECT) +
                                               " -B build -DTAVO_SOURCE_DIR=" + shell_quoted(TAVO_SOURCE_DIR));
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    const RunResult targets = sh(work.path(), "exec " + cmake_command() + " --build build --target help");
    EXPECT_EQ(targets.out.find("test_"), std::string::npos) << "tests configured in a subdirectory";
    EXPECT_EQ(targets.out.find("bench_"), std::string::npos) << "benchmarks configured in a subdirectory";
    EXPECT_FALSE(file_exists(work.file("build/CPackConfig.cmake"))) << "the host's packaging is its own";

    const RunResult build = sh(work.path(), "exec " + cmake_command() + " --build build -j4 --target host host-static host-whole-static");
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    run_hosts(work.path(), "");
}

}  // namespace
