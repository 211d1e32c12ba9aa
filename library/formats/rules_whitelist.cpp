#include "rules_whitelist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "current_script.h"
#include "installed_files.h"
#include "map.h"

namespace {

// The read buffer: the whole file goes here in one read and the map's values
// point into it, so it stays until the next read or tavo_free_wl_buffer().
// 16-aligned so that version 3 lists, whose offsets are multiples of 4, are
// aligned as the dump's padding comment expects.
alignas(16) unsigned char wl_static_buffer[WL_STATIC_BUFFER_SIZE];
unsigned char* wl_buffer = wl_static_buffer;
std::size_t wl_capacity = WL_STATIC_BUFFER_SIZE;

// First four bytes of the last file read; 3 until a file has been read.
uint32_t wl_api_version = WL_API_VERSION_3;

// Id list of the first common record holding a nonzero id, or null.
const unsigned char* wl_common_entry = nullptr;

tavo::wl_buffer_alloc_fn wl_alloc = std::malloc;

// The file being parsed, while it is: the dump names a list by its offset in
// the file, the same from run to run, rather than by its address.
const unsigned char* dump_file = nullptr;
std::size_t dump_file_size = 0;

struct dumping_file {
    dumping_file(const unsigned char* buf, std::size_t size) {
        dump_file = buf;
        dump_file_size = size;
    }
    ~dumping_file() {
        dump_file = nullptr;
        dump_file_size = 0;
    }
};

// Releases a heap read buffer and returns to the static one. A common entry
// that pointed into the released buffer would dangle: it is cleared.
void release_heap_buffer() {
    if (wl_buffer == wl_static_buffer) return;
    if (wl_common_entry >= wl_buffer && wl_common_entry < wl_buffer + wl_capacity)
        wl_common_entry = nullptr;
    std::free(wl_buffer);
    wl_buffer = wl_static_buffer;
    wl_capacity = WL_STATIC_BUFFER_SIZE;
}

// Makes room for a file of size bytes; false when the larger buffer cannot
// be had (the reader is then back on its static buffer).
bool reserve_buffer(std::size_t size) {
    if (size < wl_capacity) return true;
    release_heap_buffer();
    auto* p = static_cast<unsigned char*>(wl_alloc(size));
    if (!p) return false;
    wl_buffer = p;
    wl_capacity = size;
    return true;
}

void sort_ids(unsigned char* ids, std::size_t count) {
    std::qsort(ids, count, sizeof(uint32_t), tavo_wl_item_comp);
}

bool any_nonzero_id(const unsigned char* ids, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (tavo::wl_id_at(ids, i) != 0) return true;
    return false;
}

void set_entry(map* m, const char* path, const unsigned char* list) {
    // A failed insertion (memory exhausted) only leaves this path out.
    (void)map_set(m, path, list);
}

// One record's list: the dump, the common entry or the map.
void file_list(map* m, int fd, const char* path, unsigned char* list,
               unsigned char* ids, std::size_t count, bool nonzero, bool empty,
               bool print_zeros) {
    tavo_dump_rules(fd, empty, path, ids, static_cast<unsigned>(count), print_zeros);
    if (path[0] == '\0' && !wl_common_entry && nonzero) {
        wl_common_entry = list;
        sort_ids(ids, count);
        return;
    }
    if (nonzero) sort_ids(ids, count);
    set_entry(m, path, list);
}

}  // namespace

int tavo_wl_item_comp(const void* a, const void* b) {
    uint32_t x = tavo::load<uint32_t>(a);
    uint32_t y = tavo::load<uint32_t>(b);
    if (x < y) return 1;
    if (x > y) return -1;
    return 0;
}

void tavo_dump_rules(int fd, int empty, const char* name, const void* ids, unsigned count,
                     int print_zeros) {
    if (fd < 0) return;
    // The path as a double-quoted YAML scalar, so that the dump reads back
    // as the lists it shows (mkwhitelist takes it as a source).
    std::string key = "\"";
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            key += '\\';
            key += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            key += esc;
        } else {
            key += static_cast<char>(c);
        }
    }
    key += '"';
    if (empty) {
        dprintf(fd, "%s: []\n", key.c_str());
        return;
    }
    dprintf(fd, "%s:\n", key.c_str());
    const char* padding = reinterpret_cast<uintptr_t>(ids) % 4 != 0 ? "rules bad padding warning" : "rules padding ok";
    const auto* at = static_cast<const unsigned char*>(ids);
    if (dump_file != nullptr && at >= dump_file && at < dump_file + dump_file_size)
        dprintf(fd, "# %s [at byte %zu]\n", padding, static_cast<std::size_t>(at - dump_file));
    else
        dprintf(fd, "# %s [%p]\n", padding, ids);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = tavo::wl_id_at(ids, i);
        if (id != 0 || print_zeros) dprintf(fd, "- %u\n", id);
    }
}

bool tavo_parse_whitelist_data_ver3(unsigned char* buf, std::size_t size, map* m, int fd) {
    const dumping_file dumping(buf, size);
    if (size < sizeof(wl_file_header) || (size - sizeof(wl_file_header)) % sizeof(wl_v3_record))
        return false;
    std::size_t n = (size - sizeof(wl_file_header)) / sizeof(wl_v3_record);
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char* rec = buf + sizeof(wl_file_header) + k * sizeof(wl_v3_record);
        const char* field = reinterpret_cast<const char*>(rec + offsetof(wl_v3_record, script_path));
        unsigned char* ids = rec + offsetof(wl_v3_record, rule_ids);

        // A path field without a zero byte is the whole field.
        char whole[sizeof(wl_v3_record::script_path) + 1];
        const char* path = field;
        if (!std::memchr(field, '\0', sizeof(wl_v3_record::script_path))) {
            std::memcpy(whole, field, sizeof(wl_v3_record::script_path));
            whole[sizeof(wl_v3_record::script_path)] = '\0';
            path = whole;
        }

        bool nonzero = any_nonzero_id(ids, WL_V3_IDS);
        file_list(m, fd, path, ids, ids, WL_V3_IDS, nonzero, !nonzero, false);
    }
    return true;
}

bool tavo_parse_whitelist_data_ver4(unsigned char* buf, std::size_t size, map* m, int fd) {
    const dumping_file dumping(buf, size);
    // Offsets, not pointers, so that no address past the buffer is formed.
    std::size_t pos = sizeof(wl_file_header);
    while (pos < size) {
        if (size - pos < sizeof(wl_v4_path_head)) return false;
        std::size_t path_size = tavo::field<uint16_t>(buf + pos, offsetof(wl_v4_path_head, path_size));
        pos += sizeof(wl_v4_path_head);
        if (pos >= size) return false;

        std::size_t path_pos = pos;
        if (path_size >= size - pos) return false;
        pos += path_size;

        std::size_t list_pos = pos;
        std::size_t count = tavo::field<uint8_t>(buf + pos, offsetof(wl_v4_list, rule_count));
        pos += sizeof(wl_v4_list);
        if (pos >= size) return false;

        std::size_t ids_pos = pos;
        if (4 * count > size - pos) return false;
        pos += 4 * count;

        // The path is zero-terminated within its field, or else the whole
        // field: the key gets a terminated copy then.
        const char* field = reinterpret_cast<const char*>(buf + path_pos);
        const char* path = field;
        char* copy = nullptr;
        if (!std::memchr(field, '\0', path_size)) {
            copy = static_cast<char*>(std::malloc(path_size + 1));
            if (!copy) return false;
            std::memcpy(copy, field, path_size);
            copy[path_size] = '\0';
            path = copy;
        }

        bool nonzero = any_nonzero_id(buf + ids_pos, count);
        file_list(m, fd, path, buf + list_pos, buf + ids_pos, count, nonzero, count == 0, true);
        std::free(copy);
    }
    return true;
}

const char* tavo_read_whitelist_from_fd(map* m, int file, int fd) {
    tavo_forget_whitelist_index();
    if (!m || file < 0) return "cannot be read";
    // The size comes from the open file itself, which must be a regular
    // file: a FIFO would make the read wait, a device could be endless.
    struct stat st;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (fd >= 0) dprintf(fd, "---\n");
    const char* damage = nullptr;
    std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (size > WL_MAX_FILE_SIZE) {
        damage = "whitelist refused: larger than a whitelist may be";
    } else if (reserve_buffer(size)) {
        // Parse what was read, not what fstat promised: the file may have
        // shrunk in between. Fewer than four bytes hold no version.
        const std::size_t got = tavo_read_installed_file(file, wl_buffer, size);
        if (got >= sizeof(wl_file_header)) {
            wl_api_version = tavo::field<uint32_t>(wl_buffer, offsetof(wl_file_header, api_version));
            if (fd >= 0) dprintf(fd, "# API_VER: %u\n", wl_api_version);
            bool whole = false;
            if (wl_api_version == WL_API_VERSION_3)
                whole = tavo_parse_whitelist_data_ver3(wl_buffer, got, m, fd);
            else if (wl_api_version == WL_API_VERSION_4)
                whole = tavo_parse_whitelist_data_ver4(wl_buffer, got, m, fd);
            if (!whole) damage = "whitelist damaged: not read, or read only up to the damage";
        } else if (got > 0) {
            damage = "whitelist damaged: too short to hold a version";
        }
    } else {
        damage = "whitelist refused: no memory for it";
    }
    if (fd >= 0) dprintf(fd, "...\n");
    return damage;
}

void tavo_read_whitelist_from_file2(map* m, const char* path, int fd) {
    tavo_forget_whitelist_index();
    if (!m || !path) return;
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return;
    (void)tavo_read_whitelist_from_fd(m, file, fd);
    close(file);
}

void tavo_read_whitelist_from_file(map* m, const char* path) {
    tavo_read_whitelist_from_file2(m, path, -1);
}

void tavo_free_rules_whitelist(map* m) {
    // The common entry is cleared even for an empty map: a file whose only
    // list is the common one leaves the map empty, and the entry must not
    // outlive the whitelist it came with.
    wl_common_entry = nullptr;
    tavo_forget_whitelist_index();
    if (!m) return;
    static const unsigned char zero[sizeof(map)] = {};
    if (std::memcmp(m, zero, sizeof zero) == 0) return;
    // Releasing every node at once leaves the map as removing them one by one
    // would, in linear time.
    map_deinit_(&m->base);
    std::memset(static_cast<void*>(m), 0, sizeof(map));
}

extern "C" {

void tavo_read_whitelist_from_file(struct tavo_map* m, const char* path) {
    tavo_read_whitelist_from_file(tavo_map_record(m), path);
}

void tavo_read_whitelist_from_file2(struct tavo_map* m, const char* path, int fd) {
    tavo_read_whitelist_from_file2(tavo_map_record(m), path, fd);
}

void tavo_free_rules_whitelist(struct tavo_map* m) { tavo_free_rules_whitelist(tavo_map_record(m)); }

void tavo_free_wl_buffer(void) { release_heap_buffer(); }

uint32_t tavo_whitelist_api_version(void) { return wl_api_version; }

const unsigned char* tavo_common_whitelist_entry(void) { return wl_common_entry; }

}  // extern "C"

namespace tavo {

const unsigned char* wl_buffer_data() { return wl_buffer; }
std::size_t wl_buffer_capacity() { return wl_capacity; }
bool wl_buffer_on_heap() { return wl_buffer != wl_static_buffer; }
void wl_set_buffer_allocator(wl_buffer_alloc_fn fn) { wl_alloc = fn ? fn : std::malloc; }

}  // namespace tavo
