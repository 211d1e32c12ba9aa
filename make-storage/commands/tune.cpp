/*
 * Turns logs of detection events into a proposed rules whitelist source on standard output.
 * tune_command reads the current source if one is named, then passes each log line through
 * read_event and triage_event, and the verdict files the event as a proposal, a refusal or a mere
 * count. Only after the last log does it print: the current entries with their added ids, then new
 * entries, then the refusals as comments. An unreadable log therefore ends the command before it
 * has printed any of the proposal.
 */
#include "tune.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_triage.h"
#include "messages.h"
#include "whitelist_source.h"

namespace {

using json = nlohmann::json;

constexpr int EXIT_ALL_SILENCED = 0;
constexpr int EXIT_SOME_NOT_SILENCED = 1;
constexpr int EXIT_BAD_COMMAND_LINE = 2;
constexpr int EXIT_UNREADABLE = 255;

// A text for a comment line: JSON-escaped (so that no byte of an event can
// end the comment and become a line of the source), cut to a readable size.
std::string comment_text(const std::string& text, std::size_t max = 120) {
    // Indent -1 keeps the text on one line, and true escapes all non-ASCII characters. With
    // replace, bytes that are not valid UTF-8 are substituted, where the default would throw.
    std::string quoted = json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    // The dots and the closing quote take 4 characters, so a cut text is exactly max long: 116 + 4
    // for 120. max must be at least 4, or the subtraction wraps.
    if (quoted.size() > max) quoted = quoted.substr(0, max - 4) + "...\"";
    return quoted;
}

// A function name as the extension names it: letters, digits, _ and blanks
// ("request start"); anything else is shown as ?.
std::string function_text(const std::string& name) {
    std::string out = name.substr(0, 64);
    // The cast matters because isalnum is undefined for negative values. "a-b" comes out as "a?b".
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ' ') c = '?';
    return out;
}

// At most two arguments are shown, each cut to 90 characters; a call with three reads like f("a",
// "b", ...).
std::string call_text(const detection_event& e) {
    std::string call = function_text(e.function) + "(";
    for (std::size_t i = 0; i < e.arguments.size() && i < 2; ++i)
        call += (i ? ", " : "") + comment_text(e.arguments[i], 90);
    if (e.arguments.size() > 2) call += ", ...";
    return call + ")";
}

// Reads an event line; false when the line is no detection event. With
// syslog, a line holds the event after the logger's prefix, from its first
// brace (the prefix, a time, a host and a tag, holds none); without, the
// line is the event alone.
bool read_event(const std::string& line, bool syslog, detection_event* e) {
    const std::size_t brace = syslog ? line.find('{') : line.find_first_not_of(" \t");
    if (brace == std::string::npos || line[brace] != '{') return false;
    // The last argument turns exceptions off: a malformed line gives a discarded value, which
    // fails the object test below. Text after the closing brace also makes the parse fail, but a
    // trailing carriage return is JSON white space and does no harm.
    const json j = json::parse(line.begin() + static_cast<std::ptrdiff_t>(brace), line.end(), nullptr, false);
    if (!j.is_object()) return false;
    // A missing or null key is accepted and leaves the field as it was; a value of another type
    // rejects the whole line.
    const auto text = [&](const char* key, std::string* out) {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        *out = it->get<std::string>();
        return true;
    };
    const auto id = j.find("rule_id");
    // Negative and fractional ids are not unsigned numbers and are rejected. The range is tested
    // before the cast, which would turn 4294967296 into rule 0.
    if (id == j.end() || !id->is_number_unsigned() || id->get<uint64_t>() > UINT32_MAX) return false;
    e->rule_id = static_cast<uint32_t>(id->get<uint64_t>());
    if (!text("script", &e->script) || !text("function", &e->function) || !text("kind", &e->kind) ||
        !text("rule_description", &e->rule_description))
        return false;
    const auto args = j.find("arguments");
    if (args != j.end() && !args->is_null()) {
        if (!args->is_array()) return false;
        for (const json& a : *args) {
            if (!a.is_string()) return false;
            e->arguments.push_back(a.get<std::string>());
        }
    }
    // Unlike the other fields, a value of the wrong type does not reject the line here but counts
    // as false.
    const auto cut = j.find("arguments_cut");
    e->arguments_cut = cut != j.end() && cut->is_boolean() && cut->get<bool>();
    return true;
}

// What the events add for one rule on one script. A zero count marks a record that the map has
// just created, so the texts are taken from the first event only.
struct proposal {
    std::size_t events = 0;
    std::string description;
    std::string example;  // the first call
};

// The same for events that are not to be silenced; their reason is part of the map key, so two
// reasons give two records.
struct refusal {
    std::size_t events = 0;
    std::string description;
    std::string example;
};

int usage() {
    std::fprintf(stderr,
                 "usage: make-storage tune [--whitelist SOURCE] [--syslog] EVENTS.jsonl... (- for standard input)\n");
    return EXIT_BAD_COMMAND_LINE;
}

}  // namespace

int tune_command(int argc, char** argv) {
    const char* current = nullptr;
    bool syslog = false;
    std::vector<const char*> logs;
    // Arguments start at 2, after the program name and the command name.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--syslog") == 0) {
            syslog = true;
        } else if (std::strcmp(argv[i], "--whitelist") == 0) {
            // A missing value and a second --whitelist are both errors in the command line.
            if (i + 1 >= argc || current != nullptr) return usage();
            current = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else {
            // A lone "-" arrives here too, because the option test above needs a character after
            // the dash.
            logs.push_back(argv[i]);
        }
    }
    if (logs.empty()) return usage();

    std::vector<whitelist_entry> entries;
    if (current != nullptr) entries = read_whitelist_source(current);

    // Per script and rule, what the events proposed; per script, rule,
    // function and reason, what they did not.
    std::map<std::string, std::map<uint32_t, proposal>> proposed;
    std::map<std::tuple<std::string, uint32_t, std::string, std::string>, refusal> refused;
    std::size_t events = 0, silenced = 0, not_silenced = 0, no_detection = 0, unread = 0;
    for (const char* log : logs) {
        // "-" is standard input (a log filtered by a pipe).
        std::ifstream file;
        const bool from_stdin = std::strcmp(log, "-") == 0;
        if (!from_stdin) file.open(log, std::ios::binary);
        std::istream& in = from_stdin ? std::cin : file;
        if (!in) {
            std::fprintf(stderr, MSG_CANT_READ_EVENT_0430, log);
            return EXIT_UNREADABLE;
        }
        std::size_t number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            // Blank lines advance the line number used in warnings but are not counted as unread.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // A new event for each line: read_event appends arguments and leaves absent fields
            // alone, so a reused one would carry over values from the line before. It also makes a
            // half-filled event harmless after a rejection.
            detection_event e;
            if (!read_event(line, syslog, &e)) {
                ++unread;
                std::fprintf(stderr, "%s:%zu: warning: not a detection event of the extension: skipped\n", log, number);
                continue;
            }
            ++events;
            const triage_result t = triage_event(e);
            if (t.verdict == triage_verdict::no_detection) {
                ++no_detection;
            } else if (t.verdict == triage_verdict::attack) {
                ++not_silenced;
                refusal& r = refused[{e.script, e.rule_id, e.function, t.reason}];
                // The old count is compared, so the texts are stored at the first event and later
                // ones only add to the number.
                if (r.events++ == 0) {
                    r.description = e.rule_description;
                    r.example = call_text(e);
                }
            } else {
                ++silenced;
                proposal& p = proposed[e.script][e.rule_id];
                if (p.events++ == 0) {
                    p.description = e.rule_description;
                    p.example = call_text(e);
                }
            }
        }
    }

    // The source: the current entries, each with the ids the events add,
    // then the scripts it did not list, in path order.
    std::size_t added_entries = 0;
    std::printf("# Rules whitelist source proposed by make-storage tune from the event log%s", logs.size() > 1 ? "s" : "");
    for (const char* log : logs) std::printf(" %s", comment_text(log, 200).c_str());
    std::printf(".\n# %zu events: %zu silenced by the entries below, %zu not silenced (at the end)%s.\n", events,
                silenced, not_silenced, no_detection ? ", the rest are no detections" : "");
    std::printf("# Review it, then build and install it from the sources folder:\n"
                "#   make-storage mkwhitelist FILE && make-storage install --root ROOT\n---\n");
    // The entry is taken by value, so ids are added to a copy. Null adds prints the entry as it
    // was read.
    const auto print_entry = [&](whitelist_entry e, const std::map<uint32_t, proposal>* adds) {
        std::vector<std::string> comments;
        if (adds != nullptr) {
            for (const auto& [id, p] : *adds) {
                // An id that is already listed adds neither a number nor a comment, although its
                // events were counted as silenced.
                if (std::find(e.ids.begin(), e.ids.end(), id) != e.ids.end()) continue;
                // The loop goes on after a full entry, so each id that finds no room gets its own
                // warning. The test comes after the one for listed ids, which need no room.
                if (e.ids.size() == WL_SOURCE_MAX_IDS) {
                    std::fprintf(stderr, "tune: warning: %s already lists 255 rule ids, a whitelist's most: rule %u is not added\n",
                                 comment_text(e.path, 200).c_str(), id);
                    continue;
                }
                e.ids.push_back(id);
                comments.push_back(std::to_string(id) + " " + comment_text(p.description, 80) + ": " +
                                   std::to_string(p.events) + (p.events == 1 ? " event, " : " events, e.g. ") +
                                   p.example);
            }
        }
        write_whitelist_entry(stdout, e, comments);
    };
    for (const whitelist_entry& e : entries) {
        const auto it = proposed.find(e.path);
        print_entry(e, it == proposed.end() ? nullptr : &it->second);
        // Erasing leaves only unlisted scripts for the loop below. It must follow the printing,
        // which reads the ids through this iterator. If a path is listed twice, the first entry
        // gets the additions.
        if (it != proposed.end()) proposed.erase(it);
    }
    for (const auto& [script, adds] : proposed) {
        print_entry(whitelist_entry{script, {}, 0}, &adds);
        // Counts new entries only; ids added to an existing entry do not show in the closing
        // summary.
        ++added_entries;
    }
    // Ends the YAML document opened by "---", so that only comment lines follow.
    std::printf("...\n");

    if (!refused.empty()) {
        std::printf("# Not silenced: these events look like attacks. Look into each script; to except one\n"
                    "# all the same, add its script and rule id above by hand.\n");
        // Each refusal is told twice: here as part of the source, and on standard error for
        // whoever runs the command with the output redirected.
        for (const auto& [key, r] : refused) {
            const auto& [script, id, function, reason] = key;
            std::printf("#   %s: rule %u %s, %zu event%s, e.g. %s: %s\n", whitelist_source_key(script).c_str(), id,
                        comment_text(r.description, 80).c_str(), r.events, r.events == 1 ? "" : "s",
                        r.example.c_str(), reason.c_str());
            std::fprintf(stderr, "tune: not silenced: rule %u on %s() in %s (%zu event%s): %s\n", id,
                         function_text(function).c_str(), comment_text(script, 200).c_str(), r.events, r.events == 1 ? "" : "s",
                         reason.c_str());
        }
    }
    std::fprintf(stderr, "tune: %zu events: %zu silenced by %zu new entr%s, %zu not silenced, %zu no detection%s, %zu lines not read\n",
                 events, silenced, added_entries, added_entries == 1 ? "y" : "ies", not_silenced, no_detection,
                 no_detection == 1 ? "" : "s", unread);
    // Only events judged to be attacks change the result; skipped lines and events that are no
    // detections leave it at 0.
    return not_silenced == 0 ? EXIT_ALL_SILENCED : EXIT_SOME_NOT_SILENCED;
}
