// The isolated build shared by every command that writes rules files.
//
// A forked child builds each storage three times from the same request
// sequence: once in the static sizing area only to measure the need S, then
// in two zeroed heap areas A and B of S + S/10 bytes at different addresses,
// and writes "<name>.raw" from the pair (the rules-file writer finds the
// pointer words by comparing A with B). The parent waits for the child and
// then, per file, reads the ".raw" back, verifies it and renames it into
// place. A failed build never replaces a file under its final name.
//
// One file (mkbin):
//   isolated_build_file(build, ".rules", build_msgs, child_msgs, verify, install_msgs);
// Several files from one child:
//   run_build_child([&] {
//       build_area_file(list_build, list_msgs);
//       for (...) build_area_file(file_build, file_msgs);
//   }, child_msgs);
//   install_area_file(list_raw, list_final, {}, true, install_msgs);  // then each file
//
// Every message below is a printf format, passed whole with its number; each
// failure prints its message and ends the process with status 255. Fill the
// records with designated initialisers and MESSAGE_TEXT (fail.h), with the
// sample arguments each slot names, so the compiler checks every text:
//   .exit_code = MESSAGE_TEXT(MSG_CHILD_EXITED_CODE_0157, 0),
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>

// What goes into one storage area. fill runs once per pass (sizing, A, B)
// and must issue the same allocation requests on every pass; it fails the
// process itself on error.
struct area_build {
    const char* raw_name;   // file the child writes, e.g. ".rules.raw"
    // Size of a zeroed first allocation handed to fill as root (brp_calloc
    // (area, 1, root_size)); 0 for none (root is then null).
    std::size_t root_size;
    // Make a pointers table of one entry with entry 0 = root right after the
    // root allocation (a failure there is reported as a root failure).
    // Leave false to build the table inside fill instead.
    bool root_is_pointer0;
    std::function<void(void* area, void* root)> fill;
};

// The numbered messages of one area build (all on standard error, no
// arguments).
struct area_build_messages {
    const char* sizing_init_failed;  // sizing area cannot be initialised
    const char* sizing_root_failed;  // root allocation failed in the sizing pass
    const char* buffers_failed;      // A or B cannot be allocated
    const char* a_init_failed;
    const char* a_root_failed;
    const char* b_init_failed;
    const char* b_root_failed;
    const char* dump_failed;         // the rules-file writer failed
};

// The numbered messages of the fork and the wait.
struct build_child_messages {
    const char* fork_failed;  // standard error
    const char* exit_code;    // standard output, one %d: the child's exit status (sample: 0)
    const char* signal;       // standard output, one %d: the signal that ended the child (sample: 0)
};

// The numbered messages of the parent's read-back and rename.
struct install_messages {
    // Standard error; printed with the raw name, which it may show with one
    // %s (sample: "").
    const char* restore_failed;
    // Standard error; %s %s %d %s: raw name, final name, errno, strerror
    // (samples: "", "", 0, "").
    const char* rename_failed;
};

// Child side: the sizing pass and the two real builds of one area, then
// writes b.raw_name with the rules-file key. before_dump (if set) runs
// after the last pass, before the file is written.
void build_area_file(const area_build& b, const area_build_messages& m,
                     const std::function<void()>& before_dump = {});

// Forks. The child runs child_work and ends with status 0 (a failure inside
// it ends the child with its own status). The parent waits and returns only
// when the child exited with status 0; otherwise it reports and ends.
void run_build_child(const std::function<void()>& child_work, const build_child_messages& m);

// Parent side: reads raw_name back, runs verify (if set) on the live storage,
// frees it, optionally removes final_name first (a failure there is
// ignored), renames raw_name to final_name and sets its mode to 0644.
void install_area_file(const char* raw_name, const char* final_name,
                       const std::function<void(void* storage)>& verify, bool remove_final_first,
                       const install_messages& m);

// The whole build of one file: run_build_child with build_area_file, then
// install_area_file (without removing the final name first).
void isolated_build_file(const area_build& b, const char* final_name, const area_build_messages& bm,
                         const build_child_messages& cm,
                         const std::function<void(void* storage)>& verify, const install_messages& im);

// The format's own limit on an area: its size is a signed 32-bit count.
inline constexpr uint64_t FORMAT_AREA_LIMIT = INT32_MAX;

// The room of a sizing pass (and of any pass whose need is not yet known):
// zeroed memory as large as the format allows, which the system gives page
// by page as it is first touched, so a small source costs what it uses.
// Where the system refuses such a mapping, a heap area of the fallback size
// stands in. Released with the object.
class sizing_room {
public:
    static constexpr std::size_t FALLBACK_SIZE = 20971520;  // 20 MiB
    sizing_room();
    ~sizing_room();
    sizing_room(const sizing_room&) = delete;
    sizing_room& operator=(const sizing_room&) = delete;
    void* data() const { return data_; }  // null when there is no memory at all
    uint64_t size() const { return size_; }

private:
    void* data_ = nullptr;
    uint64_t size_ = 0;
    bool mapped_ = false;
};

// What a build that outgrew its room says after the reader's own failure:
// the room's size, or the format's limit when the room was that large.
void note_room_exceeded(uint64_t need, uint64_t room);
