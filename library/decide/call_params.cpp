/*
 * Holds the arguments of the current call in a fixed registry, offers a heap-allocated linked list
 * as a second container, and tests the registry's values against the storage's lists. A call's
 * values are added first, then read by index or handed one by one to the fast checks, and the
 * registry is emptied before the next call's values go in. tavo_param_check ties this together:
 * its mask picks which lists of the attached root record are tried, and a hit is reported by
 * raising a letter to upper case. The registry is shared process-wide state without locking here,
 * while a linked list belongs to its caller.
 */
#include "call_params.h"

#include <cstdlib>
#include <cstring>

#include "function_info.h"
#include "global_copy.h"
#include "map.h"
#include "rce_pattern.h"
#include "rce_logger_flag.h"
#include "rev_ordered_set.h"
#include "stored_pcre.h"
#include "text_copies.h"

// Pins the node's layout at compile time: index ends at byte 20, and four bytes of padding bring
// next to 24. Reordering or resizing a field stops the build here.
static_assert(sizeof(tavo_param_node) == 40);
static_assert(offsetof(tavo_param_node, value) == 0);
static_assert(offsetof(tavo_param_node, name) == 8);
static_assert(offsetof(tavo_param_node, index) == 16);
static_assert(offsetof(tavo_param_node, next) == 24);
static_assert(offsetof(tavo_param_node, length) == 32);
static_assert(sizeof(tavo_param_list) == 24);
static_assert(offsetof(tavo_param_list, head) == 0);
static_assert(offsetof(tavo_param_list, tail) == 8);
static_assert(offsetof(tavo_param_list, count) == 16);
static_assert(offsetof(tavo_param_list, error) == 20);

// Each literal's NUL lands on byte 8, the first value byte, so an unused slot reads as its bare
// prefix. The first value written replaces that NUL, and from then on prefix and value read as one
// string.
param_registry tavo_param_registry = {
    {"PHPFP_A=", "PHPFP_B=", "PHPFP_C=", "PHPFP_D=", "PHPFP_E=", "PHPFP_F=", "PHPFP_G=", "PHPFP_H=", "PHPFP_I=",
     "PHPFP_J="},
    {},
    {},
    0,
};

namespace {

// Shortest parameters each fast check looks at.
constexpr int32_t RCE_MIN_LENGTH = 2;
// Compared with the recorded length of the whole parameter, scheme included, not with the
// extracted domain: "a.io" (4) is skipped, "b.com" (5) is looked up.
constexpr int32_t DOMAIN_MIN_LENGTH = 5;
constexpr int32_t SUSPICIOUS_MIN_LENGTH = 5;
// Room for an extracted domain, NUL included.
constexpr int DOMAIN_BUFFER = 256;

// The attached params map, or null: none is attached while detached and in
// pattern-database mode (the views outlive a release, the root record not).
const map_base* attached_params() {
    return tavo_global_copy != nullptr && tavo_views.params != nullptr ? &tavo_views.params->base : nullptr;
}

// The next parameter of the registry (the iterator every check uses).
struct param_view {
    const char* value;
    int32_t length;
};

// Offers the used slots to hit in the order they were added and stops at the first true, so later
// parameters are not examined after a hit. An empty registry gives false.
template <typename Fn>
bool any_param(Fn&& hit) {
    const param_registry& r = tavo_param_registry;
    for (int32_t i = 0; i < r.in_use && i < PARAM_SLOT_COUNT; ++i)
        if (hit(param_view{r.values[i], r.lengths[i]})) return true;
    return false;
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most n bytes of src and a NUL into out.
void copy_cut(char* out, const char* src, std::size_t n) {
    // Writes n + 1 bytes, so callers pass an n of at most the buffer size less one.
    std::memcpy(out, src, n);
    out[n] = '\0';
}

}  // namespace

// ---- registry -------------------------------------------------------------

extern "C" TAVO_API int tavo_add_func_param_value_add_new(const char* value, uint64_t length) {
    param_registry& r = tavo_param_registry;
    // An eleventh value is refused with -1 and leaves the ten held ones as they are.
    if (r.in_use < 0 || r.in_use >= PARAM_SLOT_COUNT) return -1;
    // A length of 1024 is kept, while 1025 and above become 1023.
    const int32_t recorded = length > PARAM_MAX_LENGTH ? PARAM_CUT_LENGTH : static_cast<int32_t>(length);
    // The value up to its NUL or its recorded length, then zeros through the
    // byte at the recorded length: readers by length see zeros past a short
    // text, readers by NUL never see what an earlier value left behind.
    char* out = r.slots[r.in_use] + PARAM_PREFIX_SIZE;
    std::size_t n = 0;
    if (value != nullptr) {
        // strnlen never looks past the recorded length, so value needs no NUL when it is at least
        // that long. With "ab" and length 5, n is 2, the memset clears offsets 2 to 5, and the
        // recorded length stays 5.
        n = strnlen(value, static_cast<std::size_t>(recorded));
        std::memcpy(out, value, n);
    }
    std::memset(out + n, 0, static_cast<std::size_t>(recorded) + 1 - n);
    r.lengths[r.in_use] = recorded;
    r.values[r.in_use] = out;
    ++r.in_use;
    return 0;
}

// Unlike the add above, this keeps the bytes behind an embedded NUL and records the full length
// instead of a cut one.
extern "C" TAVO_API int tavo_add_func_param_whole(const char* value, uint64_t length) {
    param_registry& r = tavo_param_registry;
    if (r.in_use < 0 || r.in_use >= PARAM_SLOT_COUNT) return -1;
    // A null value becomes an empty one, so the copy below is skipped and null is never read.
    if (value == nullptr) length = 0;
    if (length > static_cast<uint64_t>(INT32_MAX)) length = INT32_MAX;  // what an int length can say
    char* out = r.slots[r.in_use] + PARAM_PREFIX_SIZE;
    // Every byte up to the length, NULs included, and a NUL after them.
    std::size_t copied = length > PARAM_MAX_LENGTH ? PARAM_MAX_LENGTH : static_cast<std::size_t>(length);
    // The bound is hidden from the compiler, which would otherwise copy
    // inline with "rep movsq", twice as slow as the C library for the short
    // values of most calls.
    asm("" : "+r"(copied));
    if (copied != 0) std::memcpy(out, value, copied);
    out[copied] = '\0';
    r.lengths[r.in_use] = static_cast<int32_t>(length);
    // For a 5000-byte value the slot holds the first 1024 bytes, the recorded length is 5000 and
    // readers go to the caller's memory. The caller must therefore keep those bytes alive and
    // unchanged until the registry is emptied.
    r.values[r.in_use] = length > PARAM_MAX_LENGTH ? value : out;
    ++r.in_use;
    return 0;
}

extern "C" TAVO_API int tavo_add_func_param_value_new(const char* value, uint64_t length) {
    return tavo_add_func_param_value_add_new(value, length);
}

extern "C" TAVO_API int tavo_add_func_param_new(const char* value, uint64_t length) {
    return tavo_add_func_param_value_add_new(value, length);
}

// Nothing is released, as the slots are static. Pointers handed out earlier still point into them
// and will show the next call's values once the slots are refilled.
extern "C" TAVO_API void tavo_free_func_params_new(void) { tavo_param_registry.in_use = 0; }

extern "C" TAVO_API const char* tavo_get_params_index_new(int* index, int* length) {
    const param_registry& r = tavo_param_registry;
    // An index outside the used slots is set to -1, which is how tavo_get_params_new tells its
    // caller that the walk is over.
    if (index == nullptr || *index < 0 || *index >= r.in_use || *index >= PARAM_SLOT_COUNT) {
        if (index != nullptr) *index = -1;
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = r.lengths[*index];
    return r.values[*index];
}

// Start with *index at 0 and call until null comes back. With two values the index goes 0, 1, 2,
// and the third call returns null and leaves -1; further calls stay there.
extern "C" TAVO_API const char* tavo_get_params_new(int* index, int* length) {
    const char* value = tavo_get_params_index_new(index, length);
    if (index != nullptr && *index != -1) ++*index;
    return value;
}

extern "C" TAVO_API int tavo_get_params_new_numb(void) { return tavo_param_registry.in_use; }

// Returns the slot from its prefix on, so n = 2 gives text starting with "PHPFP_C=". The recorded
// length does not count those 8 bytes.
extern "C" TAVO_API const char* tavo_get_params_new_raw(int n) {
    const param_registry& r = tavo_param_registry;
    if (n < 0 || n >= PARAM_SLOT_COUNT || n >= r.in_use) return nullptr;
    return r.slots[n];
}

// ---- parameter list -------------------------------------------------------

extern "C" TAVO_API int tavo_add_func_param_value_add(tavo_param_list* list, const char* value, const char* name,
                                                      int length, int /*unused*/) {
    if (list == nullptr) return -1;
    // error is set on a bad length or a failed allocation and is not cleared by later adds or by
    // tavo_free_func_params, so a caller can test it once after a series of adds.
    if (length < 0) {
        list->error = 1;
        return -1;
    }
    const int recorded = length > PARAM_LIST_MAX_LENGTH ? PARAM_LIST_MAX_LENGTH : length;
    // Zeroed memory makes next null, so the node can end the list at once, and lets the failure
    // path free value and name even if neither was set.
    auto* node = static_cast<tavo_param_node*>(std::calloc(1, sizeof(tavo_param_node)));
    if (node != nullptr) {
        node->value = tavo_inner_strndup(value != nullptr ? value : "", static_cast<std::size_t>(recorded));
        node->name = tavo_inner_strdup(name);
    }
    // A null name is allowed and stays null; only a name that was given but could not be copied is
    // a failure. The node is not linked yet, so the list keeps its earlier nodes intact.
    if (node == nullptr || node->value == nullptr || (name != nullptr && node->name == nullptr)) {
        if (node != nullptr) {
            std::free(node->value);
            std::free(node->name);
            std::free(node);
        }
        list->error = 1;
        return -1;
    }
    node->length = recorded;
    if (list->head == nullptr) {
        node->index = 1;
        list->head = node;
        list->count = 1;
    } else {
        // Numbers start at 1 and continue from the tail, which must therefore be valid whenever
        // head is not null.
        node->index = list->tail->index + 1;
        list->tail->next = node;
        ++list->count;
    }
    list->tail = node;
    return 0;
}

extern "C" TAVO_API int tavo_add_func_param_value(tavo_param_list* list, const char* value, const char* /*unused*/,
                                                  int length) {
    return tavo_add_func_param_value_add(list, value, nullptr, length, 0);
}

extern "C" TAVO_API int tavo_add_func_param(tavo_param_list* list, const char* value, int length) {
    return tavo_add_func_param_value_add(list, value, nullptr, length, 0);
}

// Frees the nodes with their strings but not the list itself, which is left empty for reuse.
// Returns null when there was nothing to free, so a second call in a row returns null.
extern "C" TAVO_API tavo_param_list* tavo_free_func_params(tavo_param_list* list) {
    if (list == nullptr) return nullptr;
    const bool was_empty = list->head == nullptr;
    for (tavo_param_node* node = list->head; node != nullptr;) {
        // next has to be read before its node is freed.
        tavo_param_node* next = node->next;
        std::free(node->value);
        std::free(node->name);
        std::free(node);
        node = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    return was_empty ? nullptr : list;
}

// ---- function questions ---------------------------------------------------

extern "C" TAVO_API char* tavo_is_function_hooked(const char* name, char* out) {
    const map_base* params = attached_params();
    if (params == nullptr || name == nullptr || out == nullptr) return nullptr;
    const auto* info = static_cast<const char*>(map_get_(params, name));
    if (info == nullptr) return nullptr;
    // A stored info is at least three bytes before its NUL; stop at the NUL
    // all the same.
    const std::size_t n = strnlen(info, 3);
    // out needs room for three bytes and is not NUL-terminated when the info has three or more
    // characters. An info of "ab" gives 'a', 'b', 0.
    std::memcpy(out, info, n);
    std::memset(out + n, 0, 3 - n);
    return out;
}

// The flags are the third character of the info, read as a digit: '3' gives 3. It takes the three
// bytes that tavo_is_function_hooked fills.
extern "C" TAVO_API unsigned tavo_get_params_flags(const char* info) {
    if (info == nullptr) return 0;
    return static_cast<unsigned>(info[2] - '0');
}

extern "C" TAVO_API int tavo_is_eval_in_func_list(void) {
    // Without an attached params map the answer is yes, so eval counts as listed unless a map is
    // there to say otherwise.
    if (attached_params() == nullptr) return 1;
    char info[3];
    return tavo_is_function_hooked("eval", info) != nullptr ? 1 : 0;
}

// ---- fast checks ----------------------------------------------------------

extern "C" TAVO_API int tavo_fast_bad_syscall_detection_files(const char* /*text*/, const void* head) {
    if (head == nullptr || tavo_param_registry.in_use <= 0) return 0;
    return any_param([head](param_view p) {
               if (p.length < RCE_MIN_LENGTH) return false;
               for (auto* rp = static_cast<const rce_pattern*>(head); rp != nullptr; rp = rp->next) {
                   // Entries with a status of zero or less are switched off, but the walk goes on
                   // behind them.
                   if (rp->status <= 0) continue;
                   if (tavo_stored_pcre_exec(rp->expr, p.value, p.length) > 0) {
                       // Only the pattern that hit decides this, since the search ends with it.
                       // The flag is raised here and never lowered, so resetting it is left to
                       // other code.
                       if (rp->log == 1) tavo_rce_logger_flag = 1;
                       return true;
                   }
               }
               return false;
           })
               ? 1
               : 0;
}

extern "C" TAVO_API int tavo_fast_bad_syscall_detection_by_map_domain(const char* /*text*/,
                                                                      const tavo_map* domains) {
    if (domains == nullptr || tavo_param_registry.in_use <= 0) return 0;
    const auto* m = reinterpret_cast<const map_base*>(domains);
    return any_param([m](param_view p) {
               if (p.length < DOMAIN_MIN_LENGTH) return false;
               char domain[DOMAIN_BUFFER] = {};
               tavo_extract_domain_name(p.value, domain, DOMAIN_BUFFER);
               return map_get_(m, domain) != nullptr;
           })
               ? 1
               : 0;
}

extern "C" TAVO_API int tavo_fast_bad_syscall_detection_by_map_reverse(const void* set) {
    if (set == nullptr || tavo_param_registry.in_use <= 0) return 0;
    const auto* s = static_cast<const rev_ordered_set*>(set);
    return any_param([s](param_view p) {
               // The search reports a position, so 0 is a hit too and only a negative result is a
               // miss.
               return p.length >= SUSPICIOUS_MIN_LENGTH &&
                      tavo_rev_ordered_find_partial(s, p.value, static_cast<uint32_t>(p.length)) >= 0;
           })
               ? 1
               : 0;
}

extern "C" TAVO_API void tavo_extract_domain_name(const char* url, char* out, int size) {
    if (out == nullptr || size < 1) return;
    // One byte is kept for the NUL; with a size of 1 the result is the empty string.
    const std::size_t usable = static_cast<std::size_t>(size) - 1;
    if (url == nullptr) url = "";
    std::size_t len = std::strlen(url);
    if (len <= 3) {
        copy_cut(out, url, len < usable ? len : usable);
        return;
    }
    if (const char* scheme_end = std::strstr(url, "://")) {
        url = scheme_end + 3;
        len = std::strlen(url);
        if (len <= 3) {
            copy_cut(out, url, len < usable ? len : usable);
            return;
        }
    }
    if (std::memcmp(url, "www.", 4) == 0) url += 4;
    const std::size_t domain = std::strcspn(url, ":/");
    copy_cut(out, url, domain < usable ? domain : usable);
}

extern "C" TAVO_API void tavo_param_check(char* letter, const char* text, int mask) {
    const global_data* root = tavo_global_copy;
    if (letter == nullptr || mask == 0 || root == nullptr) return;
    // The patterns run first, and a hit there skips the domain lookup. Lists whose bit is missing
    // from mask are not touched.
    const bool hit =
        ((mask & LIST_MASK_RCE_PATTERNS) != 0 && tavo_fast_bad_syscall_detection_files(text, root->rce_patterns)) ||
        ((mask & LIST_MASK_BLACK_URLS) != 0 &&
         tavo_fast_bad_syscall_detection_by_map_domain(text, reinterpret_cast<const tavo_map*>(root->black_urls)));
    // A miss leaves the letter alone, so checks made one after another on the same letter add up:
    // once raised, it stays raised.
    if (hit) *letter = upper_ascii(*letter);
}
