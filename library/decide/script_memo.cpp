/*
 * One array of answers serves one script name at a time: get and put both call
 * follow_current_script first, which empties the array when the name differs. Keys are compared as
 * addresses, not by the bytes they point to.
 */
#include "script_memo.h"

#include <cstddef>
#include <cstring>

#include "current_script.h"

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
};

script_memo memo;

// Makes the memo the current script's, dropping another script's answers.
void follow_current_script() {
    const tavo_current_script& s = tavo_cur_script;
    // The cap leaves room for the NUL written at name[length].
    const std::size_t length = s.length < sizeof memo.name ? s.length : sizeof memo.name - 1;
    if (memo.valid && memo.length == length && std::memcmp(memo.name, s.name, length) == 0) return;
    std::memcpy(memo.name, s.name, length);
    memo.name[length] = '\0';
    memo.length = length;
    memo.count = 0;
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
    // Appends without looking for the key; if it is put twice, script_memo_get returns the earlier
    // answer.
    if (memo.count < EXPRESSIONS) memo.answers[memo.count++] = {key, result};
}

void reset_script_memos() {
    memo.valid = false;
    memo.count = 0;
}

}  // namespace tavo
