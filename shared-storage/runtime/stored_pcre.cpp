#include "stored_pcre.h"

#include <pcre.h>

#include <cstring>

#include "first_byte_index.h"

namespace {

int run_stored(const unsigned char* compiled, const unsigned char* study, uint64_t study_size, const char* text,
               int length, int options) {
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
    return pcre_exec(reinterpret_cast<const pcre*>(compiled), extra_arg, text, length, 0, options, ovector, 30);
}

}  // namespace

// Start optimisations only where they cannot change the result.
static int start_options(const compiled_expr& expr) {
    return tavo::start_optimisable(expr.compiled) ? 0 : PCRE_NO_START_OPTIMIZE;
}

int tavo_stored_pcre_exec(const compiled_expr& expr, const char* text, int length) {
    return run_stored(expr.compiled, expr.study, expr.study_size, text, length, PCRE_ANCHORED | start_options(expr));
}

int tavo_stored_pcre_search(const compiled_expr& expr, const char* text, int length) {
    return run_stored(expr.compiled, nullptr, 0, text, length, start_options(expr));
}
