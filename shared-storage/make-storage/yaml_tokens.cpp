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

void yaml_scan_file_until(const char* path, const yaml_reader_messages& msgs,
                          const std::function<bool(const yaml_token_t&)>& on_token) {
    FILE* f = std::fopen(path, "r");
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        if (f) std::fclose(f);
        fail("%s", msgs.init_failed);
    }
    if (!f) {
        yaml_parser_delete(&parser);
        fail("%s", msgs.open_failed);
    }
    yaml_parser_set_input_file(&parser, f);

    for (;;) {
        yaml_token_t token;
        if (!yaml_parser_scan(&parser, &token)) {
            // Stop here: after an error the scanner yields only empty tokens,
            // and a reader waiting for the stream end would never finish.
            const std::string message = yaml_syntax_message(path, parser);
            yaml_parser_delete(&parser);
            std::fclose(f);
            fail("%s", message.c_str());
        }
        const bool at_end = token.type == YAML_STREAM_END_TOKEN;
        const bool go_on = !at_end && on_token(token);
        yaml_token_delete(&token);
        if (!go_on) break;
    }
    yaml_parser_delete(&parser);
    std::fclose(f);
}

void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token) {
    yaml_scan_file_until(path, msgs, [&](const yaml_token_t& t) {
        on_token(t);
        return true;
    });
}
