#include "param_memo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "first_byte_index.h"
#include "stored_pcre.h"

namespace {

// Two ways per set, so that two texts a loop alternates between (a path and
// its open mode) keep their answers even when they fall in one set.
constexpr std::size_t SETS = 32;
constexpr std::size_t WAYS = 2;
constexpr int SET_BITS = 5;  // SETS == 1 << SET_BITS
constexpr int TEXT_BYTES = 480;     // the longest text kept
constexpr std::size_t ANSWERS = 30;  // answers kept per text

struct answer {
    const unsigned char* block;  // the expression's compiled block
    bool holds;
};

struct text_slot {
    uint64_t generation;  // the table's generation it was filled in; another: empty
    uint64_t hash;
    int length;
    std::size_t count;
    answer answers[ANSWERS];
    char text[TEXT_BYTES];
};

struct slot_set {
    text_slot ways[WAYS];
    std::size_t last_used;  // the way last hit or filled
};

slot_set sets[SETS];
// Bumped to forget every slot at once; slots start at generation 0, empty.
uint64_t generation = 1;

uint64_t text_hash(const char* text, std::size_t n) {
    constexpr uint64_t MUL = 0xff51afd7ed558ccdULL;
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        h = (h ^ w) * MUL;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, text + i, n - i);
    h = (h ^ w) * MUL;
    return h ^ (h >> 29);
}

bool runs_hold(const compiled_expr& expr, const char* text, int length) {
    return tavo_stored_pcre_search(expr, text, length) > 0;
}

}  // namespace

namespace tavo {

bool param_memo_search(const compiled_expr& expr, const char* text, int length) {
    const unsigned char* block = expr.compiled;  // a packed field: read, not bound
    if (!tavo_decision_path.use_param_memo || block == nullptr || text == nullptr || length < 0 ||
        length > TEXT_BYTES || current_rule_index() == nullptr)
        return runs_hold(expr, text, length);
    const auto n = static_cast<std::size_t>(length);
    const uint64_t h = text_hash(text, n);
    // The set by the hash's top bits, which its last multiplication mixes best.
    slot_set& set = sets[h >> (64 - SET_BITS)];
    text_slot* slot = nullptr;
    for (std::size_t w = 0; w < WAYS; ++w) {
        text_slot& s = set.ways[w];
        if (s.generation == generation && s.hash == h && s.length == length && std::memcmp(s.text, text, n) == 0) {
            slot = &s;
            set.last_used = w;
            break;
        }
    }
    if (slot != nullptr) {
        for (std::size_t i = 0; i < slot->count; ++i)
            if (slot->answers[i].block == block) return slot->answers[i].holds;
    } else {
        // The way not used last goes to this text.
        set.last_used = (set.last_used + 1) % WAYS;
        slot = &set.ways[set.last_used];
        slot->generation = generation;
        slot->hash = h;
        slot->length = length;
        slot->count = 0;
        std::memcpy(slot->text, text, n);
    }
    const bool holds = runs_hold(expr, text, length);
    if (slot->count < ANSWERS) slot->answers[slot->count++] = {block, holds};
    return holds;
}

void param_memo_forget() { ++generation; }

}  // namespace tavo
