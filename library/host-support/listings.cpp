#include "listings.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "global_copy.h"
#include "map.h"
#include "pattern_db_format.h"
#include "pattern_db_link.h"
#include "rule_records.h"
#include "rules_group.h"
#include "tavo_storage.h"

namespace {

const map_base* root_map(unsigned char* field) { return &reinterpret_cast<const map*>(field)->base; }

// Calls visit(key, value) for every key of a storage map, in map order.
template <typename Visit>
void each_entry(const map_base* m, Visit visit) {
    map_iter it = map_iter_();
    for (const char* key = map_next_(m, &it); key != nullptr; key = map_next_(m, &it))
        visit(key, static_cast<const char*>(map_value_(&it)));
}

const char* printable(const char* text) { return text != nullptr ? text : ""; }

// The u64 word at offset of the mapped pattern database, when all of it
// lies inside the mapping.
bool pd_word(uint64_t offset, uint64_t* word) {
    const void* at = tavo_pd_database_ptr(offset);
    if (at == nullptr || offset > UINT64_MAX - 7 || tavo_pd_database_ptr(offset + 7) == nullptr) return false;
    std::memcpy(word, at, sizeof *word);
    return true;
}

// Adds the ids of the rule records a descriptor lists: after the
// descriptor, the offsets of its exclusion records ended by 0, then those of
// its rules. A rule of several functions has a record in each.
void add_pd_rules(uint64_t descriptor, std::set<int32_t>* rules) {
    if (pd_offset_is_none(descriptor) || descriptor > UINT64_MAX - PD_DESCRIPTOR_SIZE) return;
    uint64_t at = descriptor + PD_DESCRIPTOR_SIZE, word = 0;
    while (pd_word(at, &word) && word != 0) at += 8;
    for (at += 8; pd_word(at, &word) && word != 0; at += 8)
        if (uint64_t id = 0; !pd_offset_is_none(word) && pd_word(word, &id))
            rules->insert(static_cast<int32_t>(static_cast<uint32_t>(id)));
}

// The distinct rule ids of the mapped pattern database: those of its
// function descriptors and of its request-start and file-open descriptors.
int64_t count_pd_rules() {
    uint64_t word = 0;
    if (!pd_word(PD_HEADER_SIZE, &word)) return -1;  // no database mapped (offset 0 is no offset)
    std::set<int32_t> rules;
    for (const uint64_t field : {offsetof(pd_file_header, request_start), offsetof(pd_file_header, file_open)})
        if (pd_word(field, &word)) add_pd_rules(word, &rules);
    for (uint64_t at = PD_HEADER_SIZE; pd_word(at, &word) && word != 0; at += 8) add_pd_rules(word, &rules);
    return static_cast<int64_t>(rules.size());
}

}  // namespace

extern "C" {

TAVO_API void tavo_print_func_dict_letter(void) {
    global_data* root = tavo_global_copy;
    if (root == nullptr) return;
    const map_base* params = root_map(root->params);
    each_entry(params, [](const char* name, const char* info) {
        if (info != nullptr) std::printf("%c\t%s\n", info[0], name);
    });
    each_entry(root_map(root->groups), [&](const char* letter, const char* group_name) {
        if (group_name != nullptr && map_get_(params, group_name) == nullptr)
            std::printf("%c\t%s\n", letter[0], group_name);
    });
}

TAVO_API void tavo_print_func_dict(void) {
    global_data* root = tavo_global_copy;
    if (root == nullptr) return;
    const map_base* groups = root_map(root->groups);
    bool printed[256] = {};
    each_entry(root_map(root->params), [&](const char* name, const char* info) {
        if (info == nullptr) return;
        const auto letter = static_cast<unsigned char>(info[0]);
        if (printed[letter]) return;
        printed[letter] = true;
        const char key[2] = {info[0], '\0'};
        const auto* group_name = static_cast<const char*>(map_get_(groups, key));
        std::printf("%c\t%s\n", info[0], group_name != nullptr ? group_name : name);
    });
}

TAVO_API void tavo_print_groups_dict(void) {
    if (tavo_global_copy == nullptr) return;
    for (const rules_group* g = tavo_global_copy->rules_groups; g != nullptr; g = g->next)
        if (tavo_is_group_enabled(g, 0, 0) != 0) std::printf("%d\t%s\n", g->group_id, printable(g->group_name));
}

TAVO_API void tavo_func_foreach(tavo_func_callback cb) {
    if (cb == nullptr) return;
    if (tavo::pattern_db_func_foreach(cb) != 0) return;
    global_data* root = tavo_global_copy;
    if (root == nullptr) return;
    const map_base* params = root_map(root->params);
    const map_base* writeloggers = root_map(root->writeloggers);
    each_entry(params, [&](const char* name, const char* info) {
        cb(name, info, 1, map_get_(writeloggers, name) != nullptr ? 1 : 0, nullptr);
    });
    each_entry(writeloggers, [&](const char* name, const char*) {
        if (map_get_(params, name) == nullptr) cb(name, nullptr, 0, 1, nullptr);
    });
}

TAVO_API int64_t tavo_count_rules(void) {
    if (tavo_get_database_version() == 1) return count_pd_rules();
    if (tavo_global_copy == nullptr) return -1;
    // A chain that comes back on itself ends the count where it closes.
    int64_t count = 0;
    const rule* slow = tavo_global_copy->rules;
    for (const rule* r = slow; r != nullptr; r = r->next) {
        count++;
        if ((count & 1) == 0) slow = slow->next;
        if (r->next == slow) break;
    }
    return count;
}

TAVO_API global_data* tavo_get_global_data(void) { return tavo_global_copy; }

}  // extern "C"
