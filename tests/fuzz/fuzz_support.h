// Shared pieces of the fuzz targets: the input as a file the readers open by
// path, a scratch directory to run in, and the tool's failures caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo_fuzz {

// Thrown by the failure handler in place of ending the process.
struct tool_failure {
    int status;
};

// Makes the tool's failures throw tool_failure (see fail.h).
void catch_tool_failures();

// A fresh directory under $TMPDIR (or /tmp) that the process works in from
// now on, removed with its contents when the process exits.
void enter_scratch_dir();

// Writes data to name (relative to the working directory), replacing it.
void write_input(const std::string& name, const uint8_t* data, std::size_t size);

// A scratch directory made the runtime's install root; false when the
// directory cannot be named.
bool enter_scratch_install_root();

// What every target that runs the tool's code sets up first: the failures
// caught and a scratch directory.
void start_tool_harness();

// The scratch buffer made a fresh, empty storage area (its header reset,
// the rest left as the last input left it) of the buffer's size.
void* fresh_area(std::vector<unsigned char>& buffer);

// Runs fn, catching a tool failure; true when fn returned normally.
template <typename Fn>
bool run_reader(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const tool_failure&) {
        return false;
    }
}

}  // namespace tavo_fuzz
