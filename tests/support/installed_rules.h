// An install root in a temporary directory, holding what the real tool
// builds from a rule-source folder: the rules file (its path is handed to
// the attach), and, from a second rules source, the script list and the
// per-script rule files in "phptavorin.compiled.rules/". Files marked as
// danger and an exclude pattern can be added; attached_rules attaches the
// storage through the host header for the life of a scope.
//
//   tavo_test::installed_rules rules(FIXTURES_DIR "/some-sources", "script_rules.yaml");
//   ASSERT_TRUE(rules.ok());
//   rules.mark_as_danger("/srv/app/shell.php");
//   tavo_test::attached_rules attached(rules);
//   ASSERT_TRUE(attached.ok());
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "rule_compile.h"
#include "tavo_storage.h"

namespace tavo_test {

class installed_rules {
public:
    // Builds the storage of sources_dir with mkbin, and with mksbins from
    // script_rules (a file of that folder) when given.
    explicit installed_rules(const std::string& sources_dir, const char* script_rules = nullptr) {
        const std::string src = dir_.file("src");
        if (dir_.path().empty() || mkdir(src.c_str(), 0700) != 0 || mkdir(malware_dir().c_str(), 0700) != 0)
            return;
        write_file(dir_.file(".tavo-lock"), "");  // a rules file is read under its lock
        copy_dir_files(sources_dir, src);
        const RunResult built = run_tool(src, {"mkbin"});
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        if (built.status != 0) return;
        if (script_rules != nullptr) {
            const RunResult scripts = run_tool(src, {"mksbins", script_rules});
            EXPECT_EQ(scripts.status, 0) << scripts.out << scripts.err;
            if (scripts.status != 0) return;
            const std::string to = dir_.file("phptavorin.compiled.rules");
            if (mkdir(to.c_str(), 0700) != 0) return;
            copy_dir_files(src, to);
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    // The install root, ending with '/'.
    std::string root() const { return dir_.path() + "/"; }
    std::string rules_file() const { return dir_.file("src/.rules"); }
    std::string path(const std::string& relative) const { return dir_.file(relative); }
    // The malware directory, in which an entry named by the SHA-256 of a
    // path marks that file as danger.
    std::string malware_dir() const { return dir_.file("malware"); }

    void write(const std::string& relative, const std::string& contents) const {
        write_file(dir_.file(relative), contents);
    }
    void mark_as_danger(const std::string& file) const { write("malware/" + sha256_hex(file), ""); }
    // Installs text, compiled, as the exclude pattern "pd-combined-compiled".
    void install_exclude_pattern(const char* text) const {
        compiled_expr expr{};
        ASSERT_EQ(compile_pcre(text, &expr), 1) << text;
        write("pd-combined-compiled", std::string(reinterpret_cast<const char*>(expr.compiled), expr.compiled_size));
        free_compiled_expr(&expr);
    }

    // The entry name that marks file: the hex SHA-256 of its path.
    static std::string sha256_hex(const std::string& file) {
        char hex[65];
        tavo_get_sha256(file.c_str(), hex);
        return hex;
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

// The rules of an install root attached as a host attaches them: the root
// set, the storage attached with its whitelist, the malware directory
// configured and the exclude pattern loaded. Everything is released, and the
// root reset, on destruction.
class attached_rules {
public:
    explicit attached_rules(const installed_rules& rules) : malware_(rules.malware_dir()) {
        if (tavo_set_install_root(rules.root().c_str()) != 0) return;
        const std::string rules_file = rules.rules_file();
        tavo_storage_options options = {rules_file.c_str(), nullptr};
        const int attached = tavo_make_global_copy(&options);
        EXPECT_EQ(attached, 0);
        if (attached != 0) return;
        tavo_set_malware_directory_config(malware_.c_str());
        // The loader takes the pattern file only when it is newer than the
        // one it read last, and the previous test released that one.
        static time_t pattern_time = time(nullptr);
        const std::string pattern = rules.path("pd-combined-compiled");
        const struct timespec times[2] = {{++pattern_time, 0}, {pattern_time, 0}};
        utimensat(AT_FDCWD, pattern.c_str(), times, 0);
        tavo_load_exclude_list("");
        tavo_set_exclude_list_opt(1);
        ok_ = true;
    }
    ~attached_rules() {
        tavo_set_cur_php_fname(nullptr, nullptr, 1);
        tavo_free_func_params_new();
        tavo_set_malware_directory_config(nullptr);
        tavo_free_exclude_list();
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }
    attached_rules(const attached_rules&) = delete;
    attached_rules& operator=(const attached_rules&) = delete;

    bool ok() const { return ok_; }

private:
    std::string malware_;  // the host keeps the path it configured
    bool ok_ = false;
};

// Prepares a hooked call as a host does: the current script (null: none),
// the queue buffer from empty with the letters of the request so far, oldest
// first (the last is the call's own), and the call's arguments. Returns the
// queue buffer's text, the call text to judge.
inline char* prepare_hooked_call(const char* script, const char* letters, const std::vector<std::string>& params) {
    tavo_set_cur_php_fname(script, nullptr, 1);
    tavo_queue_buffer_init(0);
    for (const char* l = letters; *l != '\0'; ++l) tavo_queue_buffer_add(*l);
    tavo_free_func_params_new();
    for (const auto& p : params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
    // The host's own buffer: the checks mark the call in it.
    return const_cast<char*>(tavo_queue_buffer_string());
}

// A suite over one install root, built once for the suite and attached for
// each test. Traits names the rule sources (static std::string sources()),
// the script rules source or null (static const char* script_rules()) and
// adds files to the root (static void prepare(const installed_rules&)).
// before_attach() runs in each test's set-up before the attach.
template <typename Traits, typename Base = ::testing::Test>
class installed_rules_test : public Base {
protected:
    static void SetUpTestSuite() {
        rules_ = new installed_rules(Traits::sources(), Traits::script_rules());
        ASSERT_TRUE(rules_->ok());
        Traits::prepare(*rules_);
    }
    static void TearDownTestSuite() {
        delete rules_;
        rules_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(rules_, nullptr);
        before_attach();
        attached_ = std::make_unique<attached_rules>(*rules_);
        ASSERT_TRUE(attached_->ok());
    }
    void TearDown() override { attached_.reset(); }
    virtual void before_attach() {}

    static inline installed_rules* rules_ = nullptr;
    std::unique_ptr<attached_rules> attached_;
};

}  // namespace tavo_test
