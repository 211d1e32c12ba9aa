// Realistic rule sources of any size, for the build benchmarks and the test
// that the storage of a generated source does not change.
//
//   tavo_test::write_generated_sources(dir, {.rules = 5000});
//
// The sources are a pure function of the shape: one tenth as many
// false-positive entries as rules, one rule in ten with "danger_files"
// (drawn from a few list files, so values repeat), one in four with
// "check_fp_list", 200 rce patterns and 10,000 black-listed hosts by default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavo_test {

struct generated_shape {
    int rules = 1000;
    int rce_patterns = 200;
    int black_hosts = 10000;
    // Names in each "suspicious_files_list.<group>" file; a few are endings
    // of others, so the ending test has work to do.
    int suspicious_names = 40;
};

// Writes rules.yaml and every list file mkbin reads into dir (which must
// exist). Returns false when a file cannot be written.
bool write_generated_sources(const std::string& dir, const generated_shape& shape);

// The rules.yaml text alone.
std::string generated_rules_yaml(const generated_shape& shape);

}  // namespace tavo_test

namespace tavo_test {

// One hooked call of a generated request: the function, the queue text the
// host holds for it (its letter first) and its arguments.
struct generated_call {
    std::string function;
    std::string text;
    std::vector<std::string> params;
};

// A request of calls hooked by the generated sources' "preffix" table: site
// reads, includes, decoders, eval, shell commands, mail and network calls,
// most harmless and a few that rules detect. A pure function of the seed;
// the queue text grows newest first and stops at about 1 KB.
std::vector<generated_call> generated_request(uint64_t seed, int calls);

}  // namespace tavo_test
