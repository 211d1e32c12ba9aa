/*
 * Two tables hold the answers, and a hash of the key picks the one slot an answer can occupy, so a
 * new answer overwrites whatever was there. A hit needs the used flag, the key length and the key
 * bytes to agree, so two keys with the same hash cost a repeated question, not a wrong answer.
 * Both tables are bypassed until request_paths_rinit has run.
 */
#include "request_paths.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "tavo_storage.h"
#include "text_hash.h"

namespace {

constexpr std::size_t SLOTS = 64;
constexpr std::size_t KEY_BYTES = 512;     // path and base, each NUL-terminated
constexpr std::size_t ANSWER_BYTES = 512;  // a resolved path

struct real_path_slot {
    bool used;
    int rc;
    std::size_t key_len;
    char key[KEY_BYTES];
    char answer[ANSWER_BYTES];
};

struct mark_slot {
    bool used;
    int dirfd;
    int marked;
    std::size_t key_len;
    char key[KEY_BYTES];
};

bool request_started = false;
std::array<real_path_slot, SLOTS> real_paths;
std::array<mark_slot, SLOTS> marks;

// "path\0base\0" into key; false when it does not fit.
bool make_key(const char* path, const char* base, char* key, std::size_t* len) {
    // The 3 extra bytes are two NULs and the marker between the strings: "a.php" with base "/w"
    // takes 5 + 2 + 3 = 10 bytes.
    const std::size_t p = std::strlen(path);
    const std::size_t b = base != nullptr ? std::strlen(base) : 0;
    if (p + b + 3 > KEY_BYTES) return false;
    std::memcpy(key, path, p + 1);
    key[p + 1] = base != nullptr ? '\1' : '\0';  // a null base differs from ""
    std::memcpy(key + p + 2, base != nullptr ? base : "", b + 1);
    *len = p + b + 3;
    return true;
}

}  // namespace

namespace tavo {

void request_paths_rinit() {
    request_started = true;
    // Clearing the flags is enough, since stale keys and answers are not read while used is false.
    for (real_path_slot& s : real_paths) s.used = false;
    for (mark_slot& s : marks) s.used = false;
}

void forget_request_paths() {
    request_paths_rinit();
    // Must follow the call above, which sets the flag to true.
    request_started = false;
}

int real_path_for_request(const char* path, const char* base, char* out, int out_size) {
    char key[KEY_BYTES];
    std::size_t key_len = 0;
    if (!request_started || path == nullptr || out == nullptr || out_size < 1 || !make_key(path, base, key, &key_len))
        return tavo_translate_to_real_path(path, base, out, out_size);
    real_path_slot& slot = real_paths[tavo::text_hash(key, key_len) % SLOTS];
    if (slot.used && slot.key_len == key_len && std::memcmp(slot.key, key, key_len) == 0) {
        // Failures are remembered too; on such a hit out is left untouched.
        if (slot.rc != 0) return slot.rc;
        const std::size_t n = std::strlen(slot.answer);
        // A kept path too long for this caller's buffer falls through to a fresh translation.
        if (n < static_cast<std::size_t>(out_size)) {
            std::memcpy(out, slot.answer, n + 1);
            return 0;
        }
    }
    const int rc = tavo_translate_to_real_path(path, base, out, out_size);
    // Only what the callers read is kept: the resolved path of a success.
    const std::size_t n = rc == 0 ? std::strlen(out) : 0;
    // At most 511 characters fit with the NUL; a longer path leaves the slot's earlier entry in
    // place.
    if (n < ANSWER_BYTES) {
        slot.used = true;
        slot.rc = rc;
        slot.key_len = key_len;
        std::memcpy(slot.key, key, key_len);
        std::memcpy(slot.answer, rc == 0 ? out : "", n + 1);
    }
    return rc;
}

int request_mark(const char* joined, int dirfd) {
    if (!request_started) return -1;
    const std::size_t len = std::strlen(joined) + 1;
    if (len > KEY_BYTES) return -1;
    const mark_slot& slot = marks[tavo::text_hash(joined, len) % SLOTS];
    // The hash leaves dirfd out, so the same path under two directories shares a slot and must be
    // told apart here.
    if (!slot.used || slot.dirfd != dirfd || slot.key_len != len || std::memcmp(slot.key, joined, len) != 0)
        return -1;
    return slot.marked;
}

void keep_request_mark(const char* joined, int dirfd, int marked) {
    if (!request_started) return;
    const std::size_t len = std::strlen(joined) + 1;
    if (len > KEY_BYTES) return;
    mark_slot& slot = marks[tavo::text_hash(joined, len) % SLOTS];
    slot.used = true;
    slot.dirfd = dirfd;
    slot.marked = marked;
    slot.key_len = len;
    std::memcpy(slot.key, joined, len);
}

}  // namespace tavo
