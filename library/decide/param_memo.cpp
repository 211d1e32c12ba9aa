#include "param_memo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "first_byte_index.h"
#include "stored_pcre.h"
#include "text_hash.h"

namespace {

// Two ways per set, so that two texts a loop alternates between (a path and
// its open mode) keep their answers even when they fall in one set.
constexpr std::size_t SETS = 32;
constexpr std::size_t WAYS = 2;
constexpr int SET_BITS = 5;           // SETS == 1 << SET_BITS
constexpr int TEXT_BYTES = 480;       // the longest text kept
constexpr std::size_t ANSWERS = 30;   // answers kept per text

struct answer {
    const void* key;
    bool holds;
};

struct text_slot {
    uint64_t generation;  // the table's generation it was filled in; another: empty
    unsigned long fill;   // bumped each time the slot takes a text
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

// The slots of the current call's parameters, by address.
constexpr std::size_t CALL_TEXTS = 16;
struct call_text {
    const char* text;
    int length;
    text_slot* slot;
    unsigned long fill;
};
struct call_cache {
    bool active = false;
    std::size_t count = 0;
    call_text texts[CALL_TEXTS];
};
call_cache current_call;

bool memo_usable() { return tavo::tavo_decision_path.use_param_memo && tavo::current_rule_index() != nullptr; }

// The slot holding text, taken for it when no slot does.
text_slot* slot_for(const char* text, int length) {
    const auto n = static_cast<std::size_t>(length);
    const uint64_t h = tavo::text_hash(text, n);
    // The set by the hash's top bits, which its last multiplication mixes best.
    slot_set& set = sets[h >> (64 - SET_BITS)];
    for (std::size_t w = 0; w < WAYS; ++w) {
        text_slot& s = set.ways[w];
        if (s.generation == generation && s.hash == h && s.length == length && std::memcmp(s.text, text, n) == 0) {
            set.last_used = w;
            return &s;
        }
    }
    // The way not used last goes to this text.
    set.last_used = (set.last_used + 1) % WAYS;
    text_slot* slot = &set.ways[set.last_used];
    slot->generation = generation;
    ++slot->fill;
    slot->hash = h;
    slot->length = length;
    slot->count = 0;
    std::memcpy(slot->text, text, n);
    return slot;
}

// The same, through the current call's addresses when a call is judged.
text_slot* call_slot_for(const char* text, int length) {
    call_cache& c = current_call;
    if (!c.active) return slot_for(text, length);
    for (std::size_t i = 0; i < c.count; ++i) {
        const call_text& t = c.texts[i];
        // The slot still holds the text when it took no other since.
        if (t.text == text && t.length == length && t.slot->fill == t.fill && t.slot->generation == generation)
            return t.slot;
    }
    text_slot* slot = slot_for(text, length);
    if (c.count < CALL_TEXTS) c.texts[c.count++] = {text, length, slot, slot->fill};
    return slot;
}

}  // namespace

namespace tavo {

int param_memo_lookup(const void* key, const char* text, int length, memo_ticket* ticket) {
    *ticket = memo_ticket{};
    if (key == nullptr || text == nullptr || length < 0 || length > TEXT_BYTES || !memo_usable()) return -1;
    text_slot* slot = call_slot_for(text, length);
    for (std::size_t i = 0; i < slot->count; ++i)
        if (slot->answers[i].key == key) return slot->answers[i].holds ? 1 : 0;
    *ticket = memo_ticket{slot, slot->fill};
    return -1;
}

void param_memo_keep(const memo_ticket& ticket, const void* key, bool holds) {
    auto* slot = static_cast<text_slot*>(ticket.slot);
    // A slot that took another text while the test ran keeps nothing.
    if (slot == nullptr || slot->fill != ticket.fill || slot->generation != generation || slot->count >= ANSWERS)
        return;
    slot->answers[slot->count++] = {key, holds};
}

bool param_memo_search(const compiled_expr& expr, const char* text, int length) {
    const unsigned char* block = expr.compiled;  // a packed field: read, not bound
    return param_memo_answer(block, text, length, [&] { return tavo_stored_pcre_search(expr, text, length) > 0; });
}

void param_memo_forget() {
    ++generation;
    current_call.count = 0;
}

param_memo_call::param_memo_call() {
    current_call.active = true;
    current_call.count = 0;
}

param_memo_call::~param_memo_call() {
    current_call.active = false;
    current_call.count = 0;
}

}  // namespace tavo
