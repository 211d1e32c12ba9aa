// The command text as sh reads it: what the command rules match besides the
// text as written, so that quoting, $IFS, doubled slashes, wrapper commands
// and full paths do not hide the command a text runs.
//
// One pass over the text, word by word: each word is read with sh's quote
// removal ('...', "...", $'...', backslashes), $IFS splits it as a blank
// does, and the words are written out separated by one space, operators
// (| ; & && || ( ) $( ` < > ...) standing as words of their own. A word in
// command position (the first of a simple command) loses its folder, and a
// wrapper command there (env, command, exec, nohup, ...) is dropped with its
// options, so that the command it runs takes its place. Expansions that only
// hide text (${VAR:off:len}, ${VAR/x/y}, ${!x}, ...) become the marker byte
// TAVO_SHELL_HIDDEN, which no ordinary command holds.
#include "tavo_storage.h"

#include <cstring>

namespace {

// A wrapper command: dropped in command position with its options; the
// options in with_argument take the next word too, and operands words after
// the options are its own (timeout's duration).
struct wrapper {
    const char* name;
    const char* with_argument;
    int operands;
    bool assignments;  // NAME=VALUE words before the command are its own
};

constexpr wrapper WRAPPERS[] = {
    {"env", "uCS", 0, true},      {"command", "", 0, false}, {"exec", "a", 0, false},
    {"nohup", "", 0, false},      {"nice", "n", 0, false},   {"timeout", "ks", 1, false},
    {"setsid", "", 0, false},     {"stdbuf", "ioe", 0, false}, {"time", "fo", 0, false},
    {"builtin", "", 0, false},    {"busybox", "", 0, false}, {"sudo", "ugCDhprTU", 0, true},
    {"doas", "uC", 0, false},     {"ionice", "cnp", 0, false}, {"chrt", "", 1, false},
    {"xargs", "aEeIiLlnPsd", 0, false},
};

// Operators, longest first.
constexpr const char* OPERATORS[] = {"&&", "||", ";;", "|&", ">>", "<<", "<&", ">&", "&>", "<>", ">|", "$(",
                                     "|",  "&",  ";",  "(",  ")",  "<",  ">",  "`",  "\n", "{",  "}"};

// Whether an operator puts the next word in command position (redirections
// take a file name, which is no command).
bool starts_command(const char* op) {
    return std::strchr("<>", op[0]) == nullptr && std::strcmp(op, ")") != 0 && std::strcmp(op, "}") != 0 &&
           std::strcmp(op, "&>") != 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The operator at text[i], or null.
// { and } are operators only as whole words (at a word's start, with a
// blank, ';', a newline or the end after them), as sh reads them.
const char* operator_at(const char* text, std::size_t length, std::size_t i, bool word_start) {
    for (const char* op : OPERATORS) {
        std::size_t n = std::strlen(op);
        if (i + n <= length && std::memcmp(text + i, op, n) == 0) {
            if ((op[0] == '{' || op[0] == '}') &&
                (!word_start || (i + 1 < length && !is_blank(text[i + 1]) && text[i + 1] != ';' && text[i + 1] != '\n'))) {
                return nullptr;
            }
            return op;
        }
    }
    return nullptr;
}

struct reader {
    reader(const char* text_, std::size_t length_, char* out_, std::size_t cap_)
        : text(text_), length(length_), out(out_), cap(cap_) {}

    const char* text;
    std::size_t length;
    std::size_t i = 0;
    char* out;
    std::size_t cap;  // bytes of out before the terminator
    std::size_t o = 0;
    bool full = false;

    // The word being read, before it is written out.
    char word[1024];
    std::size_t w = 0;
    bool word_cut = false;
    bool word_started = false;  // quotes make a word even when empty

    void put(char c) {
        if (o >= cap) {
            full = true;
            return;
        }
        // Doubled slashes read as one, except in a URL's "//".
        if (c == '/' && o > 0 && out[o - 1] == '/' && !(o > 1 && out[o - 2] == ':')) return;
        out[o++] = c;
    }
    void put_text(const char* s, std::size_t n) {
        if (o > 0 && out[o - 1] != ' ') put(' ');
        for (std::size_t k = 0; k < n; k++) put(s[k]);
    }
    void add(char c) {
        word_started = true;
        if (w < sizeof word) {
            word[w++] = c;
        } else {
            word_cut = true;
        }
    }

    // The hidden marker for an expansion, its text skipped to the brace
    // that closes it (nested braces counted).
    void skip_braced() {
        int depth = 0;
        while (i < length) {
            char c = text[i++];
            if (c == '{') depth++;
            if (c == '}' && --depth <= 0) break;
        }
        add(TAVO_SHELL_HIDDEN);
    }

    // An expansion at text[i] ('$'): true when it splits the word (an
    // unquoted $IFS), which ends the word being read.
    bool expansion(bool quoted) {
        std::size_t start = i;
        i++;  // the '$'
        if (i >= length) {
            add('$');
            return false;
        }
        char c = text[i];
        if (c == '{') {
            std::size_t k = i + 1;
            while (k < length && is_name_char(text[k])) k++;
            bool plain = k > i + 1 && k < length && text[k] == '}' && is_name_start(text[i + 1]);
            if (plain) {
                bool ifs = k - (i + 1) == 3 && std::memcmp(text + i + 1, "IFS", 3) == 0;
                i = k + 1;
                if (ifs) {
                    if (!quoted) return true;
                    add(' ');
                    return false;
                }
                for (std::size_t m = start; m < i; m++) add(text[m]);
                return false;
            }
            skip_braced();  // ${VAR:off:len}, ${VAR/x/y}, ${#x}, ${!x}, ${VAR^^}, ...
            return false;
        }
        if (is_name_start(c)) {
            std::size_t k = i;
            while (k < length && is_name_char(text[k])) k++;
            bool ifs = k - i == 3 && std::memcmp(text + i, "IFS", 3) == 0;
            if (ifs) {
                i = k;
                if (!quoted) return true;
                add(' ');
                return false;
            }
            for (std::size_t m = start; m < k; m++) add(text[m]);
            i = k;
            return false;
        }
        if ((c >= '0' && c <= '9') || c == '@' || c == '*') {
            i++;  // a positional parameter, empty in a command PHP runs
            word_started = true;
            return false;
        }
        add('$');
        return false;
    }

    // Inside single quotes, text a nested shell (sh -c '...') reads as an
    // expansion: $IFS and ${IFS} as a blank, a hiding substitution as the
    // marker. True when text[i] ('$') starts one, which is then read.
    bool nested_expansion() {
        std::size_t k = i + 1;
        bool braced = k < length && text[k] == '{';
        if (braced) k++;
        std::size_t name = k;
        while (k < length && is_name_char(text[k])) k++;
        bool ifs = k - name == 3 && std::memcmp(text + name, "IFS", 3) == 0;
        if (ifs && (!braced || (k < length && text[k] == '}'))) {
            i = braced ? k + 1 : k;
            add(' ');
            return true;
        }
        if (!braced || k >= length || text[k] == 0) return false;
        bool hiding = k == name ? text[k] == '!' || text[k] == '#' : std::strchr(":/#%^,@[", text[k]) != nullptr;
        if (hiding) skip_braced();
        return hiding;
    }

    // $'...' with its C escapes decoded; i at the opening quote.
    void ansi_c_quoted() {
        i++;
        word_started = true;
        while (i < length && text[i] != '\'') {
            char c = text[i++];
            if (c != '\\' || i >= length) {
                add(c);
                continue;
            }
            char e = text[i++];
            switch (e) {
            case 'n': add('\n'); break;
            case 't': add('\t'); break;
            case 'r': add('\r'); break;
            case 'a': add('\a'); break;
            case 'b': add('\b'); break;
            case 'e': case 'E': add('\x1b'); break;
            case 'f': add('\f'); break;
            case 'v': add('\v'); break;
            case 'x': {
                int value = 0, digits = 0;
                while (digits < 2 && i < length && std::strchr("0123456789abcdefABCDEF", text[i]) != nullptr &&
                       text[i] != 0) {
                    char h = text[i++];
                    value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    digits++;
                }
                add(digits != 0 ? static_cast<char>(value) : 'x');
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0', digits = 1;
                    while (digits < 3 && i < length && text[i] >= '0' && text[i] <= '7') {
                        value = value * 8 + (text[i++] - '0');
                        digits++;
                    }
                    add(static_cast<char>(value & 0xff));
                } else {
                    add(e);  // \\ \' \" \? and anything else: the character itself
                }
            }
        }
        if (i < length) i++;  // the closing quote
    }

    // Reads one word at text[i] into word; stops at an unquoted blank or
    // operator, or after an unquoted $IFS.
    void read_word() {
        w = 0;
        word_cut = false;
        word_started = false;
        while (i < length) {
            char c = text[i];
            if (is_blank(c) || operator_at(text, length, i, false) != nullptr) return;
            if (c == '\\') {
                i++;
                if (i < length && text[i] == '\n') {
                    i++;  // a line continuation
                } else if (i < length) {
                    add(text[i++]);
                }
                continue;
            }
            if (c == '\'') {
                word_started = true;
                i++;
                while (i < length && text[i] != '\'') {
                    if (text[i] != '$' || !nested_expansion()) add(text[i++]);
                }
                if (i < length) i++;
                continue;
            }
            if (c == '$' && i + 1 < length && text[i + 1] == '\'') {
                i++;
                ansi_c_quoted();
                continue;
            }
            if (c == '"') {
                word_started = true;
                i++;
                while (i < length && text[i] != '"') {
                    char d = text[i];
                    if (d == '\\' && i + 1 < length && text[i + 1] != 0 && std::strchr("$`\"\\\n", text[i + 1]) != nullptr) {
                        if (text[i + 1] != '\n') add(text[i + 1]);
                        i += 2;
                    } else if (d == '$' && !(i + 1 < length && text[i + 1] == '(')) {
                        expansion(true);
                    } else {
                        add(d);
                        i++;
                    }
                }
                if (i < length) i++;
                continue;
            }
            if (c == '$' && !(i + 1 < length && text[i + 1] == '(')) {
                if (expansion(false)) return;
                continue;
            }
            add(c);
            i++;
        }
    }
};

const wrapper* wrapper_named(const char* name, std::size_t n) {
    for (const wrapper& wr : WRAPPERS) {
        if (std::strlen(wr.name) == n && std::memcmp(wr.name, name, n) == 0) return &wr;
    }
    return nullptr;
}

bool is_assignment(const char* word, std::size_t n) {
    if (n == 0 || !is_name_start(word[0])) return false;
    for (std::size_t k = 1; k < n; k++) {
        if (word[k] == '=') return true;
        if (!is_name_char(word[k])) return false;
    }
    return false;
}

}  // namespace

extern "C" TAVO_API size_t tavo_shell_read(const char* text, size_t length, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (text == nullptr) return 0;
    reader r(text, length, out, out_size - 1);
    bool command_position = true;
    const wrapper* in_wrapper = nullptr;  // whose options the next words may be
    bool takes_argument = false;          // the next word is an option's argument
    int operands = 0;                     // of the wrapper, still to come
    while (r.i < length && !r.full) {
        char c = text[r.i];
        if (is_blank(c)) {
            r.i++;
            continue;
        }
        if (const char* op = operator_at(text, length, r.i, true)) {
            r.i += std::strlen(op);
            if (op[0] == '\n') op = ";";
            r.put_text(op, std::strlen(op));
            command_position = starts_command(op);
            in_wrapper = nullptr;
            takes_argument = false;
            continue;
        }
        r.read_word();
        if (!r.word_started) continue;  // an unquoted $IFS before anything else
        const char* word = r.word;
        std::size_t n = r.w;
        if (command_position) {
            if (in_wrapper != nullptr) {
                if (takes_argument) {
                    takes_argument = false;
                    continue;
                }
                if (n > 1 && word[0] == '-') {
                    // An option; a letter of with_argument at its end takes
                    // the next word (-u NAME), one followed by text has it.
                    takes_argument = word[1] != '-' && word[n - 1] != 0 && std::strchr(in_wrapper->with_argument, word[n - 1]) != nullptr;
                    continue;
                }
                if (in_wrapper->assignments && is_assignment(word, n)) continue;
                if (operands > 0) {
                    operands--;
                    continue;
                }
            }
            if (is_assignment(word, n)) {
                r.put_text(word, n);  // VAR=value before the command stays: it is what the command inherits
                continue;
            }
            const char* slash = static_cast<const char*>(memrchr(word, '/', n));
            if (slash != nullptr && slash + 1 < word + n) {
                n -= static_cast<std::size_t>(slash + 1 - word);
                word = slash + 1;
            }
            if (const wrapper* wr = wrapper_named(word, n)) {
                in_wrapper = wr;
                operands = wr->operands;
                takes_argument = false;
                continue;
            }
            in_wrapper = nullptr;
            command_position = false;
        }
        r.put_text(word, n);
    }
    out[r.o] = '\0';
    return r.o;
}
