// The files of an installation as install and status see them: where each
// compiled file goes under the install root, in the order install renames
// them, and the reader checks both commands run on a file.
//
// Order (a worker that attaches between two renames sees a consistent set):
//   phptavorin.compiled.rules/autorules.<sha>.srule, .sruledump   per-script rules
//   phptavorin.compiled.rules/autorules.slist, .slistdump         the script list that names them
//   rules_whitelist
//   .rules, .rulesdump                                            (install renames a new dump just
//                                                                 before its new rules file)
//   .rules.v2                                                     the pattern database last
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What a file of the set is, which decides how it is checked.
enum class installed_kind { rules_file, dump, script_rules, script_rules_dump, script_list, script_list_dump,
                            whitelist, pattern_db };

struct installed_file {
    std::string name;      // its name in the sources directory (the current directory)
    std::string relative;  // its path under the install root
    installed_kind kind;
};

// The set that install puts in place: every compiled file present in the
// current directory, in install order.
std::vector<installed_file> compiled_files_here();

// Every file the runtime may attach from a root, in the same order: the
// fixed names, and the per-script files found in the script rules folder.
std::vector<installed_file> installed_files_under(const std::string& root);

// The install root given by --root (a relative one taken from the current
// directory), or the runtime's default; absolute, always ending with '/'.
std::string install_root_or_default(const char* root);

// The names in dir (ending with '/') of install's temporary copies
// (TAVO_INSTALL_TEMP_PREFIX), sorted.
std::vector<std::string> temporaries_in(const std::string& dir);

// Everything a child writes to the pipe fd until it closes it, then the
// child's wait status in *status; fd is closed.
std::string child_output(int fd, pid_t pid, int* status);

// Runs the reader's checks of the file's kind on path (the rules-file
// reader or the dump mapper with its checksum, the bounds proof, the
// pattern-database attach; a whitelist's header and size) in a child
// process, so that a damaged file ends only the child. True when they pass;
// otherwise *reason holds what the reader said (its lines, trimmed).
bool reader_accepts(const std::string& path, installed_kind kind, std::string* reason);

// The signature of a file that passed the checks (the root record's signs,
// the pattern database's header); false for kinds that have none.
bool file_signature(const std::string& path, installed_kind kind, int64_t* signature);

// The name install and status give a kind of file: "rules file", "mapped
// dump", "pattern database"...
const char* kind_name(installed_kind k);
