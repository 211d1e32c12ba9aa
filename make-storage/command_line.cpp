/*
 * Matches the first argument against a table of commands, sorts the remaining words into options
 * and operands, and runs the command only once they fit its row. The usage text and the error
 * messages are built from the same rows, so they follow the table that drives the parsing. The
 * handler receives the parsed line and queries its options through has and value.
 */
#include "command_line.h"
#include "messages.h"

#include <libgen.h>

#include <cstdio>
#include <cstring>

// Works for options without a value too, because the parser stores "" for them, never null.
bool command_line::has(const char* option) const { return value(option) != nullptr; }

const char* command_line::value(const char* option) const {
    const char* last = nullptr;  // an option given twice counts as its last
    for (const auto& [name, given] : options)
        if (std::strcmp(name, option) == 0) last = given;
    return last;
}

namespace {

std::string option_text(const command_option& o) {
    return o.value != nullptr ? std::string(o.name) + " " + o.value : std::string(o.name);
}

// What the [0277] message says the command takes.
std::string options_summary(const command& c) {
    if (c.options.empty()) return "it takes no options";
    std::string s = c.options.size() == 1 ? "the only option is " : "the options are ";
    for (std::size_t i = 0; i < c.options.size(); ++i) s += (i ? ", " : "") + option_text(c.options[i]);
    return s;
}

const command_option* find_option(const command& c, const char* word) {
    for (const command_option& o : c.options)
        if (std::strcmp(o.name, word) == 0) return &o;
    return nullptr;
}

// How many arguments may follow the required ones.
std::size_t further_operands(const command& c) {
    if (c.more == nullptr) return 0;
    const std::size_t n = std::strlen(c.more);
    // A trailing "..." lifts the limit: half the size_t maximum still leaves room to add the
    // required count without wrapping. Any other text allows one more argument. The n >= 3 test
    // keeps the pointer from falling before the start of a short text.
    return n >= 3 && std::strcmp(c.more + n - 3, "...") == 0 ? static_cast<std::size_t>(-1) / 2 : 1;
}

// "-x" and "--x" are options; "-" alone is an argument (a file name).
bool looks_like_option(const char* word) { return word[0] == '-' && word[1] != '\0'; }

}  // namespace

std::string command_synopsis(const command& c) {
    std::string s = c.name;
    for (const command_option& o : c.options) s += " [" + option_text(o) + "]";
    for (const char* operand : c.operands) s += std::string(" ") + operand;
    if (c.more != nullptr) s += std::string(" ") + c.more;
    return s;
}

std::string usage_text(const std::vector<command>& table, const char* program_path) {
    // basename may modify its argument: work on a copy.
    std::vector<char> copy(program_path, program_path + std::strlen(program_path) + 1);
    const std::string program = basename(copy.data());
    std::string text = "Usage:";
    for (const command& c : table) text += "\n  " + program + " " + command_synopsis(c) + "\n" + c.help;
    return text;
}

int run_command_line(const std::vector<command>& table, int argc, char** argv) {
    const char* program = argc >= 1 && argv[0] != nullptr ? argv[0] : "make-storage";
    const command* c = nullptr;
    for (const command& row : table)
        if (argc >= 2 && std::strcmp(argv[1], row.name) == 0) c = &row;
    if (c == nullptr) {
        std::fputs(usage_text(table, program).c_str(), stdout);
        return EXIT_USAGE_ERROR;
    }
    command_line line{argc, argv, {}, {}};
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        if (looks_like_option(word)) {
            const command_option* o = find_option(*c, word);
            // An option that takes a value but stands last has nothing to consume, so it is
            // refused like an unknown one.
            if (o == nullptr || (o->value != nullptr && i + 1 >= argc)) {
                std::fprintf(stderr, MSG_BAD_OPTION_0277, word, c->name, options_summary(*c).c_str());
                return EXIT_USAGE_ERROR;
            }
            // ++i consumes the value word, so it is not classified itself: even a value that
            // starts with "-" is taken as it stands.
            line.options.emplace_back(o->name, o->value != nullptr ? argv[++i] : "");
        } else if (line.operands.size() < c->operands.size() + further_operands(*c)) {
            line.operands.push_back(word);
        } else {
            std::fprintf(stderr, MSG_STRAY_ARGUMENT_USAGE_0295, word, c->name,
                         command_synopsis(*c).c_str());
            return EXIT_USAGE_ERROR;
        }
    }
    // Checked only after the last word, since options may stand before, between or after the
    // operands.
    if (line.operands.size() < c->operands.size()) {
        std::fputs(usage_text(table, program).c_str(), stdout);
        return EXIT_USAGE_ERROR;
    }
    return c->run(line);
}
