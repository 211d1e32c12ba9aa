/*
 * Gives the fuzz targets a private working directory, inputs as files, and tool failures as
 * exceptions. enter_scratch_dir stores its path in scratch_dir, which both the install root and
 * the removal at exit read. A failure of this setup aborts, so it isn't mistaken for a refused
 * input.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fail.h"
#include "region_allocator.h"
#include "tavo_storage.h"

namespace tavo_fuzz {

namespace {

std::string scratch_dir;

[[noreturn]] void throw_failure(int status) { throw tool_failure{status}; }

void remove_scratch_dir() {
    // The error_code overload reports errors without throwing; a filesystem_error leaving an exit
    // handler would terminate the process.
    std::error_code ec;
    if (!scratch_dir.empty()) std::filesystem::remove_all(scratch_dir, ec);
}

}  // namespace

void catch_tool_failures() { set_fail_handler(throw_failure); }

void enter_scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr || chdir(templ.c_str()) != 0) {
        std::perror("scratch directory");
        std::abort();
    }
    scratch_dir = templ;
    std::atexit(remove_scratch_dir);
}

bool enter_scratch_install_root() {
    enter_scratch_dir();
    return tavo_set_install_root(scratch_dir.c_str()) == 0;
}

void start_tool_harness() {
    catch_tool_failures();
    enter_scratch_dir();
}

void* fresh_area(std::vector<unsigned char>& buffer) {
    // Clearing only the header keeps the cost per input independent of the buffer's size.
    std::memset(buffer.data(), 0, BRP_HEADER_SIZE);
    brp_malloc_init2(buffer.data(), buffer.size());
    return buffer.data();
}

void write_input(const std::string& name, const uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) {
        std::perror(name.c_str());
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace tavo_fuzz
