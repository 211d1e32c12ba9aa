/*
 * Turns the plain text lists of the rule sources into the structures the build works with: a map
 * of URLs, list masks inside an existing function map, a linked list of compiled patterns, and
 * sets of file name endings. The readers pass a callback to read_list_lines, which hands over one
 * buffer-sized piece at a time; the callback trims or parses the piece and adds it to its target.
 * File names can take a longer path: they gather in the heap list behind susp_list_head, are
 * reduced by shortest_endings, and then fill a set. That list is shared by the whole process, so
 * it has to be emptied between uses.
 */
#include "list_files.h"

#include <pcre.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fail.h"
#include "line_reader.h"
#include "messages.h"
#include "region_allocator.h"
#include "rule_compile.h"
#include "source_warnings.h"

namespace {

// Base-0 conversion of the whole text. A text that is not a number leaves
// errno at EINVAL (strtol may leave it at 0), so the callers' "(Errno:%d, %s)"
// messages say what went wrong; an overflow leaves it at ERANGE.
template <typename T, typename Convert, typename Overflowed>
int parse_whole_number(const char* text, T* out, Convert convert, Overflowed overflowed) {
    if (text == nullptr) {
        errno = EINVAL;
        return EINVAL;
    }
    // The conversions set errno on failure but do not clear it on success, so an ERANGE left by an
    // earlier call would look like an overflow here.
    errno = 0;
    char* end = nullptr;
    const T v = convert(text, &end);
    // Tested before the tail, so a number that is too big and also has trailing text reports
    // ERANGE, not EINVAL. *out is written only after both tests pass.
    if (errno == ERANGE && overflowed(v)) return ERANGE;
    // end == text covers an empty text or one that starts with no number; the second half refuses
    // leftovers, so "12a" and even "12 " fail.
    if (end == text || *end != '\0') {
        errno = EINVAL;
        return EINVAL;
    }
    *out = v;
    return 0;
}

}  // namespace

// The two limits are valid numbers in themselves: "9223372036854775807" gives INT64_MAX with errno
// at 0 and is accepted. They count as an overflow only together with ERANGE.
int parse_long(const char* text, int64_t* out) {
    return parse_whole_number<int64_t>(
        text, out, [](const char* s, char** end) -> int64_t { return std::strtoll(s, end, 0); },
        [](int64_t v) { return v == INT64_MIN || v == INT64_MAX; });
}

int parse_ulong(const char* text, uint64_t* out) {
    return parse_whole_number<uint64_t>(
        text, out, [](const char* s, char** end) -> uint64_t { return std::strtoull(s, end, 0); },
        [](uint64_t v) { return v == UINT64_MAX; });
}

// There is no quoting or escape for '#': "a#b.php" becomes "a".
void remove_comment(char* s) {
    if (s == nullptr) return;
    char* hash = std::strchr(s, '#');
    if (hash != nullptr) *hash = '\0';
}

namespace {

bool is_file_name_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The comment has to go first, so that the blanks in front of it become trailing ones. "  a.php #
// x\n" is cut to "  a.php ", then to "  a.php", then moved to "a.php".
void prepare_file_name(char* s) {
    if (s == nullptr) return;
    remove_comment(s);
    std::size_t len = std::strlen(s);
    while (len > 0 && is_file_name_blank(s[len - 1])) s[--len] = '\0';
    std::size_t lead = 0;
    while (lead < len && is_file_name_blank(s[lead])) ++lead;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (lead > 0) std::memmove(s, s + lead, len - lead + 1);
}

int strstr_rev(const char* text, const char* tail) {
    if (text == nullptr || tail == nullptr) return 0;
    std::size_t text_len = std::strlen(text);
    std::size_t tail_len = std::strlen(tail);
    // Refusing a tail longer than the text also keeps the backward walk below from stepping in
    // front of text.
    if (text_len == 0 || tail_len == 0 || tail_len > text_len) return 0;
    const char* t = text + text_len;
    const char* e = tail + tail_len;
    while (e != tail) {
        if (*--t != *--e) return 0;
    }
    return 1;
}

unsigned list_mask_bit(const char* token) {
    static const struct {
        const char* name;
        unsigned bit;
    } lists[] = {
        {"suspicious_files_list", LIST_MASK_SUSPICIOUS_FILES},
        {"black_urls_list", LIST_MASK_BLACK_URLS},
        {"rce_patterns_list", LIST_MASK_RCE_PATTERNS},
        {"log_check_list", LIST_MASK_LOG_CHECK},
    };
    if (token == nullptr) return 0;
    for (const auto& l : lists) {
        if (std::strcmp(token, l.name) == 0) return l.bit;
    }
    return 0;
}

namespace {

// The trimming of the map and pattern lines: leading spaces (the space
// character only), trailing space, tab, LF and CR. False for a blank line.
bool trim_list_line(const char* line, std::size_t len, const char** start, std::size_t* trimmed_len) {
    // A leading tab stays part of the text: "\tabc\n" gives "\tabc". A line of nothing but tabs is
    // still blank, because the trailing scan takes them.
    std::size_t b = 0;
    while (b < len && line[b] == ' ') ++b;
    std::size_t e = len;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\n' || line[e - 1] == '\r')) --e;
    // *start and *trimmed_len are not set for a blank line, so callers must test the result before
    // using them.
    if (e == b) return false;
    *start = line + b;
    *trimmed_len = e - b;
    return true;
}

}  // namespace

// ---- "black_urls_list" -----------------------------------------------------

int add_file_value_item_map(char* line, std::size_t len, brp_map* map, void* area) {
    const char* start = nullptr;
    std::size_t n = 0;
    // A blank line counts as success, so the reader goes on.
    if (!trim_list_line(line, len, &start, &n)) return 0;
    // The trimmed text has no terminator of its own at n, so the key is built as a separate heap
    // string.
    char* key = tavo_inner_strndup(start, n);
    if (key == nullptr) return -1;
    int rc = brp_map_set<int32_t>(map, key, 1, area);
    std::free(key);  // the map keeps its own copy of the key
    if (rc != 0) fail(MSG_FILE_URL_INIT_0001);
    return 0;
}

// The callback returns nothing, which read_list_lines takes as "go on". A failed key copy is
// reported here, a failed store already inside add_file_value_item_map.
void read_file_from_map(const char* path, brp_map* map, void* area) {
    read_list_lines(path, [&](char* line, std::size_t len) {
        if (add_file_value_item_map(line, len, map, area) != 0) fail(MSG_URL_CREATION_0002);
    });
}

// ---- "params_pattern_list" -------------------------------------------------

bool parse_params_line(char* line, std::size_t len, const char** name, unsigned* mask,
                       void (*unknown_list)(const char* token, void* ctx), void* ctx) {
    std::size_t i = 0;
    while (i < len && line[i] == ' ') ++i;
    std::size_t sep = i;
    while (sep < len && line[sep] != ':' && line[sep] != ' ') ++sep;
    // Nothing has been written yet at this point, so a refused line is left as it was.
    if (sep >= len) return false;  // no separator: not a params line
    line[sep] = '\0';
    *name = line + i;

    // For "exec: black_urls_list,log_check_list\n" the name is cut at index 4 and the scan starts
    // at 5, skips the space, cuts the first token at ',' and the second at '\n', and the mask
    // becomes LIST_MASK_BLACK_URLS | LIST_MASK_LOG_CHECK.
    unsigned bits = 0;
    std::size_t p = sep + 1;
    while (p < len) {
        while (p < len && (line[p] == ' ' || line[p] == ':')) ++p;
        if (p >= len) break;
        std::size_t tok = p;
        while (p < len && line[p] != ',' && line[p] != ' ' && line[p] != '\n' && line[p] != '\r') ++p;
        // list_mask_bit compares terminated strings, so each token needs a NUL. A token that runs
        // to the end of the line uses the one at line[len], which the caller must provide.
        if (p < len) line[p++] = '\0';  // cut the token and step over its delimiter
        const unsigned bit = list_mask_bit(line + tok);
        if (bit == 0 && unknown_list != nullptr) unknown_list(line + tok, ctx);
        bits |= bit;
    }
    *mask = bits;
    return true;
}

int add_params_value_item_map(char* line, std::size_t len, brp_map* params, void* area) {
    const char* parsed = nullptr;
    unsigned mask = 0;
    if (!parse_params_line(line, len, &parsed, &mask)) return 0;
    char* name = tavo_inner_strdup(parsed);
    if (name == nullptr) return 0;  // the line has no effect
    // A line that names no known list leaves the byte alone rather than resetting it.
    if (mask != 0) {
        auto* info = static_cast<unsigned char*>(brp_map_get_(&params->base, name, area));
        // The byte is replaced, not merged: when two lines name the same function, the later one
        // with a nonzero mask wins.
        if (info != nullptr) info[2] = static_cast<unsigned char>('0' + mask);
    }
    std::free(name);
    return 0;
}

namespace {

// What a params line asks for that the build cannot give: it names no list
// the runtime knows, or a function that no preffix letter lists.
void warn_params_line(const char* path, unsigned long line_number, const char* line, std::size_t len,
                      brp_map* params, void* area) {
    // Parsing cuts its text in place, so it runs on a copy; the caller still needs the raw line
    // for add_params_value_item_map.
    std::string text(line, len);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] == '#') return;  // blank, or meant as a comment
    // The parser takes a plain function pointer, so the callback cannot capture anything and gets
    // the position through its ctx argument.
    struct where {
        const char* path;
        unsigned long line;
    } at{path, line_number};
    const char* name = nullptr;
    unsigned mask = 0;
    const bool parsed = parse_params_line(
        text.data(), text.size(), &name, &mask,
        [](const char* token, void* ctx) {
            // These must match the names in list_mask_bit. They serve only for the suggestion, so
            // a name added there but not here would be accepted yet never suggested.
            static const char* const lists[] = {"suspicious_files_list", "black_urls_list", "rce_patterns_list",
                                                "log_check_list"};
            const auto* w = static_cast<const where*>(ctx);
            source_warning(w->path, w->line, 1, "unknown list \"%s\"%s: it is ignored", token,
                           did_you_mean(token, lists).c_str());
        },
        &at);
    if (!parsed) {
        source_warning(path, line_number, 1, "no ':' or space after the function name: the line is ignored");
        return;
    }
    if (brp_map_get_(&params->base, name, area) == nullptr)
        source_warning(path, line_number, 1,
                       "function \"%s\" is listed under no preffix letter: the line has no effect", name);
}

}  // namespace

void read_file_params_from_map(const char* path, brp_map* params, void* area) {
    unsigned long line_number = 1;  // of the piece being read
    read_list_lines(path, [&](char* line, std::size_t len) {
        const unsigned long this_line = line_number;
        // The number moves on only at a newline, so the pieces of one long line share it: a
        // 5000-byte line arrives as 4095 and 905 bytes, both reported under the same number.
        if (len > 0 && line[len - 1] == '\n') ++line_number;
        // This has to come before the next call, which writes NULs into the line.
        if (source_warnings_on()) warn_params_line(path, this_line, line, len, params, area);
        if (add_params_value_item_map(line, len, params, area) != 0) fail(MSG_PARAM_CREATION_0006);
    });
}

// ---- "rce_patterns_list" ---------------------------------------------------

int split_rce_line(char* text, char** action, char** expression) {
    char* bar1 = std::strchr(text, '|');
    if (bar1 == nullptr) return 0;
    // Both bars are found before either is cut, so a text with one bar stays whole. "7|log|a|b"
    // gives the action "log" and the expression "a|b".
    char* bar2 = std::strchr(bar1 + 1, '|');
    if (bar2 == nullptr) return 1;
    *bar1 = '\0';
    *bar2 = '\0';
    *action = bar1 + 1;
    *expression = bar2 + 1;
    return 2;
}

// The field is compared as it stands, without trimming or case folding: " log" and "LOG" both give
// 0.
int rce_action_is_log(const char* action) { return std::strcmp(action, "log") == 0 ? 1 : 0; }

namespace {

// Keeps a blank line apart from a failed allocation: the reader goes on after the first and gives
// up after the second.
enum class rce_line { added, blank, failed };

// Builds one record from a line and links it as the very last step, so a blank line or a failure
// leaves the list ending at prev unchanged. The caller's line is not modified.
rce_line add_rce_line(rce_pattern* prev, char* line, std::size_t len, void* area, rce_pattern** added) {
    auto* rec = static_cast<rce_pattern*>(brp_calloc(area, 1, static_cast<int32_t>(RCE_PATTERN_SIZE)));
    if (rec == nullptr) return rce_line::failed;

    const char* start = nullptr;
    std::size_t n = 0;
    if (!trim_list_line(line, len, &start, &n)) {
        brp_free(area, rec);
        return rce_line::blank;
    }

    // Splitting writes into the text, so it works on this copy. read_file_from_storage later
    // searches the untouched line for the column of a bad expression.
    char* text = tavo_inner_strndup(start, n);
    if (text == nullptr) {
        brp_free(area, rec);
        return rce_line::failed;
    }
    // A line without the two bars of "id|action|expression" is the
    // expression alone, which no action makes a logging one.
    const char* expr = text;
    int32_t log = 0;
    char* action = nullptr;
    char* third = nullptr;
    if (split_rce_line(text, &action, &third) == 2) {
        log = rce_action_is_log(action);
        expr = third;
    }
    // expr points into text, so the copy in the area must be made before text is freed.
    char* pattern = brp_strdup(area, expr);
    std::free(text);
    if (pattern == nullptr) {
        brp_free(area, rec);
        return rce_line::failed;
    }
    rec->pattern = pattern;
    rec->log = log;

    const stored_pcre re = compile_pcre_into_storage(area, pattern);
    rec->expr = re.expr;
    rec->status = re.status;

    // The record came zeroed, so its own next stays null and ends the list until another is added.
    // A pattern that did not compile is linked as well.
    if (prev != nullptr) prev->next = rec;
    *added = rec;
    return rce_line::added;
}

}  // namespace

// With a null prev, a blank line gives null just as a failure does, so the result alone does not
// tell them apart. read_file_from_storage calls add_rce_line directly and sees the difference.
rce_pattern* add_file_value_item_storage(rce_pattern* prev, char* line, std::size_t len, void* area) {
    rce_pattern* added = nullptr;
    switch (add_rce_line(prev, line, len, area, &added)) {
        case rce_line::added:
            return added;
        case rce_line::blank:
            return prev;
        case rce_line::failed:
            break;
    }
    return nullptr;
}

rce_pattern* read_file_from_storage(const char* path, void* area) {
    rce_pattern* head = nullptr;
    rce_pattern* last = nullptr;
    bool failed = false;
    unsigned long line_number = 1;  // of the piece being read
    read_list_lines(path, [&](char* line, std::size_t len) {
        const unsigned long this_line = line_number;
        if (len > 0 && line[len - 1] == '\n') ++line_number;
        rce_pattern* added = nullptr;
        switch (add_rce_line(last, line, len, area, &added)) {
            case rce_line::added:
                if (head == nullptr) head = added;
                last = added;
                // The record holds only a status, so pcre_refusal is asked for the reason, and
                // only when warnings are on.
                if (added->status < 0 && source_warnings_on()) {
                    const std::string why = pcre_refusal(added->pattern);
                    // Turns the place of the expression into a column counted from 1: in "7|log|("
                    // it starts at offset 6, so column 7 is reported. Column 1 is used when it is
                    // not found.
                    const char* at = std::strstr(line, added->pattern);
                    if (!why.empty())
                        source_warning(path, this_line, at ? static_cast<unsigned long>(at - line) + 1 : 1,
                                       "expression \"%s\" does not compile: %s: the runtime skips it",
                                       added->pattern, why.c_str());
                }
                return true;
            case rce_line::blank:
                return true;
            case rce_line::failed:
                break;
        }
        // read_list_lines also returns true when a handler stops it, so this flag carries the
        // failure. It makes the result null even if earlier records were already linked.
        failed = true;
        return false;
    });
    return failed ? nullptr : head;
}

// ---- suspicious-file lists and the exclude set -----------------------------

susp_list* susp_list_head = nullptr;
// Null exactly when susp_list_head is null. Appending goes through it, so the list is not walked
// for every new node.
susp_list* susp_list_tail = nullptr;


// Example: "x.php", ".php", "a.js", ".php" have last places 0, 3, 2 and 3. Reversed and sorted
// they read "php.", "php.x", "sj.a"; the second begins with the first and is dropped. Places 3 and
// 2 remain and are sorted, which gives "a.js", ".php".
std::vector<std::string> shortest_endings(const std::vector<std::string>& names) {
    // Every name that no other name ends is kept, once, where its last
    // occurrence stands: what appending the names one by one gives, when each
    // new name drops the listed names it ends and is dropped by a listed name
    // that ends it. A name without a dot is never kept. Sorted by their
    // reversed text, the names that share an ending follow the ending itself,
    // so one pass over them finds every covered name.
    std::unordered_map<std::string_view, std::size_t> last;
    // The keys are views into names, so names must not change while this map is in use.
    last.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty() && names[i].find('.') != std::string::npos) last[names[i]] = i;

    std::vector<std::pair<std::string, std::size_t>> reversed;
    reversed.reserve(last.size());
    for (const auto& [name, at] : last) reversed.emplace_back(std::string(name.rbegin(), name.rend()), at);
    std::sort(reversed.begin(), reversed.end());

    std::vector<std::size_t> kept;
    const std::string* ending = nullptr;
    for (const auto& [text, at] : reversed) {
        // Comparing with the latest kept ending is enough: in sorted order the texts that begin
        // with it stand directly behind it. A covered name does not replace it.
        if (ending != nullptr && text.compare(0, ending->size(), *ending) == 0) continue;
        ending = &text;
        kept.push_back(at);
    }
    // Goes from the order of the reversed texts back to file order.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (std::size_t at : kept) out.push_back(names[at]);
    return out;
}

std::vector<std::string> read_file_names(const char* path) {
    std::vector<std::string> names;
    read_list_lines(path, [&](char* line, std::size_t) {
        prepare_file_name(line);
        // The name is copied out because the next line reuses the same buffer. A line holding just
        // a comment is empty by now and is dropped.
        if (line[0] != '\0') names.emplace_back(line);
    });
    return names;
}

void add_susp_file_to_list(const char* path) {
    // The ending test runs over the listed names and the new ones together.
    std::vector<std::string> names;
    // The listed names go first and are copied, since their nodes are freed before the list is
    // rebuilt. A new name can therefore remove an older, longer one.
    for (susp_list* node = susp_list_head; node != nullptr; node = node->next) names.emplace_back(node->name);
    std::vector<std::string> added = read_file_names(path);
    // With nothing to add, the existing list is kept as it is.
    if (added.empty()) return;
    names.insert(names.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    const std::vector<std::string> kept = shortest_endings(names);

    free_susp_list();
    for (const std::string& name : kept) {
        auto* node = static_cast<susp_list*>(std::calloc(1, sizeof(susp_list)));
        if (node == nullptr) fail(MSG_PREPARING_SUSP_FILE_0003, path);
        // The extra zeroed byte is the terminator; the memcpy below copies only the characters.
        node->name = static_cast<char*>(std::calloc(name.size() + 1, 1));
        if (node->name == nullptr) {
            // The node is not linked yet, so free_susp_list could not reach it if the failure is
            // caught further up.
            std::free(node);
            fail(MSG_PREPARING_SUSP_FILE_0004, path, name.c_str());
        }
        std::memcpy(node->name, name.data(), name.size());
        node->prev = susp_list_tail;
        if (susp_list_tail != nullptr) susp_list_tail->next = node;
        else susp_list_head = node;
        susp_list_tail = node;
    }
}

void free_susp_list() {
    susp_list* node = susp_list_head;
    while (node != nullptr) {
        // next has to be read before its node is freed.
        susp_list* next = node->next;
        std::free(node->name);
        std::free(node);
        node = next;
    }
    // Resetting both ends lets a new list be built and makes a second call do nothing.
    susp_list_head = nullptr;
    susp_list_tail = nullptr;
}

void print_susp_list() {
    for (susp_list* node = susp_list_head; node != nullptr; node = node->next) std::printf("%s\n", node->name);
}

void read_rev_ordered_set_from_list(rev_ordered_set* set, void* area) {
    std::vector<std::string> names;
    for (susp_list* node = susp_list_head; node != nullptr; node = node->next) names.emplace_back(node->name);
    read_rev_ordered_set_from_names(names, set, area);
}

void read_rev_ordered_set_from_names(const std::vector<std::string>& names, rev_ordered_set* set, void* area) {
    // An empty list never initialises the set, so the caller must have put it into a valid empty
    // state.
    if (names.empty()) return;
    // The set is sized for exactly this many names, so the count has to be taken from the same
    // vector that is inserted below.
    tavo_initialize_rev_ordered_set(set, static_cast<int32_t>(names.size()), area);
    for (const std::string& name : names)
        tavo_rev_ordered_set_insert(set, name.c_str(), static_cast<uint32_t>(name.size()));
}

void read_rev_ordered_set_from_file(const char* path, rev_ordered_set* set, void* area) {
    // Names left from an earlier suspicious-file list would otherwise be merged into this set; the
    // second call keeps these names out of the next list.
    free_susp_list();
    add_susp_file_to_list(path);
    read_rev_ordered_set_from_list(set, area);
    free_susp_list();
}

// Reads the file twice: once to count lines, once to insert. Blank and comment lines are counted
// too, so five lines of which two are comments give five slots and three names. Unlike the
// list-based reader it keeps names without a dot and inserts repeated ones again.
void read_rev_ordered_set_from_file_old(const char* path, rev_ordered_set* set, void* area) {
    int32_t lines = 0;
    if (!read_list_lines(path, [&](char*, std::size_t) { ++lines; })) return;
    tavo_initialize_rev_ordered_set(set, lines, area);
    read_list_lines(path, [&](char* line, std::size_t) {
        prepare_file_name(line);
        if (line[0] != '\0') tavo_rev_ordered_set_insert(set, line, static_cast<uint32_t>(std::strlen(line)));
    });
}
