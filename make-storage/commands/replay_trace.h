// The trace that replay drives the runtime with: requests, each with its
// script and its hooked calls with their arguments, and what each call is
// expected to give. A YAML file written by hand, read with libyaml's
// document interface:
//
//   level: 1                   # optional, for every check (default 0)
//   group: 0                   # optional, the group id asked for (default 0)
//   log_mode: 0                # optional (default 0)
//   application: "3"           # optional, the application id of the attach
//   whitelist: site.whitelist  # optional rules whitelist file, relative to the trace
//   requests:
//     - script: /var/www/html/index.php
//       start: none            # optional expectation of the request-start check
//       calls:
//         - function: eval
//           args: ["base64_decode('ZXZhbA==')"]
//           expect: 1001       # rule 1001 fires
//         - function: fopen
//           args: [readme.txt, r]
//           expect: none       # nothing fires
//         - function: system
//           script: /var/www/html/other.php   # the script changed before this call
//           expect: {rule: 1002, action_hint: 1, kind: common}
//
// A request may set level, group and log_mode of its own. Unknown keys are
// errors: a misspelt "expect" must not pass for a call without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct trace_expectation {
    bool fires = false;                  // false: nothing may fire
    int64_t rule_id = 0;                 // when fires
    std::optional<int64_t> action_hint;  // checked when given
    std::optional<int64_t> kind;         // TAVO_KIND_*, checked when given
};

struct trace_call {
    unsigned long line = 0;  // of the call's entry in the trace
    std::string function;
    std::vector<std::string> args;
    std::optional<std::string> script;  // a script change before the call
    std::optional<trace_expectation> expect;
};

struct trace_request {
    unsigned long line = 0;
    std::string script;
    std::optional<int64_t> level, group, log_mode;
    std::optional<trace_expectation> start;  // expectation of the request-start check
    std::vector<trace_call> calls;
};

struct replay_trace {
    int64_t level = 0, group = 0, log_mode = 0;
    std::optional<std::string> application;
    std::optional<std::string> whitelist;  // as written in the trace
    std::vector<trace_request> requests;
};

// Reads the trace at path. Ends the process with a numbered message naming
// the file, line and column on a syntax error, an unknown key or a value of
// the wrong shape.
replay_trace read_replay_trace(const char* path);
