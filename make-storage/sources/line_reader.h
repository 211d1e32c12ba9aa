// Line reading for the plain list files ("rce_patterns_list",
// "black_urls_list", "params_pattern_list", "exclude_files_list", the
// "suspicious_files_list." files), shared by the build readers and their
// re-checks so that both see exactly the same lines.
//
// The file is read as text through a 4096-byte buffer: a line of more than
// 4095 bytes (its newline included) arrives as several consecutive pieces of
// at most 4095 bytes, each handed over as a line of its own. A read error
// ends the reading as the end of the file does.
#pragma once

#include <cstddef>
#include <type_traits>

inline constexpr std::size_t LIST_LINE_BUFFER_SIZE = 4096;

// Called for each piece: its text (NUL-terminated, writable, newline kept)
// and its length (strlen). Return true to go on, false to stop reading.
using list_line_handler = bool (*)(char* line, std::size_t len, void* ctx);

// Reads path line by line. Returns false, without calling the handler, when
// path is null or the file cannot be opened; true once it has been read
// (or the handler asked to stop).
bool read_list_lines(const char* path, list_line_handler handler, void* ctx);

// The same with any callable taking (char* line, std::size_t len) and
// returning bool (go on) or void (always go on).
template <typename F>
bool read_list_lines(const char* path, F&& f) {
    return read_list_lines(
        path,
        [](char* line, std::size_t len, void* ctx) -> bool {
            auto& fn = *static_cast<std::remove_reference_t<F>*>(ctx);
            if constexpr (std::is_void_v<decltype(fn(line, len))>) {
                fn(line, len);
                return true;
            } else {
                return static_cast<bool>(fn(line, len));
            }
        },
        const_cast<void*>(static_cast<const void*>(&f)));
}
