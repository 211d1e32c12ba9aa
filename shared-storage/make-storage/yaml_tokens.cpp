#include "yaml_tokens.h"

#include <cstdio>

#include "fail.h"

namespace {

std::string counted(std::size_t n) { return std::to_string(static_cast<unsigned long>(n + 1)); }

}  // namespace

std::string yaml_problem_text(const yaml_parser_t& parser) {
    std::string m = parser.problem ? parser.problem : "unknown error";
    if (parser.context)
        m += std::string(" (") + parser.context + " at line " + counted(parser.context_mark.line) + ", column " +
             counted(parser.context_mark.column) + ")";
    return m;
}

std::string yaml_syntax_message(const char* path, const yaml_parser_t& parser) {
    return std::string("[0204] Syntax error in ") + path + " at line " + counted(parser.problem_mark.line) +
           ", column " + counted(parser.problem_mark.column) + ": " + yaml_problem_text(parser) + "\n";
}

namespace {

// The file, the parser and the current token are released on every way out,
// a failure that unwinds through a reader included.
struct scan_state {
    FILE* file = nullptr;
    yaml_parser_t parser;
    bool parser_ready = false;
    yaml_token_t token;
    bool token_held = false;

    ~scan_state() {
        if (token_held) yaml_token_delete(&token);
        if (parser_ready) yaml_parser_delete(&parser);
        if (file) std::fclose(file);
    }
};

}  // namespace

void yaml_scan_file_until(const char* path, const yaml_reader_messages& msgs,
                          const std::function<bool(const yaml_token_t&)>& on_token) {
    scan_state s;
    s.file = std::fopen(path, "r");
    s.parser_ready = yaml_parser_initialize(&s.parser) != 0;
    if (!s.parser_ready) fail("%s", msgs.init_failed);
    if (!s.file) fail("%s", msgs.open_failed);
    yaml_parser_set_input_file(&s.parser, s.file);

    for (;;) {
        if (!yaml_parser_scan(&s.parser, &s.token)) {
            // Stop here: after an error the scanner yields only empty tokens,
            // and a reader waiting for the stream end would never finish.
            const std::string message = yaml_syntax_message(path, s.parser);
            yaml_parser_delete(&s.parser);
            s.parser_ready = false;
            fail("%s", message.c_str());
        }
        s.token_held = true;
        const bool at_end = s.token.type == YAML_STREAM_END_TOKEN;
        const bool go_on = !at_end && on_token(s.token);
        yaml_token_delete(&s.token);
        s.token_held = false;
        if (!go_on) break;
    }
}

void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token) {
    yaml_scan_file_until(path, msgs, [&](const yaml_token_t& t) {
        on_token(t);
        return true;
    });
}
