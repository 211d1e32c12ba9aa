/*
 * Walks a YAML source through libyaml's event parser until the stream ends or the first syntax
 * error. While it parses, each event also goes to a nesting tracker, which picks out the root
 * mapping's keys and warns about unknown or repeated ones; those warnings never change the result.
 * An error is copied out of the parser before the parser is deleted. The two require functions
 * turn an unopenable or malformed source into the end of the process.
 */
#include "source_validation.h"

#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fail.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

namespace {

bool is_section(const char* key) {
    for (const char* s : rules_source_sections)
        if (std::strcmp(s, key) == 0) return true;
    return false;
}

// Follows the nesting of the events far enough to know which scalars are the
// keys of the top-level mapping, and warns about those that name no section.
class top_level_keys {
public:
    explicit top_level_keys(const char* path) : path_(path) {}

    // A collection first counts as a node of its parent and only then gets a frame of its own. Its
    // end just pops that frame, because its start has already moved the parent on.
    void on_event(const yaml_event_t& e) {
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                // Each document starts afresh, so a section named once in each of two documents is
                // not reported as repeated.
                frames_.clear();
                seen_.clear();
                break;
            case YAML_SCALAR_EVENT:
            case YAML_ALIAS_EVENT:
                on_node(e);
                break;
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT:
                on_node(e);
                frames_.push_back({e.type == YAML_MAPPING_START_EVENT, true});
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                if (!frames_.empty()) frames_.pop_back();
                break;
            default:
                break;
        }
    }

private:
    struct frame {
        bool mapping;
        // Has a meaning only for mappings, where nodes alternate between key and value.
        bool next_is_key;
    };

    void on_node(const yaml_event_t& e) {
        if (frames_.empty()) {
            if (e.type != YAML_MAPPING_START_EVENT)
                source_warning_at(path_, e.start_mark,
                                  "the source is not a mapping of sections: the readers find nothing in it");
            return;
        }
        frame& top = frames_.back();
        if (!top.mapping) return;
        const bool is_key = top.next_is_key;
        // Flipped before the early return, so nested collections and aliases keep the count in
        // step. In "danger: [a]" the scalar flips the root to value, the sequence start flips it
        // back to key, and "a" touches only the sequence's frame.
        top.next_is_key = !top.next_is_key;
        // One frame means the node sits directly in the root mapping. A key that is an alias or a
        // collection has no text to look up.
        if (!is_key || frames_.size() != 1 || e.type != YAML_SCALAR_EVENT) return;
        const char* key = reinterpret_cast<const char*>(e.data.scalar.value);
        if (!is_section(key)) {
            source_warning_at(path_, e.start_mark, "unknown section \"%s\"%s: it is not read", key,
                              did_you_mean(key, rules_source_sections).c_str());
        } else if (!seen_.insert(key).second) {
            source_warning_at(path_, e.start_mark,
                              "section \"%s\" appears twice: the readers take both, in file order", key);
        }
    }

    const char* path_;
    std::vector<frame> frames_;
    std::set<std::string> seen_;
};

}  // namespace

bool rules_source_well_formed(const char* path, yaml_syntax_problem* problem) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return true;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        std::fclose(f);
        return true;  // left to the readers, which report it
    }
    yaml_parser_set_input_file(&parser, f);
    top_level_keys keys(path);
    bool ok = true;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            if (problem) {
                problem->line = static_cast<unsigned long>(parser.problem_mark.line + 1);
                problem->column = static_cast<unsigned long>(parser.problem_mark.column + 1);
                problem->problem = yaml_problem_text(parser);
                problem->message = yaml_syntax_message(path, parser);
            }
            break;
        }
        // Must run before the event is deleted, since the key text it reads belongs to the event.
        keys.on_event(event);
        // Read before yaml_event_delete clears the event. Without this stop the loop would not
        // end: past the stream end libyaml keeps reporting success with empty events.
        const bool at_end = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        if (at_end) break;
    }
    yaml_parser_delete(&parser);
    std::fclose(f);
    return ok;
}

void require_readable_rules_source(const char* path, const char* open_failed) {
    FILE* f = std::fopen(path, "r");
    if (f != nullptr) {
        std::fclose(f);
        return;
    }
    // Saved at once, before another library call can overwrite it.
    const int e = errno;
    fail("%s%s: %s (make-storage reads its sources from the current directory)\n", open_failed, path,
         std::strerror(e));
}

void require_well_formed_rules_source(const char* path) {
    yaml_syntax_problem problem;
    // Passed as an argument, not as the format, because the message may quote percent signs from
    // the path.
    if (!rules_source_well_formed(path, &problem)) fail("%s", problem.message.c_str());
}
