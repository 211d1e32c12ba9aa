// The queue buffer: the history of hooked calls that detection patterns are
// matched against (declared in the host header).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavo_storage.h"

static_assert(sizeof(tavo_queue_buffer) == 48);
static_assert(offsetof(tavo_queue_buffer, window) == 0);
static_assert(offsetof(tavo_queue_buffer, entries) == 8);
static_assert(offsetof(tavo_queue_buffer, anyop) == 16);
static_assert(offsetof(tavo_queue_buffer, length) == 24);
static_assert(offsetof(tavo_queue_buffer, start) == 32);
static_assert(offsetof(tavo_queue_buffer, capacity) == 40);

namespace {

constexpr std::size_t HEADER_SIZE = sizeof(tavo_queue_buffer);

// The library's record: header and data area in one block.
struct library_block {
    tavo_queue_buffer header;
    char data[TAVO_QUEUE_BUFFER_SIZE - HEADER_SIZE];
};
static_assert(sizeof(library_block) == TAVO_QUEUE_BUFFER_SIZE);
static_assert(offsetof(library_block, data) == HEADER_SIZE);

// Starts out as an empty buffer with window 0, so a host that adds before
// initialising still gets a sound text.
library_block queue_block = {
    {0, 0, 0, 1, &queue_block.data[sizeof queue_block.data - 1], sizeof queue_block.data},
    {},
};

char* data_area(tavo_queue_buffer* qb) { return reinterpret_cast<char*>(qb) + HEADER_SIZE; }

// How many entries the record can hold: the fixed cap, or fewer when the data
// area cannot take that many letters and separators besides the terminator.
std::uint64_t entry_limit(const tavo_queue_buffer* qb) {
    if (qb->capacity == 0) return 0;
    const std::uint64_t fit = (qb->capacity - 1) / 2;
    return fit < TAVO_QUEUE_BUFFER_MAX_ENTRIES ? fit : TAVO_QUEUE_BUFFER_MAX_ENTRIES;
}

}  // namespace

extern "C" TAVO_API void _tavo_queue_buffer_init(tavo_queue_buffer* qb, size_t size, uint64_t window) {
    if (qb == nullptr) return;
    qb->window = window;
    qb->entries = 0;
    qb->anyop = 0;
    if (size <= HEADER_SIZE) {
        // No data area: an empty text that never grows.
        qb->capacity = 0;
        qb->length = 0;
        qb->start = nullptr;
        return;
    }
    qb->capacity = size - HEADER_SIZE;
    qb->start = data_area(qb) + qb->capacity - 1;
    *qb->start = '\0';
    qb->length = 1;
}

extern "C" TAVO_API void _tavo_queue_buffer_anyop(tavo_queue_buffer* qb) {
    if (qb != nullptr) ++qb->anyop;
}

extern "C" TAVO_API void _tavo_queue_buffer_prepend(tavo_queue_buffer* qb, char letter) {
    if (qb == nullptr || letter == '\0' || qb->start == nullptr || qb->length == 0) return;
    // A repeat of the newest entry, as stored, within the window is the same
    // call again: not recorded.
    if (qb->length > 1 && letter == qb->start[0] && qb->anyop < qb->window) {
        qb->anyop = 0;
        return;
    }
    const std::uint64_t limit = entry_limit(qb);
    if (limit == 0) return;
    if (qb->entries >= limit) {
        // Drop the oldest entry: its letter and separator sit just before the
        // terminator.
        qb->length -= 2;
        qb->start[qb->length - 1] = '\0';
    } else {
        ++qb->entries;
    }
    char* const area = data_area(qb);
    if (static_cast<std::uint64_t>(qb->start - area) < 2) {
        char* const moved = area + qb->capacity - qb->length;
        std::memmove(moved, qb->start, qb->length);
        qb->start = moved;
    }
    qb->anyop = 0;
    qb->start -= 2;
    qb->start[0] = letter;
    qb->start[1] = '|';
    qb->length += 2;
}

extern "C" TAVO_API void _tavo_queue_buffer_uppercase_last(tavo_queue_buffer* qb) {
    if (qb == nullptr || qb->start == nullptr || qb->length == 0) return;
    const char c = qb->start[0];
    if (c >= 'a' && c <= 'z') qb->start[0] = static_cast<char>(c - 'a' + 'A');
}

extern "C" TAVO_API void tavo_queue_buffer_init(uint64_t window) {
    _tavo_queue_buffer_init(&queue_block.header, TAVO_QUEUE_BUFFER_SIZE, window);
}

extern "C" TAVO_API void tavo_queue_buffer_anyop(void) { _tavo_queue_buffer_anyop(&queue_block.header); }

extern "C" TAVO_API void tavo_queue_buffer_add(char letter) {
    _tavo_queue_buffer_prepend(&queue_block.header, letter);
}

extern "C" TAVO_API void tavo_queue_buffer_uppercase_last(void) {
    _tavo_queue_buffer_uppercase_last(&queue_block.header);
}

extern "C" TAVO_API const char* tavo_queue_buffer_string(void) { return queue_block.header.start; }

extern "C" TAVO_API uint64_t tavo_queue_buffer_string_len(void) {
    return queue_block.header.length == 0 ? 0 : queue_block.header.length - 1;
}

extern "C" TAVO_API uint32_t tavo_make_anyop_old(int a, int b) {
    return 1u | (static_cast<uint32_t>(a) & 0xFFu) << 16 | (static_cast<uint32_t>(b) & 0xFFu) << 24;
}
