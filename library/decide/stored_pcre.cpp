#include "stored_pcre.h"

#include <pcre.h>

#include <cstring>

#include "first_byte_index.h"

namespace {

int run_stored(const unsigned char* compiled, const unsigned char* study, uint64_t study_size, const char* text,
               int length, int start, int options) {
    if (compiled == nullptr || text == nullptr || length < 0) return -1;
    // The stored block may be shorter than PCRE's extra-data record: take its
    // flags word into a zeroed record, so pcre_exec never reads past the block.
    // Every field behind the flags is zero in a stored block, so only the
    // study-data flag can be honoured; any other flag would have pcre_exec use
    // a zero limit or write through a null mark pointer.
    pcre_extra extra;
    std::memset(&extra, 0, sizeof extra);
    const pcre_extra* extra_arg = nullptr;
    if (study != nullptr && study_size != 0) {
        unsigned long flags = 0;
        std::memcpy(&flags, study, study_size < sizeof flags ? study_size : sizeof flags);
        extra.flags = flags & PCRE_EXTRA_STUDY_DATA;
        extra_arg = &extra;
    }
    int ovector[30];
    return pcre_exec(reinterpret_cast<const pcre*>(compiled), extra_arg, text, length, start, options, ovector, 30);
}

// A start position of a match: at or after from, where a match of at least
// facts.min_length bytes fits and the byte may start one; -1 when none.
int next_start(const tavo::search_facts& facts, const char* text, int length, int from) {
    const int last = length - (facts.min_length > 0 ? facts.min_length : 1);
    for (int at = from; at <= last; ++at)
        if (facts.may_start_with(static_cast<unsigned char>(text[at]))) return at;
    return -1;
}

}  // namespace

// The same search as one run from the text's start: a run from a later
// offset still sees the bytes before it (for lookbehinds and word
// boundaries), and a run anchored at a start position reports what the
// search reports when its leftmost match starts there. Where start positions
// are few, each is tried anchored; where they are many, one run goes from
// the first.
int tavo_stored_pcre_search_with_facts(const compiled_expr& expr, const tavo::search_facts& facts, const char* text,
                                       int length) {
    if (expr.compiled == nullptr || text == nullptr || length < 0) return -1;
    if (length < facts.min_length) return PCRE_ERROR_NOMATCH;
    if (!facts.start_bytes_known) return run_stored(expr.compiled, nullptr, 0, text, length, 0, 0);
    if (facts.first_character) {
        // One byte in either case: found as PCRE's own skip finds it.
        const auto size = static_cast<std::size_t>(length);
        const auto* first = static_cast<const char*>(std::memchr(text, facts.first_byte, size));
        if (facts.first_byte_other_case != facts.first_byte) {
            const auto* other = static_cast<const char*>(
                std::memchr(text, facts.first_byte_other_case, first != nullptr ? static_cast<std::size_t>(first - text) : size));
            if (other != nullptr) first = other;
        }
        if (first == nullptr) return PCRE_ERROR_NOMATCH;
        return run_stored(expr.compiled, nullptr, 0, text, length, static_cast<int>(first - text), 0);
    }
    int at = next_start(facts, text, length, 0);
    if (at < 0) return PCRE_ERROR_NOMATCH;
    // A run costs about what stepping over eight bytes does.
    constexpr int RUN_COST_IN_BYTES = 8;
    int starts = 0;
    for (int p = at; p >= 0 && starts * RUN_COST_IN_BYTES <= length - at; p = next_start(facts, text, length, p + 1))
        ++starts;
    if (starts * RUN_COST_IN_BYTES > length - at) return run_stored(expr.compiled, nullptr, 0, text, length, at, 0);
    for (; at >= 0; at = next_start(facts, text, length, at + 1)) {
        const int rc = run_stored(expr.compiled, nullptr, 0, text, length, at, PCRE_ANCHORED);
        if (rc != PCRE_ERROR_NOMATCH) return rc;
    }
    return PCRE_ERROR_NOMATCH;
}

int tavo_stored_pcre_exec(const compiled_expr& expr, const char* text, int length) {
    const tavo::optimisable_block* block = tavo::optimisable_block_of(expr.compiled);
    if (block == nullptr)
        return run_stored(expr.compiled, expr.study, expr.study_size, text, length, 0,
                          PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE);
    if (expr.compiled != nullptr && text != nullptr && length >= 0 && length < block->facts.min_length)
        return PCRE_ERROR_NOMATCH;
    if (block->anchored_jit != nullptr && tavo::tavo_decision_path.use_jit && expr.compiled != nullptr &&
        text != nullptr && length >= 0) {
        // The same program compiled anchored, run by its machine code; what
        // that cannot finish the interpreter runs.
        int ovector[30];
        const int rc = pcre_exec(static_cast<const pcre*>(block->anchored_pattern),
                                 static_cast<const pcre_extra*>(block->anchored_jit), text, length, 0, 0, ovector, 30);
        if (rc >= 0 || rc == PCRE_ERROR_NOMATCH) return rc;
    }
    return run_stored(expr.compiled, expr.study, expr.study_size, text, length, 0, PCRE_ANCHORED);
}

int tavo_stored_pcre_search(const compiled_expr& expr, const char* text, int length) {
    const tavo::optimisable_block* block = tavo::optimisable_block_of(expr.compiled);
    if (block == nullptr) return run_stored(expr.compiled, nullptr, 0, text, length, 0, PCRE_NO_START_OPTIMIZE);
    if (block->jit != nullptr && tavo::tavo_decision_path.use_jit && expr.compiled != nullptr && text != nullptr &&
        length >= 0) {
        if (length < block->facts.min_length) return PCRE_ERROR_NOMATCH;
        // The machine code searches as the interpreter does with start
        // optimisations; it runs on the machine stack and allocates nothing.
        // What it cannot finish (its stack is too small for the text) the
        // interpreter searches.
        int ovector[30];
        const int rc = pcre_exec(reinterpret_cast<const pcre*>(expr.compiled),
                                 static_cast<const pcre_extra*>(block->jit), text, length, 0, 0, ovector, 30);
        if (rc >= 0 || rc == PCRE_ERROR_NOMATCH) return rc;
    }
    return tavo_stored_pcre_search_with_facts(expr, block->facts, text, length);
}
