// make-storage: the rules compiler's command-line entry.
#include <libgen.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dump_commands.h"
#include "host_binfiles.h"
#include "install_command.h"
#include "mk_binfile.h"
#include "replay_command.h"
#include "mk_pattern_db.h"
#include "mkwhitelist_command.h"
#include "source_check.h"
#include "storage_listing.h"
#include "tune_command.h"
#include "whitelist_command.h"
#include "yaml_tokens.h"

#ifndef TAVO_VERSION
#error "TAVO_VERSION is defined by the build (the project's version)"
#endif

namespace {

void print_help(const char* program_path) {
    // basename may modify its argument: work on a copy.
    std::vector<char> copy(program_path, program_path + std::strlen(program_path) + 1);
    const char* n = basename(copy.data());
    std::printf(
        "Usage:\n"
        "  %s mkbin\n\tcreate .rules file from sources\n"
        "  %s mkdump binfile dumpfile\n\tcreate dump for mmap from the preivous step .rules file\n"
        "  %s qtest dumpfile\n\tdumpfile quicktest\n"
        "  %s test dumpfile\n\tdumpfile more thourough integrity test\n"
        "  %s rwldump rules_whitelist_file\n\tdump rules whitelist file (v3, v4) content as yaml\n"
        "  %s mksbins rulesfile\n       create per script rules files\n"
        "  %s show file\n\tlist what a rules file or dump holds, as yaml\n"
        "  %s replay trace\n\treplay the hooked calls of a trace through the runtime and check their verdicts\n"
        "\t(options before the trace: --root DIR, --rules-file FILE, --stats, --explain, --json)\n"
        "  %s mkpd [--partial]\n\tcreate .rules.v2 pattern database from sources\n"
        "  %s install [--root dir]\n\tput the compiled files into the install root, each whole, by rename\n"
        "  %s status [--root dir]\n\tshow what is installed and what a worker would attach",
        n, n, n, n, n, n, n, n, n, n, n);
}

struct command {
    const char* name;
    int min_argc;  // words on the command line, the program path included
    int (*run)(int argc, char** argv);
};

// Tried in this order; the first whose name matches exactly and whose
// argument count is reached runs. Further arguments are ignored, except by
// replay, which takes options before its trace.
const command commands[] = {
    {"mkbin", 2, [](int, char**) { return mk_binfile(); }},
    {"mkdump", 4, [](int, char** argv) { return mk_mmap_dumpfile(argv[2], argv[3]); }},
    {"qtest", 3, [](int, char** argv) { return test_mmap_dumpfile(argv[2], 1); }},
    {"test", 3, [](int, char** argv) { return test_mmap_dumpfile(argv[2], 0); }},
    {"rwldump", 3, [](int, char** argv) { return rules_whitelist_dumpfile(argv[2]); }},
    {"mksbins", 3, [](int, char** argv) { return mk_host_binfiles(argv[2]); }},
    {"mkpd", 2, [](int argc, char** argv) { return mk_pattern_db(argc >= 3 && std::strcmp(argv[2], "--partial") == 0); }},
    {"check", 2, [](int, char**) { return check_sources(); }},
    {"show", 3, [](int, char** argv) { return show_storage_file(argv[2]); }},
    {"replay", 3, [](int argc, char** argv) { return replay_trace_file(argc, argv); }},
    {"install", 2, install_command},
    {"status", 2, status_command},
    {"tune", 3, tune_command},
    {"mkwhitelist", 2, mkwhitelist_command},
};

// Exit statuses of the dispatch itself: the usage text asked for, and a
// command line that names no command or lacks arguments (so that a
// misspelt command in a script is not taken for success).
constexpr int EXIT_USAGE_ASKED = 0;
constexpr int EXIT_USAGE_ERROR = 2;

bool asks_for_help(const char* word) {
    return std::strcmp(word, "help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc >= 1 && argv[0] ? argv[0] : "make-storage";
    if (argc < 2 || asks_for_help(argv[1])) {
        print_help(program);
        return EXIT_USAGE_ASKED;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("make-storage %s\n", TAVO_VERSION);
        return 0;
    }
    // Every reader and re-check of a run reads the same sources: each file
    // is scanned once and its tokens replayed to the others.
    yaml_keep_tokens(true);
    for (const command& c : commands) {
        if (argc >= c.min_argc && std::strcmp(argv[1], c.name) == 0) return c.run(argc, argv);
    }
    print_help(program);
    return EXIT_USAGE_ERROR;
}
