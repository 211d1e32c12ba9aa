// make-storage: the rules compiler's command-line entry.
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "mkdump.h"
#include "test.h"
#include "mksbins.h"
#include "install.h"
#include "status.h"
#include "mkbin.h"
#include "replay.h"
#include "mkpd.h"
#include "mkwhitelist.h"
#include "check.h"
#include "show.h"
#include "tune.h"
#include "rwldump.h"
#include "yaml_tokens.h"

#ifndef TAVO_VERSION
#error "TAVO_VERSION is defined by the build (the project's version)"
#endif

namespace {

// The commands, in the order of the usage text. A command is one row: its
// name, its required arguments, its options, its lines of the usage text and
// what runs it. The man page, the bash completion and the README's table of
// commands are held to these rows by the test suite.
const std::vector<command> commands = {
    {"mkbin", {}, {}, "\tcreate .rules file from sources", [](const command_line&) { return mk_binfile(); }},
    {"check", {}, {}, "\treport on the sources: what mkbin warns about or fails on, every failing false-positive sample",
     [](const command_line&) { return check_sources(); }},
    {"mkdump", {"binfile", "dumpfile"}, {}, "\tcreate dump for mmap from the preivous step .rules file",
     [](const command_line& l) { return mk_mmap_dumpfile(l.operands[0], l.operands[1]); }},
    {"qtest", {"dumpfile"}, {}, "\tdumpfile quicktest",
     [](const command_line& l) { return test_mmap_dumpfile(l.operands[0], 1); }},
    {"test", {"dumpfile"}, {}, "\tdumpfile more thourough integrity test",
     [](const command_line& l) { return test_mmap_dumpfile(l.operands[0], 0); }},
    {"rwldump", {"rules_whitelist_file"}, {}, "\tdump rules whitelist file (v3, v4) content as yaml",
     [](const command_line& l) { return rules_whitelist_dumpfile(l.operands[0]); }},
    {"mksbins", {"rulesfile"}, {}, "       create per script rules files",
     [](const command_line& l) { return mk_host_binfiles(l.operands[0]); }},
    {"show", {"file"}, {}, "\tlist what a rules file or dump holds, as yaml",
     [](const command_line& l) { return show_storage_file(l.operands[0]); }},
    {"replay",
     {"trace"},
     {{"--root", "DIR"}, {"--rules-file", "FILE"}, {"--stats", nullptr}, {"--explain", nullptr}, {"--json", nullptr}},
     "\treplay the hooked calls of a trace through the runtime and check their verdicts",
     replay_trace_file},
    {"mkpd", {}, {{"--partial", nullptr}}, "\tcreate .rules.v2 pattern database from sources",
     [](const command_line& l) { return mk_pattern_db(l.has("--partial")); }},
    {"install", {}, {{"--root", "DIR"}, {"--user", "NAME"}, {"--rules-owner", "NAME"}, {"--event-log", "FILE"}}, "\tput the compiled files into the install root, each whole, by rename",
     install_command},
    {"status", {}, {{"--root", "DIR"}, {"--user", "NAME"}, {"--rules-owner", "NAME"}, {"--event-log", "FILE"}}, "\tshow what is installed and what a worker would attach",
     status_command},
    {"tune", {}, {{"--whitelist", "SOURCE"}, {"--syslog", nullptr}},
     "\tpropose the rules whitelist that silences the detections of event logs (- for standard input)",
     [](const command_line& l) { return tune_command(l.argc, l.argv); }, "events..."},
    {"mkwhitelist", {}, {}, "\twrite rules_whitelist from its source (rules_whitelist.yaml by default)",
     [](const command_line& l) { return mkwhitelist_command(l.argc, l.argv); }, "[source]"},
};

bool asks_for_help(const char* word) {
    return std::strcmp(word, "help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc >= 1 && argv[0] ? argv[0] : "make-storage";
    if (argc < 2 || asks_for_help(argv[1])) {
        std::fputs(usage_text(commands, program).c_str(), stdout);
        return EXIT_USAGE_ASKED;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("make-storage %s\n", TAVO_VERSION);
        return 0;
    }
    // Every reader and re-check of a run reads the same sources: each file
    // is scanned once and its tokens replayed to the others.
    yaml_keep_tokens(true);
    return run_command_line(commands, argc, argv);
}
