/*
 * Forms each notice as one line, appends it to a fixed text buffer and passes it to the host's
 * hook if one is set. tavo_notice_once first looks the line up in a small table of hashes.
 * Starting an attach empties the text but not that table, so a line still held there stays silent
 * across attaches.
 */
#include "notices.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tavo_storage.h"

namespace {

struct notice_state {
    tavo_notice_fn hook = nullptr;
    void* hook_arg = nullptr;
    char attach[TAVO_NOTICES_SIZE] = {};
    std::size_t used = 0;
    // Lines reported once, by a hash of their text; 0 marks an empty slot.
    uint64_t seen[64] = {};
};

notice_state notices;

uint64_t line_hash(const char* text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
        h = (h ^ *p) * 1099511628211ull;
    // 0 marks an empty slot, so a line hashing to it would look already reported.
    return h != 0 ? h : 1;
}

// The 2 spare bytes are the newline and the NUL: with 4000 used, a 94-byte line fits, while a
// 95-byte one reaches only the hook.
void report(const char* line) {
    const std::size_t n = std::strlen(line);
    // Whole lines only: a cut line would name another file.
    if (notices.used + n + 2 <= sizeof notices.attach) {
        std::memcpy(notices.attach + notices.used, line, n);
        notices.attach[notices.used + n] = '\n';
        notices.used += n + 1;
        notices.attach[notices.used] = '\0';
    }
    if (notices.hook != nullptr) notices.hook(line, notices.hook_arg);
}

void format(char (&line)[TAVO_NOTICES_SIZE], const char* path, const char* reason) {
    std::snprintf(line, sizeof line, "%s: %s", path != nullptr ? path : "(no path)", reason != nullptr ? reason : "");
}

}  // namespace

void tavo_notice(const char* path, const char* reason) {
    static char line[TAVO_NOTICES_SIZE];
    format(line, path, reason);
    report(line);
}

void tavo_notice_once(const char* path, const char* reason) {
    static char line[TAVO_NOTICES_SIZE];
    format(line, path, reason);
    const uint64_t h = line_hash(line);
    constexpr std::size_t slots = sizeof notices.seen / sizeof notices.seen[0];
    // A different line falling on the same slot replaces the hash held there.
    uint64_t& slot = notices.seen[h % slots];
    if (slot == h) return;
    slot = h;
    report(line);
}

void tavo_begin_attach_notices() {
    notices.used = 0;
    notices.attach[0] = '\0';
}

extern "C" {

TAVO_API void tavo_set_notice_hook(tavo_notice_fn fn, void* arg) {
    notices.hook = fn;
    notices.hook_arg = arg;
}

TAVO_API const char* tavo_attach_notices(void) { return notices.attach; }

}  // extern "C"
