#include "paths.h"

#include <climits>
#include <cstdlib>
#include <cstring>

static_assert(PATH_MAX <= TAVO_PATH_MAX, "realpath answers must fit the path buffers");

namespace {

constexpr std::size_t PATH_LIMIT = TAVO_PATH_MAX - 1;  // bytes before the terminator

// Fails a path operation: out holds "" (when it has room) and the result is null.
char* fail_into(char* out, std::size_t out_size) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return nullptr;
}

}  // namespace

extern "C" TAVO_API char* tavo_resolve_path(const char* src, char* out) {
    if (out == nullptr) return nullptr;
    if (src == nullptr) return fail_into(out, TAVO_PATH_MAX);
    // A relative path stays relative: its leading ".." components are kept,
    // and removing its first component also removes the separator after it.
    const bool relative = src[0] != '/';
    std::size_t o = 0;
    auto put = [&](char c) {
        if (o >= PATH_LIMIT) return false;
        out[o++] = c;
        return true;
    };
    std::size_t i = 0;
    while (src[i] != '\0') {
        if (src[i] != '/') {
            if (!put(src[i])) return fail_into(out, TAVO_PATH_MAX);
            ++i;
            continue;
        }
        const char next = src[i + 1];
        if (next == '/') {  // "//": the first one goes
            ++i;
        } else if (next == '\0') {  // a trailing '/' goes, unless it is all there is
            if (o == 0 && !put('/')) return fail_into(out, TAVO_PATH_MAX);
            ++i;
        } else if (next == '.' && src[i + 2] == '/') {  // "/./" is "/"
            i += 2;
        } else if (next == '.' && src[i + 2] == '.' && src[i + 3] == '/') {  // "/../"
            std::size_t cut = o;  // start of the last written component
            while (cut > 0 && out[cut - 1] != '/') --cut;
            const std::size_t len = o - cut;
            const bool dots = len == 2 && out[cut] == '.' && out[cut + 1] == '.';
            const bool dot = len == 1 && out[cut] == '.';
            i += 3;
            if (!relative) {
                o = cut > 0 ? cut - 1 : 0;  // never above the root
            } else if (o == 0 || dots) {
                // Nothing left to remove: the path goes up from where it started.
                if ((o > 0 && !put('/')) || !put('.') || !put('.')) return fail_into(out, TAVO_PATH_MAX);
            } else if (dot) {
                out[cut] = '.';
                if (!put('.')) return fail_into(out, TAVO_PATH_MAX);
            } else if (cut > 0) {
                o = cut - 1;
            } else {
                o = 0;
                ++i;  // the separator after the removed first component
            }
        } else {
            if (!put('/')) return fail_into(out, TAVO_PATH_MAX);
            ++i;
        }
    }
    out[o] = '\0';
    return out;
}

extern "C" TAVO_API char* tavo_realpath_local(const char* path, const char* base, char* out, int out_size) {
    if (out == nullptr || out_size < 1) return nullptr;
    const std::size_t size = static_cast<std::size_t>(out_size);
    if (path == nullptr) return fail_into(out, size);
    char normal[TAVO_PATH_MAX];
    const char* result = normal;
    if (path[0] != '/') {
        if (base == nullptr) return fail_into(out, size);
        char joined[TAVO_PATH_MAX];
        if (tavo_resolve_path(base, joined) == nullptr) return fail_into(out, size);
        std::size_t len = std::strlen(joined);
        if (len > 0) joined[len++] = '/';  // fits: a normalised base leaves a byte for it
        const std::size_t path_len = std::strlen(path);
        if (len + path_len > PATH_LIMIT) return fail_into(out, size);
        std::memcpy(joined + len, path, path_len + 1);
        if (tavo_resolve_path(joined, normal) == nullptr) return fail_into(out, size);
    } else if (tavo_resolve_path(path, normal) == nullptr) {
        result = path;
    }
    const std::size_t len = std::strlen(result);
    if (len >= size) return fail_into(out, size);  // a cut path would name another file
    std::memmove(out, result, len + 1);
    return out;
}

extern "C" TAVO_API int tavo_translate_to_real_path(const char* path, const char* base, char* out, int out_size) {
    if (tavo_realpath_local(path, base, out, out_size) == nullptr) return 1;
    char resolved[TAVO_PATH_MAX];
    if (realpath(out, resolved) == nullptr) return 1;
    const std::size_t len = std::strlen(resolved);
    if (len >= static_cast<std::size_t>(out_size)) return 1;
    std::memcpy(out, resolved, len + 1);
    return 0;
}

bool tavo_parent_dir(const char* path, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return false;
    out[0] = '\0';
    if (path == nullptr) return false;
    const char* slash = std::strrchr(path, '/');
    const std::size_t len = slash == nullptr || slash == path ? 0 : static_cast<std::size_t>(slash - path);
    if (len == 0) {
        if (out_size < 2) return false;
        std::memcpy(out, "/", 2);
        return true;
    }
    if (len >= out_size) return false;
    std::memcpy(out, path, len);
    out[len] = '\0';
    return true;
}
