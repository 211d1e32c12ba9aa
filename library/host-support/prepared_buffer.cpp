#include "prepared_buffer.h"

#include <cstring>

#include "tavo_storage.h"

prepared_buffer tavo_prepared_buffer = {};

namespace {

// Stores text in the next slot while fewer than limit slots are in use.
int add_text(const char* text, int limit) {
    prepared_buffer& b = tavo_prepared_buffer;
    if (text == nullptr) return 0;
    if (b.in_use < 0 || b.in_use >= limit) return -1;
    char* slot = b.slots[b.in_use];
    const std::size_t n = strnlen(text, PREPARED_SLOT_SIZE - 1);
    std::memcpy(slot, text, n);
    slot[n] = '\0';
    ++b.in_use;
    return 1;
}

}  // namespace

extern "C" TAVO_API void tavo_clear_prepared_buffer(void) {
    std::memset(tavo_prepared_buffer.slots, 0, sizeof tavo_prepared_buffer.slots);
    tavo_prepared_buffer.in_use = 0;
    tavo_prepared_buffer.fixed = 0;
}

extern "C" TAVO_API int tavo_add_prepared_buffer_req_data(const char* text) {
    return add_text(text, PREPARED_REQUEST_SLOTS);
}

extern "C" TAVO_API void tavo_fix_prepared_buffer(void) { tavo_prepared_buffer.fixed = tavo_prepared_buffer.in_use; }

extern "C" TAVO_API int tavo_add_prepared_buffer_dyn_data(const char* text) {
    return add_text(text, PREPARED_SLOT_COUNT);
}

extern "C" TAVO_API void tavo_restore_buffer_for_dynamic(void) {
    tavo_prepared_buffer.in_use = tavo_prepared_buffer.fixed;
}

extern "C" TAVO_API int tavo_is_prepared_buffer_fixed(void) { return tavo_prepared_buffer.fixed; }

extern "C" TAVO_API int tavo_prepared_buffer_length(void) { return tavo_prepared_buffer.in_use; }

extern "C" TAVO_API const char* tavo_prepared_buffer_get(int n) {
    if (n < 0 || n >= tavo_prepared_buffer.in_use || n >= PREPARED_SLOT_COUNT) return nullptr;
    return tavo_prepared_buffer.slots[n];
}
