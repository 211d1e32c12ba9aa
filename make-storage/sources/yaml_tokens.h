// The token loop every rule-source reader runs: open the file, initialise a
// libyaml parser, hand each token to the reader until the stream ends, release
// each token, and stop the tool on a scanner error (libyaml only yields empty
// tokens after one, so a reader waiting for the stream end would never stop).
#pragma once

#include <yaml.h>

#include <functional>
#include <string>

// The reader's own numbered messages for the two set-up failures.
struct yaml_reader_messages {
    const char* init_failed;  // e.g. "[0009] Failed to initialize parser!\n"
    const char* open_failed;  // e.g. "[0010] Failed to open file!\n"
};

// Scans path token by token. on_token sees every token but the stream end;
// the token is released after the call returns. A syntax error ends the
// process with "[0204] ..." and status 255.
void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token);

// The same, but the reader may stop early: the scan ends (and the rest of
// the file is not read) as soon as on_token returns false.
void yaml_scan_file_until(const char* path, const yaml_reader_messages& msgs,
                          const std::function<bool(const yaml_token_t&)>& on_token);

// Scans path for its failures alone: what a reader that looks at no token
// meets (the open and set-up failures with its own messages, "[0204] ..."
// on a syntax error), without a replay when the file is kept.
void yaml_check_file(const char* path, const yaml_reader_messages& msgs);

// Keeping the tokens: while on, the first scan of a path reads the whole
// file once and keeps its tokens, and every later scan of that path (by any
// reader, in this process or a child forked after) replays them: each reader
// runs its own state machine over the same tokens and, when the file has a
// syntax error, meets the same "[0204] ..." failure after the same tokens.
// A replayed token carries its type, its start mark and its texts (scalar,
// alias, anchor, tag); its end mark is zero. A file that cannot be opened is
// not kept, so each reader still fails with its own message. The tool turns this on for its whole run: it never writes the sources it
// reads.
void yaml_keep_tokens(bool on);
// While keeping is on, scans path now if it is not kept yet (a parent does
// this before it forks, so that its children and its own later readers share
// the one scan). Nothing is reported: the readers meet any failure.
void yaml_keep_file(const char* path);
// Forgets every kept file and gives the memory back to the system.
void yaml_forget_kept_tokens();

// The message of a syntax error that parser met while reading path:
//   "[0204] Syntax error in rules.yaml at line 5, column 3: did not find
//    expected key (while parsing a block mapping at line 2, column 5)\n"
// Lines and columns count from 1; the part in parentheses is there when
// libyaml names a context.
std::string yaml_syntax_message(const char* path, const yaml_parser_t& parser);
// The problem alone: "did not find expected key (while parsing ...)".
std::string yaml_problem_text(const yaml_parser_t& parser);

// The scalar text of a scalar token (NUL-terminated by libyaml).
inline const char* yaml_scalar(const yaml_token_t& t) {
    return reinterpret_cast<const char*>(t.data.scalar.value);
}
