#include "yaml_tokens.h"

#include <cstdio>

#include "fail.h"

void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token) {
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
            // Report and stop: after an error the scanner yields nothing useful.
            fprintf(stderr, "[0204] Syntax error in %s at line %lu, column %lu: %s\n", path,
                    static_cast<unsigned long>(parser.problem_mark.line + 1),
                    static_cast<unsigned long>(parser.problem_mark.column + 1),
                    parser.problem ? parser.problem : "unknown error");
            yaml_parser_delete(&parser);
            std::fclose(f);
            fail("%s", "");
        }
        if (token.type == YAML_STREAM_END_TOKEN) {
            yaml_token_delete(&token);
            break;
        }
        on_token(token);
        yaml_token_delete(&token);
    }
    yaml_parser_delete(&parser);
    std::fclose(f);
}
