// The Debian packages: this source tree configured for /usr in a scratch
// folder, built, and packaged with `cpack -G DEB`; then each package's
// control fields and contents (paths, modes, owners) are read back with
// dpkg-deb.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using tavo_test::RunResult;
using tavo_test::shell_quoted;
using tavo_test::TempDir;

const std::string VERSION = TAVO_VERSION "-1";
const std::string LIB_PACKAGE = "libtavo-storage" TAVO_SOVERSION;

// Runs a shell command line in dir.
RunResult sh(const std::string& dir, const std::string& command) { return tavo_test::run_shell(command, dir); }

// One entry of a package's file list: "drwxr-xr-x root/root ... ./usr/".
struct entry {
    std::string mode, owner;
};

class DebianPackages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TempDir;
        if (TAVO_SANITIZED) return;  // every test skips
        const std::string cmake = shell_quoted(TAVO_CMAKE_COMMAND);
        made_ = sh(work_->path(), cmake + " -S " + shell_quoted(TAVO_SOURCE_DIR) +
                                      " -B build -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release"
                                      " -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF"
                                      " -DTAVO_BUILD_PHP_EXTENSION=ON >/dev/null && " +
                                      cmake + " --build build -j4 >/dev/null && cd build && exec " +
                                      shell_quoted(TAVO_CPACK_COMMAND) + " -G DEB");
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
#if TAVO_SANITIZED
        GTEST_SKIP() << "packaged from a plain build: the normal suite covers it";
#endif
        ASSERT_EQ(made_.status, 0) << made_.out << made_.err;
    }

    static std::string deb(const std::string& package) {
        return work_->file("build/" + package + "_" + VERSION + "_amd64.deb");
    }
    static std::string field(const std::string& package, const std::string& name) {
        const RunResult r = sh(work_->path(), "exec dpkg-deb --field " + shell_quoted(deb(package)) + " " + name);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The package's files by path (without the leading ".").
    static std::map<std::string, entry> contents(const std::string& package) {
        const RunResult r = sh(work_->path(), "exec dpkg-deb --contents " + shell_quoted(deb(package)));
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, entry> files;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string mode, owner, size, date, time, path;
            words >> mode >> owner >> size >> date >> time >> path;
            files[path.substr(1)] = {mode, owner};
        }
        return files;
    }

    static TempDir* work_;
    static RunResult made_;
};

TempDir* DebianPackages::work_ = nullptr;
RunResult DebianPackages::made_;

TEST_F(DebianPackages, ControlFields) {
    struct expected {
        std::string package, section;
        std::vector<std::string> depends;  // each must be named in Depends
    };
    const expected packages[] = {
        {LIB_PACKAGE, "libs", {"libc6 (", "libstdc++6 (", "libpcre3"}},
        {"libtavo-storage-dev", "libdevel",
         {LIB_PACKAGE + " (= " + VERSION + ")", "libpcre3-dev", "libhyperscan-dev", "libssl-dev"}},
        {"tavo-php-opts", "utils", {"libc6 (", "libyaml-0-2", "libpcre3", "libssl3"}},
        {"php8.2-tavo", "php", {"libc6 (", LIB_PACKAGE + " (= " + VERSION + ")", "phpapi-", "php-common"}},
    };
    for (const auto& p : packages) {
        SCOPED_TRACE(p.package);
        EXPECT_EQ(field(p.package, "Package"), p.package + "\n");
        EXPECT_EQ(field(p.package, "Version"), VERSION + "\n");
        EXPECT_EQ(field(p.package, "Architecture"), "amd64\n");
        EXPECT_EQ(field(p.package, "Section"), p.section + "\n");
        const std::string depends = field(p.package, "Depends");
        for (const auto& d : p.depends) EXPECT_NE(depends.find(d), std::string::npos) << depends;
        // A summary line of its own and a longer description.
        const std::string description = field(p.package, "Description");
        EXPECT_NE(description.find("\n "), std::string::npos) << description;
    }
    // The library package tells dpkg-shlibdeps which package provides its
    // SONAME, and refreshes the linker cache through dpkg's trigger.
    TempDir control;
    const RunResult r = sh(control.path(), "exec dpkg-deb --control " + shell_quoted(deb(LIB_PACKAGE)) + " .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavo_test::read_file(control.file("shlibs")),
              "libtavo-storage " TAVO_SOVERSION " " + LIB_PACKAGE + " (>= " + VERSION + ")\n");
    EXPECT_EQ(tavo_test::read_file(control.file("triggers")), "activate-noawait ldconfig\n");

    // The extension's package: its settings are a conffile, and the
    // extension is enabled when the package is configured and disabled
    // when it is removed.
    TempDir php;
    const RunResult p = sh(php.path(), "exec dpkg-deb --control " + shell_quoted(deb("php8.2-tavo")) + " .");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(tavo_test::read_file(php.file("conffiles")), "/etc/php/8.2/mods-available/tavo.ini\n");
    EXPECT_NE(tavo_test::read_file(php.file("postinst")).find("phpenmod -v 8.2 tavo"), std::string::npos);
    EXPECT_NE(tavo_test::read_file(php.file("prerm")).find("phpdismod -v 8.2 tavo"), std::string::npos);

    // The tool's package makes the folder of written-code marks, which no
    // package may carry (every user writes it).
    TempDir tool;
    const RunResult t = sh(tool.path(), "exec dpkg-deb --control " + shell_quoted(deb("tavo-php-opts")) + " .");
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string postinst = tavo_test::read_file(tool.file("postinst"));
    EXPECT_NE(postinst.find("dir=\"/usr/share/tavo-php-opts/written-code\""), std::string::npos) << postinst;
    EXPECT_NE(postinst.find("chmod 1733 \"$dir\""), std::string::npos) << postinst;
}

TEST_F(DebianPackages, ContentsWithOwnersAndModes) {
    const std::string lib = "/usr/lib/x86_64-linux-gnu/";
    const std::string so = lib + "libtavo-storage.so";
    struct expected {
        std::string package;
        std::vector<std::pair<std::string, std::string>> files;  // path, mode
    };
    const expected packages[] = {
        {LIB_PACKAGE,
         {{so + "." TAVO_VERSION, "-rw-r--r--"},
          {so + "." TAVO_SOVERSION, "lrwxrwxrwx"},
          {"/usr/share/doc/" + LIB_PACKAGE + "/copyright", "-rw-r--r--"},
          {"/usr/share/doc/" + LIB_PACKAGE + "/changelog.Debian.gz", "-rw-r--r--"}}},
        {"libtavo-storage-dev",
         {{"/usr/include/tavo_storage.h", "-rw-r--r--"},
          {so, "lrwxrwxrwx"},
          {lib + "libtavo-storage.a", "-rw-r--r--"},
          {lib + "pkgconfig/tavo-storage.pc", "-rw-r--r--"},
          {lib + "cmake/tavo-storage/tavo-storage-config.cmake", "-rw-r--r--"},
          {"/usr/share/doc/libtavo-storage-dev/copyright", "-rw-r--r--"}}},
        {"tavo-php-opts",
         {{"/usr/bin/make-storage", "-rwxr-xr-x"},
          {"/usr/share/man/man1/make-storage.1.gz", "-rw-r--r--"},
          {"/usr/share/bash-completion/completions/make-storage", "-rw-r--r--"},
          {"/usr/share/doc/tavo-php-opts/examples/rules.yaml", "-rw-r--r--"},
          {"/usr/share/doc/tavo-php-opts/copyright", "-rw-r--r--"},
          {"/usr/share/tavo-php-opts-rules/rules.yaml", "-rw-r--r--"},
          // Where the PHP workers read the rules: root's to write.
          {"/usr/share/tavo-php-opts/", "drwxr-xr-x"},
          {"/usr/share/tavo-php-opts/.tavo-lock", "-rw-r--r--"}}},
        {"php8.2-tavo",
         {{"/etc/php/8.2/mods-available/tavo.ini", "-rw-r--r--"},
          {"/usr/share/doc/php8.2-tavo/copyright", "-rw-r--r--"}}},
    };
    for (const auto& p : packages) {
        SCOPED_TRACE(p.package);
        const auto files = contents(p.package);
        for (const auto& [path, mode] : p.files) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.count(path));
            EXPECT_EQ(files.at(path).mode, mode);
        }
        for (const auto& [path, e] : files) {
            SCOPED_TRACE(path);
            EXPECT_EQ(e.owner, "root/root");
            // PHP reads its extensions' settings from /etc/php.
            if (path != "/" && path.rfind("/etc/", 0) != 0) {
                EXPECT_EQ(path.rfind("/usr/", 0), 0u) << "outside /usr";
            } else if (path != "/") {
                EXPECT_EQ(p.package, "php8.2-tavo");
                EXPECT_TRUE(path == "/etc/" || path == "/etc/php/" || path.rfind("/etc/php/8.2/", 0) == 0);
            }
            if (e.mode[0] != 'l') {
                EXPECT_EQ(e.mode.find('w', 3), std::string::npos) << "writable by others than root";
            }
        }
        // The extension goes to PHP's extension folder, /usr/lib/php/<API>/.
        if (p.package == "php8.2-tavo") {
            bool module = false;
            for (const auto& [path, e] : files)
                module = module || (path.rfind("/usr/lib/php/", 0) == 0 && path.size() > 8 &&
                                    path.compare(path.size() - 8, 8, "/tavo.so") == 0 && e.mode == "-rw-r--r--");
            EXPECT_TRUE(module);
        }
        // The shared library's files belong to the library package alone.
        if (p.package != LIB_PACKAGE) {
            for (const auto& [path, e] : files) EXPECT_EQ(path.find(so + "."), std::string::npos) << path;
        }
    }
}

}  // namespace

namespace {

// The packages an operator installs on a web server (the library, the tool
// and the extension) need nothing to build software: no -dev package and no
// compiler, among what they depend on or recommend.
TEST_F(DebianPackages, TheOperatorsPackagesPullNoBuildTools) {
    static const std::regex build_tool(R"((^|[ ,|])([a-z0-9.+-]+-dev|gcc(-[0-9]+)?|g\+\+(-[0-9]+)?|cpp|clang[a-z0-9.-]*|build-essential|make|libtool)([ (,|]|$))");
    for (const std::string& package : {LIB_PACKAGE, std::string("tavo-php-opts"), std::string("php8.2-tavo")}) {
        SCOPED_TRACE(package);
        for (const char* name : {"Depends", "Pre-Depends", "Recommends"}) {
            std::string value = field(package, name);
            if (!value.empty() && value.back() == '\n') value.pop_back();
            EXPECT_FALSE(std::regex_search(value, build_tool)) << name << ": " << value;
        }
    }
}

}  // namespace
