#include "list_checks.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fail.h"
#include "line_reader.h"
#include "list_files.h"
#include "map.h"
#include "messages.h"
#include "rev_ordered_set.h"
#include "text_copies.h"

namespace {

// Appended to every entry to probe that a name the list does not hold is
// really absent (a lookup that answers "present" for anything would
// otherwise pass).
constexpr const char* ABSENCE_SUFFIX = "1______1";

// The entry with the absence suffix, always whole: cut to the line buffer,
// the probe of a name that fills a whole buffer piece would be the name
// itself and report a sound storage as damaged.
struct absence_probe {
    std::string text;
    explicit absence_probe(const char* entry) : text(std::string(entry) + ABSENCE_SUFFIX) {}
};

bool file_exists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

// Trimmed heap copy of a line; the check cannot go on without it.
char* trimmed_copy(const char* line, const char* path) {
    char* copy = tavo_my_strtrim(line);
    if (copy == nullptr) fail(MSG_NOT_ENOUGH_MEMORY_0209, path);
    return copy;
}

// Frees the trimmed copy of a line on every way out of a line check.
struct heap_text {
    char* text;
    ~heap_text() { std::free(text); }
};

}  // namespace

void check_file_rev_ordered_set(const char* path, void* set) {
    if (!file_exists(path)) return;
    const auto* s = static_cast<const rev_ordered_set*>(set);

    // The build's own reader decides which names the set must hold
    // (comments, trimming, dropped longer endings, duplicates).
    free_susp_list();
    add_susp_file_to_list(path);
    for (const susp_list* node = susp_list_head; node != nullptr; node = node->next) {
        if (tavo_rev_ordered_find(s, node->name, static_cast<uint32_t>(std::strlen(node->name))) < 0)
            fail(MSG_FINDING_0130, node->name);
        const absence_probe probe(node->name);
        if (tavo_rev_ordered_find(s, probe.text.data(), static_cast<uint32_t>(probe.text.size())) >= 0)
            fail(MSG_FINDING_SHOULD_ABSENT_0131, probe.text.c_str());
    }
    free_susp_list();
}

void check_file(const char* path, void* map) {
    if (!file_exists(path)) return;
    const auto* m = static_cast<const brp_map*>(map);

    read_list_lines(path, [&](char* line, std::size_t) {
        const heap_text name{trimmed_copy(line, path)};
        if (name.text[0] == '\0') return;  // the build stores no empty name
        if (map_get_(&m->base, name.text) == nullptr)
            fail(MSG_FINDING_FILENAME_0132, name.text, path);
        const absence_probe probe(name.text);
        if (map_get_(&m->base, probe.text.c_str()) != nullptr)
            fail(MSG_FINDING_SHOULD_ABSENT_0133, probe.text.c_str(),
                 path);
    });
}

int check_param(const char* line, std::size_t len, void* map) {
    const auto* m = static_cast<const brp_map*>(map);

    // Parsed by the params reader's own parser, on a copy: the line is the
    // caller's.
    std::string text(line, len);
    const char* name = nullptr;
    unsigned mask = 0;
    if (!parse_params_line(text.data(), text.size(), &name, &mask)) return 0;  // the build ignored it
    if (mask == 0) return 0;

    const auto* info = static_cast<const unsigned char*>(map_get_(&m->base, name));
    if (info == nullptr) fail(MSG_PARAMS_CHECKING_0134, name);
    if (static_cast<unsigned>(info[2] - '0') != mask)
        fail(MSG_PARAMS_VALUE_CHECKING_0135, name);
    return 0;
}

void check_file_param(const char* path, void* map) {
    if (!file_exists(path)) return;
    read_list_lines(path, [&](char* line, std::size_t) { check_param(line, std::strlen(line), map); });
}

void check_file_rce(const char* path, rce_pattern* list) {
    if (!file_exists(path)) return;

    // The messages print the line as read, its line feed included.
    read_list_lines(path, [&](char* line, std::size_t) {
        const heap_text copy{trimmed_copy(line, path)};
        if (copy.text[0] == '\0') return;
        // "id|action|pattern", split as the build splits it: the id is not
        // stored; the action says whether the pattern was stored as a log
        // pattern.
        char* action = nullptr;
        char* pattern = nullptr;
        switch (split_rce_line(copy.text, &action, &pattern)) {
            case 0: fail(MSG_RCE_CHECKING_0137, line);
            case 1: fail(MSG_RCE_CHECKING_0138, line);
            default: break;
        }
        const int32_t log_wanted = rce_action_is_log(action);

        for (const rce_pattern* rec = list; rec != nullptr; rec = rec->next) {
            if (rec->pattern != nullptr && std::strcmp(rec->pattern, pattern) == 0 && rec->log == log_wanted)
                return;
        }
        fail(MSG_RCE_CHECKING_0139, line);
    });
}
