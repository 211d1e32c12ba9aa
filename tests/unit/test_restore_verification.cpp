// The restore verification on storages built in-process: a storage is built
// from a small source set, changed where a case says, and verified in a
// child process (a failure ends it) in the sources' directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "build_sequence.h"
#include "cli_support.h"
#include "env_table.h"
#include "global_data.h"
#include "groups_reader.h"
#include "map.h"
#include "region_allocator.h"
#include "restore_verification.h"
#include "rule_records.h"
#include "rules_recheck.h"

namespace {

using tavo_test::copy_dir_files;
using tavo_test::RunResult;
using tavo_test::run_in_child;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string GOOD_SOURCES = std::string(FIXTURES_DIR) + "/verify-good-sources";

// A storage area with its root record as pointer 0, built from the sources
// in dir by the build sequence.
struct built_storage {
    std::vector<unsigned char> area = std::vector<unsigned char>(4 << 20);
    global_data* g = nullptr;

    explicit built_storage(const TempDir& dir) {
        void* a = area.data();
        EXPECT_EQ(brp_malloc_init2(a, area.size()), 0);
        g = static_cast<global_data*>(brp_calloc(a, 1, static_cast<int32_t>(GLOBAL_DATA_SIZE)));
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(brp_make_pointers_table(a, 1), 0);
        EXPECT_EQ(brp_set_pointer_to_number(a, 0, g), 0);
        fill_params_list_full(dir.file("rce_patterns_list").c_str(), dir.file("suspicious_files_list").c_str(),
                              dir.file("black_urls_list").c_str(), dir.file("params_pattern_list").c_str(),
                              dir.file("rules.yaml").c_str(), dir.file("exclude_files_list").c_str(), a, g);
    }
    void* storage() { return area.data(); }
};

map* typed(unsigned char* field) { return reinterpret_cast<map*>(field); }

// The dump lines of a map in its iteration order.
std::string string_dump(unsigned char* field) {
    std::string out;
    map_iter it = map_iter_();
    while (const char* key = map_next_(&typed(field)->base, &it))
        out += "Array --" + std::string(key) + "-- --> --" + static_cast<const char*>(map_value_(&it)) + "--\n";
    return out;
}

std::string int_dump(unsigned char* field) {
    std::string out;
    map_iter it = map_iter_();
    while (const char* key = map_next_(&typed(field)->base, &it)) {
        int32_t v = 0;
        std::memcpy(&v, map_value_(&it), sizeof v);
        out += "Array --" + std::string(key) + "-- --> --" + std::to_string(v) + "--\n";
    }
    return out;
}

char* value_of(unsigned char* field, const char* key) {
    return static_cast<char*>(map_get_(&typed(field)->base, key));
}

RunResult verify(built_storage& s, const TempDir& dir, bool with_area) {
    return run_in_child([&] { test_restore_data(s.storage(), with_area ? s.storage() : nullptr); }, dir.path());
}

enum class dump { none, params, groups, writeloggers };

// A failure's standard error: its message and the map dump that follows it.
std::string expected_err(const char* message, dump dumped, global_data* g) {
    std::string err = message;
    switch (dumped) {
        case dump::none: break;
        case dump::params: err += string_dump(g->params); break;
        case dump::groups: err += string_dump(g->groups); break;
        case dump::writeloggers: err += int_dump(g->writeloggers); break;
    }
    return err;
}

struct storage_case {
    const char* what;
    std::function<void(global_data*, void* area)> change;
    bool with_area;
    const char* message;  // "" when the storage passes
    dump dumped;
};

void no_change(global_data*, void*) {}

const storage_case storage_cases[] = {
    {"as built", no_change, true, "", dump::none},
    {"as built, no area", no_change, false, "", dump::none},
    {"letter of a function", [](global_data* g, void*) { value_of(g->params, "fopen")[0] = 'X'; }, true,
     "[0141] Something wrong in STRING PREPARE\n", dump::params},
    {"name of a group", [](global_data* g, void*) { value_of(g->groups, "S")[0] = 'X'; }, true,
     "[0142] Something wrong in STRING PREPARE\n", dump::groups},
    {"danger mark lost", [](global_data* g, void*) { value_of(g->params, "system")[1] = 's'; }, true,
     "[0143] Something wrong in STRING DANGER PREPARE\n", dump::params},
    {"writelogger lost",
     [](global_data* g, void* area) {
         brp_map_remove_(&typed(g->writeloggers)->base, "fwrite", area);
         EXPECT_EQ(brp_map_set<int32_t>(typed(g->writeloggers), "fputs", -7, area), 0);
     },
     true, "[0144] Something wrong in WRITELOGGERS PREPARE\n", dump::writeloggers},
    {"signs", [](global_data* g, void*) { g->signs = 43; }, true, "[0190] Something wrong in signs\n", dump::none},
    {"false-positive chain lost", [](global_data* g, void*) { fp_list_set(&g->fp_rules, 0, nullptr); }, true,
     "[0098] Something wrong with yaml generator check. Can't find info for admin/zip.php. Empty list\n",
     dump::none},
    // Without an area the sections of the rules source are not compared.
    {"every section changed, no area",
     [](global_data* g, void* area) {
         value_of(g->params, "fopen")[0] = 'X';
         value_of(g->groups, "S")[0] = 'X';
         value_of(g->params, "system")[1] = 's';
         brp_map_remove_(&typed(g->writeloggers)->base, "fwrite", area);
         g->signs = 43;
         fp_list_set(&g->fp_rules, 0, nullptr);
     },
     false, "", dump::none},
    {"env table slot emptied, no area",
     [](global_data* g, void*) { env_slot_set(g->env_table, tavo_env_gencrc("HTTP_HOST"), nullptr); }, false,
     "[0120] Something wrong on env table test can't find HTTP_HOST\n", dump::none},
    {"rule moved to another group id", [](global_data* g, void*) { g->rules->group_id = 2; }, false,
     "[0128] Something wrong in rule id 11 and group. Should be in 2 but it is in 1\n", dump::none},
    // The list checks come first: a changed list fails before the sections.
    {"list entry lost, sections changed",
     [](global_data* g, void* area) {
         brp_map_remove_(&typed(g->black_urls)->base, "x", area);
         g->signs = 43;
     },
     true, "[0132] Something wrong on finding of x, filename: 'black_urls_list'\n", dump::none},
    {"hooked function lost after the sections",
     [](global_data* g, void* area) { brp_map_remove_(&typed(g->params)->base, "include", area); }, false,
     "[0146] Something wrong in STRING PREPARE_url\n", dump::params},
};

TEST(RestoreVerification, StorageChangesEndWithTheirMessage) {
    for (const auto& c : storage_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        copy_dir_files(GOOD_SOURCES, dir.path());
        built_storage s(dir);
        c.change(s.g, s.storage());

        const std::string expected = expected_err(c.message, c.dumped, s.g);
        const RunResult r = verify(s, dir, c.with_area);
        EXPECT_EQ(r.status, expected.empty() ? 0 : 255);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
}

// The steps run in a fixed order: with the faults of a step and of every
// later step present at once, the step's own message is the one reported.
// Faults that break the rules source itself (the walks' only failures) would
// stop the checking readers first, so they take part only without an area.
struct step_fault {
    const char* what;
    std::function<void(global_data*, void* area, const TempDir&)> apply;
    const char* message;
    dump dumped;
    bool needs_area;       // only a storage with an area reaches this check
    bool breaks_readers;   // the rules source no longer reads
};

void append_line(const TempDir& dir, const char* file, const char* line) {
    write_file(dir.file(file), tavo_test::read_file(dir.file(file)) + line);
}

const step_fault step_faults[] = {
    {"exclude list", [](global_data*, void*, const TempDir& d) { append_line(d, "exclude_files_list", "new.php\n"); },
     "[0130] Something wrong on finding of new.php\n", dump::none, false, false},
    {"black urls list", [](global_data*, void*, const TempDir& d) { append_line(d, "black_urls_list", "new.org\n"); },
     "[0132] Something wrong on finding of new.org, filename: 'black_urls_list'\n", dump::none, false, false},
    {"params list",
     [](global_data*, void*, const TempDir& d) { append_line(d, "params_pattern_list", "system: log_check_list\n"); },
     "[0135] Something wrong on params value checking system\n", dump::none, false, false},
    {"rce list", [](global_data*, void*, const TempDir& d) { append_line(d, "rce_patterns_list", "3|block|new\n"); },
     "[0139] Something wrong on rce checking 3|block|new\n\n", dump::none, false, false},
    {"transformators", [](global_data* g, void*, const TempDir&) { value_of(g->params, "fopen")[0] = 'X'; },
     "[0141] Something wrong in STRING PREPARE\n", dump::params, true, false},
    {"groups", [](global_data* g, void*, const TempDir&) { value_of(g->groups, "S")[0] = 'X'; },
     "[0142] Something wrong in STRING PREPARE\n", dump::groups, true, false},
    {"danger", [](global_data* g, void*, const TempDir&) { value_of(g->params, "system")[1] = 's'; },
     "[0143] Something wrong in STRING DANGER PREPARE\n", dump::params, true, false},
    {"writeloggers",
     [](global_data* g, void* area, const TempDir&) {
         brp_map_remove_(&typed(g->writeloggers)->base, "fwrite", area);
     },
     "[0144] Something wrong in WRITELOGGERS PREPARE\n", dump::writeloggers, true, false},
    {"signs", [](global_data* g, void*, const TempDir&) { g->signs = 43; }, "[0190] Something wrong in signs\n",
     dump::none, true, false},
    {"false-positive rules", [](global_data* g, void*, const TempDir&) { fp_list_set(&g->fp_rules, 0, nullptr); },
     "[0098] Something wrong with yaml generator check. Can't find info for admin/zip.php. Empty list\n",
     dump::none, true, false},
    {"hooked function",
     [](global_data* g, void* area, const TempDir&) { brp_map_remove_(&typed(g->params)->base, "include", area); },
     "[0146] Something wrong in STRING PREPARE_url\n", dump::params, false, false},
    {"rule walk", [](global_data*, void*, const TempDir& d) { std::remove(d.file("rules.yaml").c_str()); },
     "[0029] Failed to open file!\n", dump::none, false, true},
    {"env table",
     [](global_data* g, void*, const TempDir&) {
         env_slot_set(g->env_table, tavo_env_gencrc("HTTP_HOST"), nullptr);
     },
     "[0120] Something wrong on env table test can't find HTTP_HOST\n", dump::none, false, false},
    {"filing under groups", [](global_data* g, void*, const TempDir&) { g->rules->group_id = 2; },
     "[0128] Something wrong in rule id 11 and group. Should be in 2 but it is in 1\n", dump::none, false, false},
};

TEST(RestoreVerification, StepsRunInOrder) {
    constexpr std::size_t n = sizeof step_faults / sizeof step_faults[0];
    for (bool with_area : {true, false}) {
        auto takes_part = [&](const step_fault& f) { return with_area ? !f.breaks_readers : !f.needs_area; };
        for (std::size_t first = 0; first < n; ++first) {
            if (!takes_part(step_faults[first])) continue;
            SCOPED_TRACE(std::string(step_faults[first].what) + (with_area ? "" : ", no area"));
            TempDir dir;
            copy_dir_files(GOOD_SOURCES, dir.path());
            built_storage s(dir);
            for (std::size_t i = first; i < n; ++i)
                if (takes_part(step_faults[i])) step_faults[i].apply(s.g, s.storage(), dir);

            const std::string expected = expected_err(step_faults[first].message, step_faults[first].dumped, s.g);
            const RunResult r = verify(s, dir, with_area);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, expected);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(RestoreVerification, DumpsListEveryHookedFunction) {
    TempDir dir;
    copy_dir_files(GOOD_SOURCES, dir.path());
    built_storage s(dir);
    value_of(s.g->params, "fopen")[0] = 'X';
    const RunResult r = verify(s, dir, true);
    // Order is the map's own; the lines are these four.
    const std::string dumped = string_dump(s.g->params);
    for (const char* line : {"Array --system-- --> --Sd6--\n", "Array --include-- --> --Is0--\n",
                             "Array --fopen-- --> --Xs3--\n", "Array --fwrite-- --> --Fs0--\n"})
        EXPECT_NE(dumped.find(line), std::string::npos) << line;
    EXPECT_EQ(r.err, "[0141] Something wrong in STRING PREPARE\n" + dumped);
}

// The three functions the runtime needs, looked up in this order.
TEST(RestoreVerification, MissingHookedFunctionEndsWithItsMessage) {
    const struct {
        const char* preffix;
        const char* message;
    } cases[] = {
        {"  - I: [include]\n  - F: [fopen]\n", "[0145] Something wrong in STRING PREPARE_exec\n"},
        {"  - S: [system]\n  - F: [fopen]\n", "[0146] Something wrong in STRING PREPARE_url\n"},
        {"  - S: [system]\n  - I: [include]\n  - E: [eval]\n", "[0147] Something wrong in STRING PREPARE_file\n"},
        {"  - E: [eval]\n", "[0145] Something wrong in STRING PREPARE_exec\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (bool with_area : {true, false}) {
            TempDir dir;
            write_file(dir.file("rules.yaml"), std::string("preffix:\n") + c.preffix);
            built_storage s(dir);
            const RunResult r = verify(s, dir, with_area);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, c.message + string_dump(s.g->params));
        }
    }
}

TEST(RestoreVerification, NullRootFailsBeforeAnySource) {
    TempDir dir;  // no sources at all
    std::vector<unsigned char> area(4096);
    ASSERT_EQ(brp_malloc_init2(area.data(), area.size()), 0);
    ASSERT_EQ(brp_make_pointers_table(area.data(), 1), 0);
    for (bool with_area : {true, false}) {
        const RunResult r =
            run_in_child([&] { test_restore_data(area.data(), with_area ? area.data() : nullptr); }, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "[0140] Something wrong on restore pointer test\n");
    }
}

TEST(RestoreVerification, MissingOrBrokenRulesSource) {
    const struct {
        const char* what;
        const char* rules_yaml;  // null: removed after the build
        bool with_area;
        const char* err_prefix;
    } cases[] = {
        // The first reader of the file: the rule walk without an area, the
        // preffix reader with one.
        {"missing, no area", nullptr, false, "[0029] Failed to open file!\n"},
        {"missing, area", nullptr, true, "[0085] Failed to open file!\n"},
        {"syntax error, no area", "preffix: 'system\n", false, "[0204] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        copy_dir_files(GOOD_SOURCES, dir.path());
        built_storage s(dir);
        if (c.rules_yaml)
            write_file(dir.file("rules.yaml"), c.rules_yaml);
        else
            std::remove(dir.file("rules.yaml").c_str());
        const RunResult r = verify(s, dir, c.with_area);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
        if (c.rules_yaml == nullptr) {
            EXPECT_EQ(r.err, c.err_prefix);
        }
    }
}

// The two walks read the rules source to its end and compare nothing.
TEST(RuleWalks, ReadToTheEndOrFail) {
    const struct {
        const char* what;
        bool group_walk;
        const char* rules_yaml;  // null: no file
        const char* err_prefix;  // "" when the walk passes
    } cases[] = {
        {"rules, any source", false, "anything: [a, b]\nrules:\n  - rule:\n      id: 5\n", ""},
        {"groups, any source", true, "anything: [a, b]\n", ""},
        {"rules, empty file", false, "", ""},
        {"rules, missing", false, nullptr, "[0029] Failed to open file!\n"},
        {"groups, missing", true, nullptr, "[0076] Failed to open file!\n"},
        {"rules, syntax error", false, "rules: 'open\n", "[0204] "},
        {"groups, syntax error", true, "a: b\n c: [\n", "[0204] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.rules_yaml) write_file(dir.file("rules.yaml"), c.rules_yaml);
        const RunResult r = run_in_child(
            [&] {
                if (c.group_walk)
                    test_groups_detectors("rules.yaml", nullptr);
                else
                    test_detectors("rules.yaml", nullptr, nullptr);
            },
            dir.path());
        const bool passes = c.err_prefix[0] == '\0';
        EXPECT_EQ(r.status, passes ? 0 : 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
        if (passes || c.rules_yaml == nullptr) {
            EXPECT_EQ(r.err, c.err_prefix);
        }
    }
}

// ---- the filing of rules under their groups, built by hand -----------------

struct hand_storage {
    std::vector<unsigned char> area = std::vector<unsigned char>(1 << 16);
    rule* rules = nullptr;
    rule* last_rule = nullptr;
    rules_group* groups = nullptr;
    rules_group* last_group = nullptr;

    hand_storage() { EXPECT_EQ(brp_malloc_init2(area.data(), area.size()), 0); }

    rule* add_rule(int64_t id, int32_t group_id) {
        auto* r = static_cast<rule*>(brp_calloc(area.data(), 1, static_cast<int32_t>(RULE_SIZE)));
        r->id = id;
        r->group_id = group_id;
        if (last_rule)
            last_rule->next = r;
        else
            rules = r;
        last_rule = r;
        return r;
    }
    rules_group* add_group(int32_t group_id, std::initializer_list<rule*> members) {
        auto* g = static_cast<rules_group*>(brp_calloc(area.data(), 1, sizeof(rules_group)));
        g->group_id = group_id;
        group_member_link* last = nullptr;
        for (rule* m : members) {
            auto* link = static_cast<group_member_link*>(brp_calloc(area.data(), 1, GROUP_MEMBER_LINK_SIZE));
            link->rule_record = m;
            if (last)
                last->next = link;
            else
                g->members = link;
            last = link;
        }
        if (last_group)
            last_group->next = g;
        else
            groups = g;
        last_group = g;
        return g;
    }
    // A record that only shares an id with a listed rule.
    rule* twin(int64_t id) {
        auto* r = static_cast<rule*>(brp_calloc(area.data(), 1, static_cast<int32_t>(RULE_SIZE)));
        r->id = id;
        return r;
    }
};

TEST(CheckRulesGroupsList, FilingUnderGroups) {
    const struct {
        const char* what;
        std::function<void(hand_storage&)> make;
        const char* err;
    } cases[] = {
        {"no rules, any groups", [](hand_storage& h) { h.add_group(0, {h.twin(5)}); }, ""},
        {"rules in their groups",
         [](hand_storage& h) {
             rule* a = h.add_rule(1, 1);
             rule* b = h.add_rule(2, 2);
             rule* c = h.add_rule(3, 1);
             h.add_group(1, {a, c});
             h.add_group(2, {b});
             h.add_group(3, {});
         },
         ""},
        {"filed twice in its own group", [](hand_storage& h) {
             rule* a = h.add_rule(1, 4);
             h.add_group(4, {a});
             h.add_group(4, {a});
         }, ""},
        {"matched by id, not by record",
         [](hand_storage& h) {
             h.add_rule(8, 3);
             h.add_group(3, {h.twin(8)});
         },
         ""},
        {"group id 0", [](hand_storage& h) { h.add_rule(7, 0); }, "[0127] Something wrong in rule id 7 and group\n"},
        {"filed under another group",
         [](hand_storage& h) {
             rule* a = h.add_rule(9, 2);
             h.add_group(1, {a});
             h.add_group(2, {a});
         },
         "[0128] Something wrong in rule id 9 and group. Should be in 2 but it is in 1\n"},
        {"filed also under another group, later",
         [](hand_storage& h) {
             rule* a = h.add_rule(9, 2);
             h.add_group(2, {a});
             h.add_group(5, {h.twin(4), a});
         },
         "[0128] Something wrong in rule id 9 and group. Should be in 2 but it is in 5\n"},
        {"filed nowhere",
         [](hand_storage& h) {
             h.add_rule(1, 1);
             h.add_rule(4294967301LL, 3);
             h.add_group(1, {h.rules});
             h.add_group(3, {});
         },
         "[0129] Something wrong in rule id 4294967301 and group 3 does not exists\n"},
        {"member link without a rule is skipped",
         [](hand_storage& h) {
             rule* a = h.add_rule(3, 2);
             h.add_group(1, {nullptr});
             h.add_group(2, {nullptr, a});
         },
         ""},
        {"group id compared as 32-bit", [](hand_storage& h) {
             rule* a = h.add_rule(6, -1);
             h.add_group(-1, {a});
             h.add_rule(10, -2);
         }, "[0129] Something wrong in rule id 10 and group 4294967294 does not exists\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hand_storage h;
        c.make(h);
        const RunResult r = run_in_child([&] { check_rules_groups_list(h.rules, h.groups); }, dir.path());
        EXPECT_EQ(r.status, c.err[0] == '\0' ? 0 : 255);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
