// Writes the pattern database of the extension's .phpt suite: the rules of
// fixtures/rules/rules.yaml that a pattern database states, with the same
// ids, descriptions, levels and actions, so that the tests that apply run
// unchanged against it.
//
//   php-host-pattern-db PATH      (writes PATH, through PATH.tmp)
#include <cstdio>
#include <string>

#include "pattern_db_writer.h"

namespace {

constexpr uint32_t ACTION_LOG = 0;
constexpr uint32_t ACTION_BLOCK = 1;

pd_function& add_function(pd_description& d, const char* name, int8_t letter, uint64_t flags = 0) {
    pd_function& f = d.functions.emplace_back();
    f.name = name;
    f.letter = letter;
    f.flags = flags;
    return f;
}

pd_pattern pattern(const char* expression, uint32_t bit) {
    pd_pattern p;
    p.expression = expression;
    p.bit = bit;
    return p;
}

pd_rule rule(int32_t id, uint32_t action, int32_t level, const char* description, uint32_t bit) {
    return {.id = id, .action = action, .level = level, .group = 0, .description = description, .mask_bits = {bit}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    pd_description d;
    d.signature = 20261221;
    d.words = 1;
    d.initial_bits = {1};  // no rule fired: the script rules decide
    d.groups.push_back({.id = 1, .app_id = 0, .enabled = 1});

    // An eval right after a decoder; a shell command right after a decoder.
    pd_function& eval = add_function(d, "eval", 'E', PD_FLAG_CALL_TEXT);
    eval.call_text.push_back(pattern("^E\\|D\\|", 20));
    eval.rules.push_back(rule(1001, ACTION_BLOCK, 1, "eval of decoded data", 20));
    add_function(d, "base64_decode", 'D');
    add_function(d, "str_rot13", 'D');
    for (const char* shell : {"system", "exec", "passthru"}) {
        pd_function& f = add_function(d, shell, 'S', PD_FLAG_CALL_TEXT);
        f.call_text.push_back(pattern("^S\\|D\\|", 21));
        f.rules.push_back(rule(1002, ACTION_BLOCK, 1, "shell command right after a decoder", 21));
    }
    // An include of a file marked as danger; the start of a script known as bad.
    for (const char* include : {"include", "include_once", "require", "require_once"}) {
        pd_function& f = add_function(d, include, 'I', PD_FLAG_INCLUSION);
        f.rules.push_back(rule(1004, ACTION_BLOCK, 1, "include of a file marked as danger", 13));
    }
    d.request_start.emplace();
    d.request_start->name = "request start";
    d.request_start->flags = PD_FLAG_SCRIPT_NAME;
    d.request_start->script_name.push_back(pattern("/start_blocked\\.php$", 26));
    d.request_start->rules.push_back(rule(1007, ACTION_BLOCK, 1, "start of a script known as bad", 26));
    add_function(d, "fopen", 'F');

    // Markers in strrev's argument.
    pd_function& strrev = add_function(d, "strrev", 'R', PD_FLAG_PARAM0);
    strrev.param0.push_back(pattern("^log-me", 22));
    strrev.param0.push_back(pattern("^level-three", 23));
    strrev.param0.push_back(pattern("^31337", 24));
    strrev.param0.push_back(pattern("^band-me", 25));
    strrev.rules.push_back(rule(1003, ACTION_LOG, 1, "marker string reversed", 22));
    strrev.rules.push_back(rule(1005, ACTION_BLOCK, 3, "level three marker", 23));
    strrev.rules.push_back(rule(1006, ACTION_BLOCK, 1, "number marker", 24));
    strrev.rules.push_back(rule(90001, ACTION_LOG, 1, "block band marker", 25));

    // A marker written to a file, by fwrite or by its alias fputs.
    pd_function& fwrite = add_function(d, "fwrite", 'W', PD_FLAG_PARAM1);
    fwrite.param1.push_back(pattern("^write-me", 27));
    fwrite.rules.push_back(rule(1008, ACTION_BLOCK, 1, "marker written to a file", 27));

    std::string error;
    if (!write_pattern_database(d, argv[1], &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
