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
#include "messages.h"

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
    return std::string(MSG_SYNTAX_ERROR_0204) + path + " at line " + counted(parser.problem_mark.line) +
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
template <typename OnToken>
void scan_path(const char* path, const yaml_reader_messages& msgs, const OnToken& on_token) {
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

// The kept tokens are a byte stream, a few bytes a token: per token one
// byte of type and scalar style, then its start mark as varints (index and
// line as signed differences from the token before, column as it is), then
// for a scalar its length. Their texts follow one another in the text pool,
// each with a NUL after it, in token order: a replay finds each text where
// the one before ended.
class kept_stream {
public:
    void reserve(std::size_t n) { bytes_.reserve(n); }
    void add(uint64_t v) {
        while (v >= 0x80) {
            bytes_.push_back(static_cast<char>((v & 0x7f) | 0x80));
            v >>= 7;
        }
        bytes_.push_back(static_cast<char>(v));
    }
    void add_difference(uint64_t now, uint64_t before) {
        const uint64_t d = now - before;  // modulo 2^64, so any order fits
        // Zigzag: small steps either way stay short.
        add((d << 1) ^ (static_cast<int64_t>(d) < 0 ? ~uint64_t{0} : 0));
    }
    void add_byte(unsigned char c) { bytes_.push_back(static_cast<char>(c)); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class stream_reader {
public:
    explicit stream_reader(const std::string& s)
        : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}
    bool more() const { return p_ < end_; }
    unsigned char byte() { return *p_++; }
    uint64_t value() {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char c = *p_++;
            v |= static_cast<uint64_t>(c & 0x7f) << shift;
            if ((c & 0x80) == 0) return v;
        }
    }
    uint64_t after(uint64_t before) {
        const uint64_t z = value();
        return before + ((z >> 1) ^ (~(z & 1) + 1));
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

struct kept_scan {
    kept_stream tokens;   // every token before the stream end or the error
    std::string pool;     // their texts, each followed by a NUL
    bool failed = false;  // the scanner stopped with an error after the tokens
    std::string failure;  // then its "[0204] ..." message
    yaml_mark_t last{};   // the mark of the last token kept
};

struct kept_scans {
    bool on = false;
    std::unordered_map<std::string, kept_scan> by_path;
};
kept_scans kept;

void keep_text(std::string& pool, const yaml_char_t* text, std::size_t length) {
    if (text != nullptr) pool.append(reinterpret_cast<const char*>(text), length);
    pool.push_back('\0');
}

void keep_text(std::string& pool, const yaml_char_t* text) {
    keep_text(pool, text, text ? std::strlen(reinterpret_cast<const char*>(text)) : 0);
}

void keep_token(kept_scan& scan, const yaml_token_t& t) {
    const bool scalar = t.type == YAML_SCALAR_TOKEN;
    static_assert(YAML_SCALAR_TOKEN < 32 && YAML_FOLDED_SCALAR_STYLE < 8, "type and style share a byte");
    scan.tokens.add_byte(static_cast<unsigned char>(t.type | (scalar ? t.data.scalar.style << 5 : 0)));
    scan.tokens.add_difference(t.start_mark.index, scan.last.index);
    scan.tokens.add_difference(t.start_mark.line, scan.last.line);
    scan.tokens.add(t.start_mark.column);
    scan.last = t.start_mark;
    switch (t.type) {
        case YAML_SCALAR_TOKEN:
            scan.tokens.add(t.data.scalar.length);
            keep_text(scan.pool, t.data.scalar.value, t.data.scalar.length);
            break;
        case YAML_ALIAS_TOKEN: keep_text(scan.pool, t.data.alias.value); break;
        case YAML_ANCHOR_TOKEN: keep_text(scan.pool, t.data.anchor.value); break;
        case YAML_TAG_TOKEN:
            keep_text(scan.pool, t.data.tag.handle);
            keep_text(scan.pool, t.data.tag.suffix);
            break;
        default: break;
    }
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
    // The texts, and the token stream, are about as long as the file.
    struct stat st {};
    if (fstat(fileno(s.file), &st) == 0 && st.st_size > 0) {
        const auto n = static_cast<std::size_t>(st.st_size);
        scan.pool.reserve(n);
        scan.tokens.reserve(n + n / 4);
    }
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

template <typename OnToken>
void replay(const kept_scan& scan, const OnToken& on_token) {
    auto* text = reinterpret_cast<yaml_char_t*>(const_cast<char*>(scan.pool.data()));
    auto next_text = [&text]() {
        yaml_char_t* at = text;
        text += std::strlen(reinterpret_cast<const char*>(at)) + 1;
        return at;
    };
    stream_reader in(scan.tokens.bytes());
    yaml_mark_t mark{};
    while (in.more()) {
        yaml_token_t t{};
        const unsigned char head = in.byte();
        t.type = static_cast<yaml_token_type_t>(head & 31);
        mark.index = in.after(mark.index);
        mark.line = in.after(mark.line);
        mark.column = in.value();
        t.start_mark = mark;
        switch (t.type) {
            case YAML_SCALAR_TOKEN:
                t.data.scalar.length = in.value();
                t.data.scalar.style = static_cast<yaml_scalar_style_t>(head >> 5);
                t.data.scalar.value = text;
                text += t.data.scalar.length + 1;
                break;
            case YAML_ALIAS_TOKEN: t.data.alias.value = next_text(); break;
            case YAML_ANCHOR_TOKEN: t.data.anchor.value = next_text(); break;
            case YAML_TAG_TOKEN:
                t.data.tag.handle = next_text();
                t.data.tag.suffix = next_text();
                break;
            default: break;
        }
        if (!on_token(t)) return;
    }
    if (scan.failed) fail("%s", scan.failure.c_str());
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

namespace {

// A kept scan of path, kept now if keeping is on and it is not kept yet;
// null when the file is to be scanned.
const kept_scan* kept_scan_of(const char* path) {
    if (!kept.on) return nullptr;
    auto found = kept.by_path.find(path);
    if (found == kept.by_path.end() && keep_path(path)) found = kept.by_path.find(path);
    return found != kept.by_path.end() ? &found->second : nullptr;
}

}  // namespace

void yaml_scan_file_until(const char* path, const yaml_reader_messages& msgs,
                          const std::function<bool(const yaml_token_t&)>& on_token) {
    if (const kept_scan* scan = kept_scan_of(path)) return replay(*scan, on_token);
    scan_path(path, msgs, on_token);
}

void yaml_scan_file(const char* path, const yaml_reader_messages& msgs,
                    const std::function<void(const yaml_token_t&)>& on_token) {
    const auto each = [&on_token](const yaml_token_t& t) {
        on_token(t);
        return true;
    };
    if (const kept_scan* scan = kept_scan_of(path)) return replay(*scan, each);
    scan_path(path, msgs, each);
}

void yaml_check_file(const char* path, const yaml_reader_messages& msgs) {
    if (const kept_scan* scan = kept_scan_of(path)) {
        if (scan->failed) fail("%s", scan->failure.c_str());
        return;
    }
    scan_path(path, msgs, [](const yaml_token_t&) { return true; });
}
