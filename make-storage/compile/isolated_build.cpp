#include "isolated_build.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fail.h"
#include "region_allocator.h"
#include "rules_file.h"
#include "yaml_tokens.h"

namespace {

// The room of the current sizing pass, for the failure note.
const sizing_room* current_room = nullptr;

void* start_area(void* area, uint64_t size, const area_build& b, const char* init_failed,
                 const char* root_failed) {
    // Every area of a build is fresh zeroed memory.
    if (brp_malloc_init_zeroed(area, size) != 0) fail("%s", init_failed);
    void* root = nullptr;
    if (b.root_size > 0) {
        root = brp_calloc(area, 1, static_cast<int32_t>(b.root_size));
        if (!root) fail("%s", root_failed);
        if (b.root_is_pointer0 &&
            (brp_make_pointers_table(area, 1) != 0 || brp_set_pointer_to_number(area, 0, root) != 0))
            fail("%s", root_failed);
    }
    return root;
}

void run_pass(void* area, uint64_t size, const area_build& b, const char* init_failed,
              const char* root_failed) {
    void* root = start_area(area, size, b, init_failed, root_failed);
    b.fill(area, root);
}

// The allocator counts every request, the refused one too: sources that
// outgrow the sizing area fail in whichever reader asked last, and this says
// why.
void note_sizing_limit() {
    if (current_room == nullptr) return;
    note_room_exceeded(brp_summary_allocation_size(current_room->data()), current_room->size());
}

// A failure to write the rules file names the file and the system's reason.
[[noreturn]] void fail_with_file_error(const char* message, const char* path, int error) {
    if (error != 0) fail("%s%s: cannot be written (%s)\n", message, path, std::strerror(error));
    fail("%s", message);
}

}  // namespace

sizing_room::sizing_room() {
    void* p = mmap(nullptr, FORMAT_AREA_LIMIT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p != MAP_FAILED) {
        data_ = p;
        size_ = FORMAT_AREA_LIMIT;
        mapped_ = true;
        return;
    }
    data_ = std::calloc(1, FALLBACK_SIZE);
    size_ = data_ ? FALLBACK_SIZE : 0;
}

sizing_room::~sizing_room() {
    if (mapped_) munmap(data_, size_);
    else std::free(data_);
}

void note_room_exceeded(uint64_t need, uint64_t room) {
    if (need <= room) return;
    if (room >= FORMAT_AREA_LIMIT)
        std::fprintf(stderr,
                     "The storage needs more room than the format allows (%llu bytes asked, an area holds at most "
                     "%llu): shorten or split the rule sources\n",
                     static_cast<unsigned long long>(need), static_cast<unsigned long long>(FORMAT_AREA_LIMIT));
    else
        std::fprintf(stderr,
                     "The storage needs more room than the %llu-byte sizing area (%llu bytes asked): "
                     "shorten or split the rule sources\n",
                     static_cast<unsigned long long>(room), static_cast<unsigned long long>(need));
}

void build_area_file(const area_build& b, const area_build_messages& m, const std::function<void()>& before_dump) {
    // A fresh room each time: an area whose magic is set would not be
    // initialised again.
    sizing_room room;
    if (room.data() == nullptr) fail("%s", m.sizing_init_failed);
    current_room = &room;
    set_fail_note(note_sizing_limit);
    run_pass(room.data(), room.size(), b, m.sizing_init_failed, m.sizing_root_failed);
    set_fail_note(nullptr);
    current_room = nullptr;

    // The real areas take the measured need plus a tenth, as a signed 32-bit
    // count; a need beyond that cannot be stored.
    const uint64_t s = brp_summary_allocation_size(room.data());
    const uint64_t wanted = s + s / 10;
    if (wanted > FORMAT_AREA_LIMIT) {
        note_room_exceeded(wanted, FORMAT_AREA_LIMIT);
        fail("%s", m.buffers_failed);
    }
    const auto size = static_cast<int32_t>(wanted);

    // The sizing pass is the first build: the room's area, ended at the
    // real size, is what a pass in a fresh area of that size lays out, since
    // every request of either came from the last chunk. Only a room too small
    // for the real size is built again.
    void* a = nullptr;
    if (wanted <= room.size() && brp_shrink_area_1(room.data(), wanted) == 0) a = room.data();
    // Both buffers are alive together, so they lie at different addresses.
    void* own_a = a == nullptr ? std::calloc(1, static_cast<std::size_t>(size)) : nullptr;
    void* bb = std::calloc(1, static_cast<std::size_t>(size));
    if ((a == nullptr && own_a == nullptr) || !bb) fail("%s", m.buffers_failed);

    if (a == nullptr) {
        a = own_a;
        run_pass(a, static_cast<uint64_t>(size), b, m.a_init_failed, m.a_root_failed);
    }
    run_pass(bb, static_cast<uint64_t>(size), b, m.b_init_failed, m.b_root_failed);
    if (before_dump) before_dump();

    errno = 0;
    if (brp_dump_area(a, bb, b.raw_name, TAVO_RULES_FILE_KEY) != 0)
        fail_with_file_error(m.dump_failed, b.raw_name, errno);
    std::free(own_a);
    std::free(bb);
}

void run_build_child(const std::function<void()>& child_work, const build_child_messages& m) {
    // Nothing buffered may be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail("%s", m.fork_failed);
    if (pid == 0) {
        child_work();
        std::exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail_stdout(m.exit_code, 255);
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) fail_stdout(m.exit_code, WEXITSTATUS(status));
        return;
    }
    if (WIFSIGNALED(status)) fail_stdout(m.signal, WTERMSIG(status));
    fail_stdout(m.exit_code, 255);
}

void install_area_file(const char* raw_name, const char* final_name,
                       const std::function<void(void* storage)>& verify, bool remove_final_first,
                       const install_messages& m) {
    errno = 0;
    void* storage = brp_restore_dump(raw_name, TAVO_RULES_FILE_KEY);
    if (!storage) {
        const int e = errno;
        std::fprintf(stderr, m.restore_failed, raw_name);
        if (e != 0) fail("%s: cannot be read back (%s)\n", raw_name, std::strerror(e));
        fail("%s: the file read back is damaged: its format, size, relocations or checksum are wrong\n", raw_name);
    }
    // The restored storage is its own area: the checking readers look their
    // maps up in it as well.
    if (verify) verify(storage);
    std::free(storage);

    if (remove_final_first) unlink(final_name);
    if (rename(raw_name, final_name) != 0) {
        const int e = errno;
        fail(m.rename_failed, raw_name, final_name, e, std::strerror(e));
    }
    (void)chmod(final_name, 0644);
}

void isolated_build_file(const area_build& b, const char* final_name, const area_build_messages& bm,
                         const build_child_messages& cm,
                         const std::function<void(void* storage)>& verify, const install_messages& im) {
    // The child reads nothing after its passes: the kept source tokens are
    // given back before the writer needs its memory.
    run_build_child([&] { build_area_file(b, bm, yaml_forget_kept_tokens); }, cm);
    install_area_file(b.raw_name, final_name, verify, false, im);
}
