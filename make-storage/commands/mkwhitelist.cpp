/*
 * Builds the binary rules whitelist from its source and puts it in place under its final name. The
 * parsed entries are laid out as bytes in memory, written to a raw file in the current directory,
 * read back through the runtime's own reader and compared with the same entries, and only then
 * renamed. Until that rename a whitelist already installed stays as it was, and a failure after
 * the raw file is opened removes the raw file.
 */
#include "mkwhitelist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "byte_io.h"
#include "fail.h"
#include "map.h"
#include "messages.h"
#include "rules_whitelist.h"
#include "whitelist_source.h"

namespace {

constexpr const char* DEFAULT_SOURCE = "rules_whitelist.yaml";
constexpr const char* WL_FINAL = "rules_whitelist";
constexpr const char* WL_RAW = "rules_whitelist.raw";

// The version 4 file: its header, then per entry the path's field (the path
// and a zero byte) with its 16-bit size, the id count and the ids.
std::vector<unsigned char> whitelist_bytes(const std::vector<whitelist_entry>& entries) {
    // The vector starts zeroed, so header bytes outside api_version are written as zero.
    std::vector<unsigned char> out(sizeof(wl_file_header));
    tavo::store<uint32_t>(out.data() + offsetof(wl_file_header, api_version), WL_API_VERSION_4);
    for (const whitelist_entry& e : entries) {
        const std::size_t at = out.size();
        // For the path "/a.php" with two ids this adds 7 bytes of path and 8 of ids to the two
        // record heads. Resizing may move the buffer, so p is taken afterwards.
        out.resize(at + sizeof(wl_v4_path_head) + e.path.size() + 1 + sizeof(wl_v4_list) + 4 * e.ids.size());
        unsigned char* p = out.data() + at;
        // The size counts the zero byte, so the 16-bit field holds paths of up to 65534 bytes; the
        // 8-bit count below holds up to 255 ids.
        tavo::store<uint16_t>(p + offsetof(wl_v4_path_head, path_size), static_cast<uint16_t>(e.path.size() + 1));
        p += sizeof(wl_v4_path_head);
        std::memcpy(p, e.path.data(), e.path.size());
        p += e.path.size();
        *p++ = '\0';
        tavo::store<uint8_t>(p + offsetof(wl_v4_list, rule_count), static_cast<uint8_t>(e.ids.size()));
        p += sizeof(wl_v4_list);
        for (uint32_t id : e.ids) {
            tavo::store<uint32_t>(p, id);
            p += 4;
        }
    }
    return out;
}

// The ids of a version 4 list (its count byte, then the ids), largest first.
std::vector<uint32_t> list_ids(const unsigned char* list) {
    std::vector<uint32_t> ids;
    if (list == nullptr) return ids;
    const std::size_t count = tavo::load<uint8_t>(list);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(tavo::wl_id_at(list + 1, i));
    return ids;
}

// Sorting both sides makes the comparison ignore order but not repeats: 3, 9, 3 differs from 9, 3.
std::vector<uint32_t> largest_first(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

// The written file as the runtime reads it: every entry's list, the common
// one included, must be the source's. An empty string when it is.
std::string read_back_difference(const std::vector<whitelist_entry>& entries) {
    const int file = open(WL_RAW, O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    map m{};
    const char* damage = tavo_read_whitelist_from_fd(&m, file, -1);
    close(file);
    std::string difference;
    if (damage != nullptr) difference = damage;
    // The first entry with an empty path and a nonzero id is compared with the common list; any
    // other entry, a later empty path included, is looked up in the map.
    bool common_taken = false;
    for (const whitelist_entry& e : entries) {
        if (!difference.empty()) break;
        const bool nonzero = std::any_of(e.ids.begin(), e.ids.end(), [](uint32_t id) { return id != 0; });
        const unsigned char* list = nullptr;
        if (e.path.empty() && nonzero && !common_taken) {
            list = tavo_common_whitelist_entry();
            common_taken = true;
        } else if (const void* value = map_get_(&m.base, e.path.c_str())) {
            // The map's value bytes hold the list's address, not the list itself.
            std::memcpy(&list, value, sizeof list);
        }
        // A missing list counts as a difference even when the source entry has no ids, because
        // list_ids would return an empty vector for both.
        if (list == nullptr || largest_first(list_ids(list)) != largest_first(e.ids))
            difference = "the list of \"" + e.path + "\" is not read back as written";
    }
    tavo_free_rules_whitelist(&m);
    return difference;
}

void write_all(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first, since close and unlink may change it.
            const int e = errno;
            close(fd);
            unlink(WL_RAW);
            fail(MSG_CANT_WRITE_0423, WL_RAW, e, std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int mkwhitelist_command(int argc, char** argv) {
    const char* source = argc >= 3 ? argv[2] : DEFAULT_SOURCE;
    const std::vector<whitelist_entry> entries = read_whitelist_source(source);
    const std::vector<unsigned char> bytes = whitelist_bytes(entries);
    if (bytes.size() > WL_MAX_FILE_SIZE)
        fail(MSG_WHITELIST_WOULD_LARGER_0424, source);

    // A leftover raw file is truncated and reused, but a symbolic link under that name makes the
    // open fail.
    const int fd = open(WL_RAW, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int e = errno;
        fail(MSG_CANT_WRITE_0423, WL_RAW, e, std::strerror(e));
    }
    write_all(fd, bytes);
    // The data is synced before the rename, so the final name is not given to contents still
    // waiting to reach the disk.
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int e = errno;
        unlink(WL_RAW);
        fail(MSG_CANT_WRITE_0423, WL_RAW, e, std::strerror(e));
    }
    const std::string difference = read_back_difference(entries);
    if (!difference.empty()) {
        unlink(WL_RAW);
        fail(MSG_READ_BACK_DIFFERS_0425, WL_RAW, source, difference.c_str());
    }
    if (rename(WL_RAW, WL_FINAL) != 0) {
        const int e = errno;
        unlink(WL_RAW);
        fail(MSG_CANT_RENAME_0202, WL_RAW, WL_FINAL, e, std::strerror(e));
    }
    std::size_t ids = 0;
    for (const whitelist_entry& e : entries) ids += e.ids.size();
    std::printf("%s: %zu scripts, %zu rule ids, from %s\n", WL_FINAL, entries.size(), ids, source);
    return 0;
}
