/*
 * Remembers, for the current script, the results stored per expression key and the scan bits of
 * one database. Every get and put first goes through follow_current_script, which drops the
 * answers when the script's name differs from the remembered one, so callers need not announce a
 * change of script. All of it sits in one static record.
 */
#include "script_memo.h"

#include <cstddef>
#include <cstring>

#include "current_script.h"
#include "pattern_db_format.h"

namespace {

constexpr std::size_t EXPRESSIONS = 64;

struct expression_answer {
    const void* key;
    int result;
};

struct script_memo {
    bool valid = false;  // name holds the script the answers are for
    char name[TAVO_PATH_BUFFER];
    std::size_t length = 0;
    std::size_t count = 0;
    expression_answer answers[EXPRESSIONS];
    bool scanned = false;
    uint64_t database = 0;
    uint64_t scan_bits[PD_MAX_WORDS];
};

script_memo memo;

// Makes the memo the current script's, dropping another script's answers.
void follow_current_script() {
    const tavo_current_script& s = tavo_cur_script;
    // Leaves room for the closing NUL when the name would fill the buffer or overrun it.
    const std::size_t length = s.length < sizeof memo.name ? s.length : sizeof memo.name - 1;
    if (memo.valid && memo.length == length && std::memcmp(memo.name, s.name, length) == 0) return;
    std::memcpy(memo.name, s.name, length);
    memo.name[length] = '\0';
    memo.length = length;
    memo.count = 0;
    memo.scanned = false;
    memo.valid = true;
}

}  // namespace

namespace tavo {

bool script_memo_get(const void* key, int* result) {
    follow_current_script();
    for (std::size_t i = 0; i < memo.count; ++i)
        if (memo.answers[i].key == key) {
            *result = memo.answers[i].result;
            return true;
        }
    return false;
}

void script_memo_put(const void* key, int result) {
    follow_current_script();
    // A full table ignores further answers, so a later get for such a key returns false.
    if (memo.count < EXPRESSIONS) memo.answers[memo.count++] = {key, result};
}

// The result points into the memo itself, so a later put overwrites what it shows.
const uint64_t* script_memo_scan_bits(uint64_t database, int words) {
    follow_current_script();
    if (!memo.scanned || memo.database != database || words < 1 || words > PD_MAX_WORDS) return nullptr;
    return memo.scan_bits;
}

void script_memo_put_scan_bits(uint64_t database, const uint64_t* bits, int words) {
    follow_current_script();
    if (words < 1 || words > PD_MAX_WORDS) return;
    std::memcpy(memo.scan_bits, bits, sizeof(uint64_t) * static_cast<std::size_t>(words));
    memo.database = database;
    memo.scanned = true;
}

// With valid cleared, the next call copies the name afresh even for the same script.
void reset_script_memos() {
    memo.valid = false;
    memo.count = 0;
    memo.scanned = false;
}

}  // namespace tavo
