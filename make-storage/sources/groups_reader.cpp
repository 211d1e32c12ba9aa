/*
 * Reads two group parts of a rules source: the groups listing, handed whole to the shared listing
 * reader, and the rules_group section, turned into a linked list of records in storage. The latter
 * is one pass over the YAML tokens that remembers which section and group it is in, whether the
 * next scalar is a key, and which field was named last. A block entry creates the record, a key
 * selects a field and the value after it fills that field. Unknown keys and odd values draw
 * warnings and reading goes on, while a failed allocation or an app_name_id that does not convert
 * ends the run.
 */
#include "groups_reader.h"

#include <cerrno>
#include <cstring>

#include "fail.h"
#include "list_files.h"
#include "messages.h"
#include "region_allocator.h"
#include "rules_reader.h"
#include "sections_reader.h"
#include "source_validation.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

int make_groups(const char* path, void* groups, void* storage, int checking) {
    // The value of a letter is the group name itself.
    return read_listing_section(path, "groups",
                                {MSG_FAILED_INITIALIZE_PARSER_0111, MSG_FAILED_OPEN_FILE_0112}, groups,
                                storage, checking, "", MSG_FIELDS_READING_0113);
}

namespace {

// A top-level key that names no section: the check of the source's shape
// has told about it already.
bool unknown_top_level_key(const char* key, const yaml_mark_t& mark) {
    // Only a key at column 0 can be a top-level one; an indented stray key is left for
    // make_groups_detectors to warn about.
    if (mark.column != 0) return false;
    for (const char* s : rules_source_sections)
        if (std::strcmp(s, key) == 0) return false;
    return true;
}

}  // namespace

// Returns the records in source order, or null when the section has no block entry. They start
// zeroed, so a field that a group leaves out is 0 or null, and a group without an enabled key is
// disabled.
rules_group* make_groups_detectors(const char* path, void* storage) {
    enum class field { none, group_id, group_name, app_name_id, enabled };
    bool in_section = false, in_group = false, is_key = false;
    bool stray_key_told = false;  // one word per entry about keys outside a group
    // Not reset between groups, so it is none only until the first known field of the source. If
    // one group ends with enabled and the next begins with a misspelt key, that key's value is
    // read as enabled.
    field state = field::none;
    rules_group* head = nullptr;
    rules_group* current = nullptr;
    // In the order of field without its none, because the warning below indexes it with the state
    // less one: app_name_id is 3 and stands at index 2.
    static const char* const field_names[] = {"group_id", "group_name", "app_name_id", "enabled"};
    static const char* const entry_key[] = {"group"};

    yaml_scan_file(
        path, {MSG_FAILED_INITIALIZE_PARSER_0071, MSG_FAILED_OPEN_FILE_0072},
        [&](const yaml_token_t& t) {
            switch (t.type) {
            case YAML_BLOCK_END_TOKEN:
                in_group = false;  // the field state stays selected
                return;
            case YAML_BLOCK_ENTRY_TOKEN: {
                // The dash itself makes the record, before the group key behind it is seen, so
                // dashes outside the section have to be passed over here.
                if (!in_section) return;
                auto* g = static_cast<rules_group*>(brp_calloc(storage, 1, sizeof(rules_group)));
                if (!g) fail(MSG_YAML_GENERATOR_NOT_0073);
                stray_key_told = false;
                if (current)
                    current->next = g;
                else
                    head = g;
                current = g;
                return;
            }
            case YAML_KEY_TOKEN:
                is_key = true;
                return;
            case YAML_VALUE_TOKEN:
                is_key = false;
                return;
            case YAML_SCALAR_TOKEN:
                break;
            default:
                return;
            }

            const char* s = yaml_scalar(t);
            const yaml_mark_t& mark = t.start_mark;
            if (is_key) {
                // Section names and group count only outside a group. In the stray key test the
                // flag is set by the last operand, so it goes up only when the warning is really
                // given, and the next block entry lowers it.
                if (!in_group) {
                    if (std::strcmp(s, "rules_group") == 0)
                        in_section = true;
                    else if (std::strcmp(s, "rules") == 0)
                        in_section = false;  // rule entries create no groups
                    else if (std::strcmp(s, "group") == 0)
                        in_group = true;
                    else if (in_section && !stray_key_told && !unknown_top_level_key(s, mark) &&
                             (stray_key_told = true))
                        source_warning_at(path, mark,
                                          "key \"%s\"%s in the rules_group section: each block entry here makes a "
                                          "rules group, this one without a number; \"rules_group\" belongs right "
                                          "before \"rules\"",
                                          s, did_you_mean(s, entry_key).c_str());
                } else if (std::strcmp(s, "group_id") == 0) {
                    state = field::group_id;
                } else if (std::strcmp(s, "group_name") == 0) {
                    state = field::group_name;
                } else if (std::strcmp(s, "app_name_id") == 0) {
                    state = field::app_name_id;
                } else if (std::strcmp(s, "enabled") == 0) {
                    state = field::enabled;
                } else if (state == field::none) {
                    source_warning_at(path, mark, "unknown group key \"%s\"%s: its value is ignored", s,
                                      did_you_mean(s, field_names).c_str());
                } else {
                    // An unknown key leaves the previous field selected.
                    source_warning_at(path, mark, "unknown group key \"%s\"%s: its value is read as the %s", s,
                                      did_you_mean(s, field_names).c_str(),
                                      field_names[static_cast<int>(state) - 1]);
                }
                return;
            }
            // current is null when a group key comes before the section's first block entry; there
            // is no record to fill then.
            if (!in_group || !current) return;
            switch (state) {
            case field::none:
                return;
            case field::group_id:
                current->group_id = rule_int_reading(s);
                if (!is_whole_integer(s))
                    source_warning_at(path, mark, "group_id \"%s\" is not a number: it is read as %d", s,
                                      current->group_id);
                return;
            case field::group_name: {
                // Copied into storage beside the record, so the list does not depend on the
                // scanner's text.
                char* copy = brp_strdup(storage, s);
                if (!copy) fail(MSG_YAML_PASER_NOT_0074, s);
                current->group_name = copy;
                return;
            }
            case field::app_name_id: {
                uint64_t v = 0;
                // Stricter than group_id, which stores whatever number was read and only warns:
                // text that does not convert stops here, with errno as the reason.
                if (parse_ulong(s, &v) != 0)
                    fail(MSG_CANT_CONVERT_UNSIGNED_0198, s, errno,
                         std::strerror(errno));
                current->app_name_id = static_cast<uint32_t>(v);
                return;
            }
            case field::enabled:
                // The comparison is exact: Yes, true and 1 all store 0 and draw the warning, while
                // no stores 0 silently.
                current->enabled = std::strcmp(s, "yes") == 0 ? 1 : 0;
                if (current->enabled == 0 && std::strcmp(s, "no") != 0)
                    source_warning_at(path, mark, "enabled \"%s\" is read as no: only \"yes\" enables a group", s);
                return;
            }
        });
    return head;
}
