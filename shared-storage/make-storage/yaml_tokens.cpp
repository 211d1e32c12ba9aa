#include "yaml_tokens.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Runs the scanner over path: on_token sees every token but the stream end
// until it returns false.
void scan_path(const char* path, const yaml_reader_messages& msgs,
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

// One token as a replay needs it; its texts are NUL-terminated in the
// scan's text pool.
struct kept_token {
    yaml_mark_t start;
    std::size_t text = 0;    // scalar, alias or anchor value; tag handle
    std::size_t text2 = 0;   // tag suffix
    std::size_t length = 0;  // scalar length
    yaml_token_type_t type;
    yaml_scalar_style_t style;
};

struct kept_scan {
    std::vector<kept_token> tokens;  // every token before the stream end or the error
    std::string pool;                // the texts, each followed by a NUL
    bool failed = false;             // the scanner stopped with an error after the tokens
    std::string failure;             // then its "[0204] ..." message
};

struct kept_scans {
    bool on = false;
    std::unordered_map<std::string, kept_scan> by_path;
};
kept_scans kept;

std::size_t keep_text(std::string& pool, const yaml_char_t* text, std::size_t length) {
    const std::size_t at = pool.size();
    if (text != nullptr) pool.append(reinterpret_cast<const char*>(text), length);
    pool.push_back('\0');
    return at;
}

std::size_t keep_text(std::string& pool, const yaml_char_t* text) {
    return keep_text(pool, text, text ? std::strlen(reinterpret_cast<const char*>(text)) : 0);
}

void keep_token(kept_scan& scan, const yaml_token_t& t) {
    kept_token k{};
    k.start = t.start_mark;
    k.type = t.type;
    switch (t.type) {
        case YAML_SCALAR_TOKEN:
            k.text = keep_text(scan.pool, t.data.scalar.value, t.data.scalar.length);
            k.length = t.data.scalar.length;
            k.style = t.data.scalar.style;
            break;
        case YAML_ALIAS_TOKEN: k.text = keep_text(scan.pool, t.data.alias.value); break;
        case YAML_ANCHOR_TOKEN: k.text = keep_text(scan.pool, t.data.anchor.value); break;
        case YAML_TAG_TOKEN:
            k.text = keep_text(scan.pool, t.data.tag.handle);
            k.text2 = keep_text(scan.pool, t.data.tag.suffix);
            break;
        default: break;
    }
    scan.tokens.push_back(k);
}

// Reads all of path into a kept scan; false (nothing kept) when it cannot
// be opened or the scanner cannot start, so that the reader meets that
// failure itself.
bool keep_path(const char* path) {
    scan_state s;
    s.file = std::fopen(path, "r");
    if (!s.file) return false;
    s.parser_ready = yaml_parser_initialize(&s.parser) != 0;
    if (!s.parser_ready) return false;
    yaml_parser_set_input_file(&s.parser, s.file);
    kept_scan scan;
    for (;;) {
        if (!yaml_parser_scan(&s.parser, &s.token)) {
            scan.failed = true;
            scan.failure = yaml_syntax_message(path, s.parser);
            break;
        }
        s.token_held = true;
        const bool at_end = s.token.type == YAML_STREAM_END_TOKEN;
        if (!at_end) keep_token(scan, s.token);
        yaml_token_delete(&s.token);
        s.token_held = false;
        if (at_end) break;
    }
    kept.by_path.insert_or_assign(path, std::move(scan));
    return true;
}

void replay(const kept_scan& scan, const std::function<bool(const yaml_token_t&)>& on_token) {
    auto* pool = reinterpret_cast<yaml_char_t*>(const_cast<char*>(scan.pool.data()));
    for (const kept_token& k : scan.tokens) {
        yaml_token_t t{};
        t.type = k.type;
        t.start_mark = k.start;
        switch (k.type) {
            case YAML_SCALAR_TOKEN:
                t.data.scalar.value = pool + k.text;
                t.data.scalar.length = k.length;
                t.data.scalar.style = k.style;
                break;
            case YAML_ALIAS_TOKEN: t.data.alias.value = pool + k.text; break;
            case YAML_ANCHOR_TOKEN: t.data.anchor.value = pool + k.text; break;
            case YAML_TAG_TOKEN:
                t.data.tag.handle = pool + k.text;
                t.data.tag.suffix = pool + k.text2;
                break;
            default: break;
        }
        if (!on_token(t)) return;
    }
    if (scan.failed) fail("%s", scan.failure.c_str());
}

}  // namespace

void yaml_keep_tokens(bool on) { kept.on = on; }

void yaml_forget_kept_tokens() { kept.by_path.clear(); }

void yaml_scan_file_until(const char* path, const yaml_reader_messages& msgs,
                          const std::function<bool(const yaml_token_t&)>& on_token) {
    if (kept.on) {
        auto found = kept.by_path.find(path);
        if (found == kept.by_path.end() && keep_path(path)) found = kept.by_path.find(path);
        if (found != kept.by_path.end()) return replay(found->second, on_token);
    }
    scan_path(path, msgs, on_token);
}

void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token) {
    yaml_scan_file_until(path, msgs, [&](const yaml_token_t& t) {
        on_token(t);
        return true;
    });
}
