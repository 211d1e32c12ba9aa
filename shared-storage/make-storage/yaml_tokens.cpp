#include "yaml_tokens.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdint>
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

// One token as a replay needs it, in 32 bytes; its texts are NUL-terminated
// in the scan's text pool. A file whose marks or texts do not fit these
// widths is not kept.
struct kept_token {
    uint64_t index;
    uint32_t line;
    uint32_t column;
    uint32_t text;    // scalar, alias or anchor value; tag handle
    uint32_t text2;   // tag suffix
    uint32_t length;  // scalar length
    uint8_t type;
    uint8_t style;
};
static_assert(sizeof(kept_token) == 32, "a kept token is 32 bytes");

// The tokens in fixed blocks: the store grows without copying what it holds,
// so it never needs twice its size on the way.
class kept_tokens {
public:
    static constexpr std::size_t block = 32768;
    void push_back(const kept_token& k) {
        if (count_ % block == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(block);
        }
        blocks_.back().push_back(k);
        ++count_;
    }
    template <typename F>
    bool each(F&& f) const {
        for (const auto& b : blocks_)
            for (const kept_token& k : b)
                if (!f(k)) return false;
        return true;
    }

private:
    std::vector<std::vector<kept_token>> blocks_;
    std::size_t count_ = 0;
};

struct kept_scan {
    kept_tokens tokens;     // every token before the stream end or the error
    std::string pool;       // the texts, each followed by a NUL
    bool failed = false;    // the scanner stopped with an error after the tokens
    std::string failure;    // then its "[0204] ..." message
};

struct kept_scans {
    bool on = false;
    std::unordered_map<std::string, kept_scan> by_path;
};
kept_scans kept;

constexpr uint64_t narrow_limit = UINT32_MAX;

// Appends a text and its NUL; false when the pool would outgrow 32-bit offsets.
bool keep_text(std::string& pool, const yaml_char_t* text, std::size_t length, uint32_t* at) {
    if (pool.size() + length + 1 > narrow_limit) return false;
    *at = static_cast<uint32_t>(pool.size());
    if (text != nullptr) pool.append(reinterpret_cast<const char*>(text), length);
    pool.push_back('\0');
    return true;
}

bool keep_text(std::string& pool, const yaml_char_t* text, uint32_t* at) {
    return keep_text(pool, text, text ? std::strlen(reinterpret_cast<const char*>(text)) : 0, at);
}

bool keep_token(kept_scan& scan, const yaml_token_t& t) {
    if (t.start_mark.line > narrow_limit || t.start_mark.column > narrow_limit) return false;
    kept_token k{};
    k.index = t.start_mark.index;
    k.line = static_cast<uint32_t>(t.start_mark.line);
    k.column = static_cast<uint32_t>(t.start_mark.column);
    k.type = static_cast<uint8_t>(t.type);
    bool ok = true;
    switch (t.type) {
        case YAML_SCALAR_TOKEN:
            ok = keep_text(scan.pool, t.data.scalar.value, t.data.scalar.length, &k.text);
            k.length = static_cast<uint32_t>(t.data.scalar.length);
            k.style = static_cast<uint8_t>(t.data.scalar.style);
            break;
        case YAML_ALIAS_TOKEN: ok = keep_text(scan.pool, t.data.alias.value, &k.text); break;
        case YAML_ANCHOR_TOKEN: ok = keep_text(scan.pool, t.data.anchor.value, &k.text); break;
        case YAML_TAG_TOKEN:
            ok = keep_text(scan.pool, t.data.tag.handle, &k.text) && keep_text(scan.pool, t.data.tag.suffix, &k.text2);
            break;
        default: break;
    }
    if (ok) scan.tokens.push_back(k);
    return ok;
}

// Reads all of path into a kept scan; false (nothing kept) when it cannot
// be opened, the scanner cannot start or the file is too large to keep, so
// that the reader meets that failure, or reads the file, itself.
bool keep_path(const char* path) {
    scan_state s;
    s.file = std::fopen(path, "r");
    if (!s.file) return false;
    s.parser_ready = yaml_parser_initialize(&s.parser) != 0;
    if (!s.parser_ready) return false;
    yaml_parser_set_input_file(&s.parser, s.file);
    kept_scan scan;
    // The texts are about as long as the file.
    struct stat st {};
    if (fstat(fileno(s.file), &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) < narrow_limit)
        scan.pool.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
        if (!yaml_parser_scan(&s.parser, &s.token)) {
            scan.failed = true;
            scan.failure = yaml_syntax_message(path, s.parser);
            break;
        }
        s.token_held = true;
        const bool at_end = s.token.type == YAML_STREAM_END_TOKEN;
        const bool kept_it = at_end || keep_token(scan, s.token);
        yaml_token_delete(&s.token);
        s.token_held = false;
        if (!kept_it) return false;
        if (at_end) break;
    }
    kept.by_path.insert_or_assign(path, std::move(scan));
    return true;
}

void replay(const kept_scan& scan, const std::function<bool(const yaml_token_t&)>& on_token) {
    auto* pool = reinterpret_cast<yaml_char_t*>(const_cast<char*>(scan.pool.data()));
    const bool to_end = scan.tokens.each([&](const kept_token& k) {
        yaml_token_t t{};
        t.type = static_cast<yaml_token_type_t>(k.type);
        t.start_mark.index = k.index;
        t.start_mark.line = k.line;
        t.start_mark.column = k.column;
        switch (t.type) {
            case YAML_SCALAR_TOKEN:
                t.data.scalar.value = pool + k.text;
                t.data.scalar.length = k.length;
                t.data.scalar.style = static_cast<yaml_scalar_style_t>(k.style);
                break;
            case YAML_ALIAS_TOKEN: t.data.alias.value = pool + k.text; break;
            case YAML_ANCHOR_TOKEN: t.data.anchor.value = pool + k.text; break;
            case YAML_TAG_TOKEN:
                t.data.tag.handle = pool + k.text;
                t.data.tag.suffix = pool + k.text2;
                break;
            default: break;
        }
        return on_token(t);
    });
    if (to_end && scan.failed) fail("%s", scan.failure.c_str());
}

}  // namespace

void yaml_keep_tokens(bool on) { kept.on = on; }

void yaml_keep_file(const char* path) {
    if (kept.on && kept.by_path.find(path) == kept.by_path.end()) keep_path(path);
}

void yaml_forget_kept_tokens() {
    kept.by_path.clear();
    malloc_trim(0);
}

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
