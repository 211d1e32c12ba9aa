// Helpers for tests that run the built tool.
//
//   tavo_test::TempDir dir;                       // fresh directory, removed with its contents
//   tavo_test::write_file(dir.file("rules.yaml"), "...");
//   auto r = tavo_test::run_tool(dir.path(), {"mkbin"});
//   EXPECT_EQ(r.status, 0); EXPECT_EQ(r.out, ""); EXPECT_EQ(r.err, "");
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavo_test {

// A fresh directory made with mkdtemp under $TMPDIR (or /tmp), removed
// recursively (symbolic links are removed, never followed) on destruction.
// Construction failure is reported as a gtest failure and leaves path() empty.
// Only the process that made it removes it: a forked child that exits through
// the static destructors (the tool's build child does) leaves it alone.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int owner_;  // the pid that made it
};

// Removes path and everything below it; missing paths are fine.
void remove_tree(const std::string& path);

// Whole-file helpers; read_file returns "" for a missing file.
void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Copies every regular file directly inside from_dir (dot files included)
// into to_dir; a gtest failure when from_dir cannot be read.
void copy_dir_files(const std::string& from_dir, const std::string& to_dir);
// Sorted names of the entries of a directory, without "." and ".."; empty
// when it cannot be read.
std::vector<std::string> dir_entries(const std::string& dir);

// The outcome of one run. status is the exit status when the program
// exited, -1 when a signal ended it (then term_signal holds the signal).
struct RunResult {
    int status = -1;
    int term_signal = 0;
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs program with args (argv[0] is program itself) in directory dir,
// standard input from /dev/null, and captures both output streams.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir);

// s as one word for /bin/sh: in single quotes, each ' written '\''.
std::string shell_quoted(const std::string& s);

// text without the warnings about what a rule's action comes to (a KILL
// without check_block_excl, an action value that names more than one
// action, a blocking rule whose id is internal): the example and generated
// sources hold such rules on purpose.
std::string without_action_warnings(const std::string& text);

// Runs the shell command line with /bin/sh -c in directory dir.
RunResult run_shell(const std::string& command, const std::string& dir);

// Runs fn in a forked copy of the calling process, inside directory dir, with
// both output streams captured. The copy ends with status 0 when fn returns;
// fn may end it otherwise (exit, a signal), which the result reports. Use it
// for code that ends its process, such as the tool's failure paths.
RunResult run_in_child(const std::function<void()>& fn, const std::string& dir);

#ifdef MAKE_STORAGE_BIN
// Runs the built make-storage tool.
inline RunResult run_tool(const std::string& dir, const std::vector<std::string>& args) {
    return run_program(MAKE_STORAGE_BIN, args, dir);
}
#endif

}  // namespace tavo_test
