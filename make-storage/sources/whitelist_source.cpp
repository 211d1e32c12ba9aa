/*
 * Reads a YAML mapping of script paths to lists of rule ids straight from libyaml's tokens, and
 * writes single entries back in a form the same reader takes. Reading is a strict state machine:
 * each token must fit the current phase, and the first that does not ends the process with its
 * line and column. An entry is collected in one working record and stored only when its list
 * closes. After the scan the end state must be checked before the entries are moved out.
 */
#include "whitelist_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fail.h"
#include "messages.h"
#include "yaml_tokens.h"

namespace {

// Does not return, so callers go straight on after a failed check without an else or a return.
// Marks count from 0, hence the additions.
[[noreturn]] void source_fail(const char* path, const yaml_mark_t& mark, const std::string& what) {
    fail(MSG_WHITELIST_SOURCE_LINE_0420, path, mark.line + 1, mark.column + 1,
         what.c_str());
}

// A rule id as written: decimal digits only, within 32 bits.
bool read_id(const char* text, uint32_t* id) {
    // Ten digits at most keep the value far below the limit of strtoull, so it cannot overflow;
    // the 32-bit limit is tested afterwards. "4294967295" passes, "4294967296" does not.
    if (*text == '\0' || std::strlen(text) > 10) return false;
    // Refuses the signs and leading blanks that strtoull would accept.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    if (v > UINT32_MAX) return false;
    *id = static_cast<uint32_t>(v);
    return true;
}

// The reader: a flat state machine over the tokens of one mapping whose
// values are sequences of scalars.
class source_reader {
public:
    explicit source_reader(const char* path) : path_(path) {}

    void on_token(const yaml_token_t& t) {
        // Kept for finish(), which has no token of its own to point at.
        last_mark_ = t.start_mark;
        switch (t.type) {
            case YAML_STREAM_START_TOKEN:
            case YAML_STREAM_END_TOKEN:
            case YAML_DOCUMENT_START_TOKEN:
            case YAML_DOCUMENT_END_TOKEN:
            case YAML_VERSION_DIRECTIVE_TOKEN:
            case YAML_TAG_DIRECTIVE_TOKEN:
                // Accepted only between mappings. The mapping of a further document adds to the
                // same entries, and a path repeated there still counts as listed twice.
                if (phase_ != phase::want_key || in_map_) unexpected(t, "a document marker");
                return;
            case YAML_BLOCK_MAPPING_START_TOKEN:
            case YAML_FLOW_MAPPING_START_TOKEN:
                if (in_map_ || phase_ != phase::want_key) unexpected(t, "a mapping");
                in_map_ = true;
                // Remembered because the two kinds of mapping are closed by different tokens, and
                // the wrong one is refused.
                flow_map_ = t.type == YAML_FLOW_MAPPING_START_TOKEN;
                return;
            case YAML_KEY_TOKEN:
                // A list whose dashes stand at the key's own indentation has no start or end token
                // in libyaml's scanner. The next key is then the sign that it is over.
                if (phase_ == phase::in_list && list_ == list_kind::indentless) end_list();
                if (!in_map_ || phase_ != phase::want_key) unexpected(t, "a key");
                phase_ = phase::want_path;
                return;
            case YAML_SCALAR_TOKEN:
                scalar(t);
                return;
            case YAML_VALUE_TOKEN:
                if (phase_ != phase::want_value) unexpected(t, "a value");
                // Only a list may follow. A path with nothing after its colon leaves this phase
                // standing, and the next key is refused.
                phase_ = phase::after_value;
                return;
            case YAML_BLOCK_ENTRY_TOKEN:
                // A dash right after the colon, with no sequence start before it, marks the list
                // without tokens of its own. Later dashes only separate ids.
                if (phase_ == phase::after_value) {
                    start_list(list_kind::indentless);
                } else if (phase_ != phase::in_list || list_ == list_kind::flow) {
                    unexpected(t, "a list entry");
                }
                return;
            case YAML_BLOCK_SEQUENCE_START_TOKEN:
                if (phase_ != phase::after_value) unexpected(t, "a list");
                start_list(list_kind::block);
                return;
            case YAML_FLOW_SEQUENCE_START_TOKEN:
                if (phase_ != phase::after_value) unexpected(t, "a list");
                start_list(list_kind::flow);
                return;
            case YAML_FLOW_ENTRY_TOKEN:
                // Commas separate the ids of a flow list and also the entries of a flow mapping,
                // as in {a: [1, 2], b: [3]}.
                if (!(phase_ == phase::in_list && list_ == list_kind::flow) &&
                    !(flow_map_ && phase_ == phase::want_key))
                    unexpected(t, "a comma");
                return;
            case YAML_FLOW_SEQUENCE_END_TOKEN:
                if (phase_ != phase::in_list || list_ != list_kind::flow) unexpected(t, "the end of a list");
                end_list();
                return;
            case YAML_BLOCK_END_TOKEN:
                // With indented dashes two block ends arrive: the first closes the list, the
                // second the mapping. With dashes at the key's indentation only one arrives, and
                // it must close both.
                if (phase_ == phase::in_list && list_ == list_kind::block) {
                    end_list();
                    return;
                }
                if (phase_ == phase::in_list && list_ == list_kind::indentless) end_list();
                if (!in_map_ || flow_map_ || phase_ != phase::want_key) unexpected(t, "the end of a block");
                in_map_ = false;
                return;
            case YAML_FLOW_MAPPING_END_TOKEN:
                if (!in_map_ || !flow_map_ || phase_ != phase::want_key) unexpected(t, "the end of a mapping");
                in_map_ = false;
                return;
            case YAML_ANCHOR_TOKEN:
            case YAML_ALIAS_TOKEN:
            case YAML_TAG_TOKEN:
                source_fail(path_, t.start_mark, "anchors, aliases and tags are not read");
            case YAML_NO_TOKEN:
                return;
        }
    }

    // The scanner ends a stream without a closing token for an open flow
    // list or mapping: the source must not end inside an entry.
    void finish() {
        // An empty source passes and yields no entries.
        if (phase_ != phase::want_key || (in_map_ && flow_map_))
            source_fail(path_, last_mark_, "the source ends inside an entry");
    }

    // Callable only on an rvalue, because it empties the reader; use it last.
    std::vector<whitelist_entry> entries() && { return std::move(entries_); }

private:
    // An entry goes through the phases in this order and returns to want_key when its list ends.
    enum class phase { want_key, want_path, want_value, after_value, in_list };
    enum class list_kind { indentless, block, flow };

    [[noreturn]] void unexpected(const yaml_token_t& t, const char* what) {
        // Names what the current phase waits for; the last text serves both phases between the
        // path and its list.
        const char* expected = phase_ == phase::want_key    ? "a script path"
                               : phase_ == phase::want_path ? "a script path"
                               : phase_ == phase::in_list   ? "a rule id"
                                                            : "a list of rule ids";
        source_fail(path_, t.start_mark,
                    std::string(what) + " where " + expected + " was expected (the source maps script paths to lists of rule ids)");
    }

    void scalar(const yaml_token_t& t) {
        const char* text = yaml_scalar(t);
        // The token's own length, because a quoted scalar may hold a NUL at which strlen would
        // stop.
        const std::size_t length = t.data.scalar.length;
        if (phase_ == phase::want_path) {
            if (std::memchr(text, '\0', length) != nullptr)
                source_fail(path_, t.start_mark, "a script path holds a NUL byte");
            if (length > WL_SOURCE_MAX_PATH)
                source_fail(path_, t.start_mark, "a script path longer than 65534 bytes");
            current_ = whitelist_entry{std::string(text, length), {}, t.start_mark.line + 1};
            // Paths are compared byte for byte, so "a.php" and "./a.php" are two scripts.
            if (!seen_.insert(current_.path).second)
                source_fail(path_, t.start_mark, "script \"" + current_.path + "\" is listed twice (the whitelist keeps one list per script)");
            phase_ = phase::want_value;
            return;
        }
        if (phase_ == phase::in_list) {
            uint32_t id = 0;
            if (!read_id(text, &id))
                source_fail(path_, t.start_mark, std::string("rule id \"") + text + "\" is not a number from 0 to 4294967295");
            // Tested before the id is added, so a list may be exactly full. Repeated ids are kept,
            // in source order, and count towards the limit.
            if (current_.ids.size() == WL_SOURCE_MAX_IDS)
                source_fail(path_, t.start_mark, "more than 255 rule ids for one script");
            current_.ids.push_back(id);
            return;
        }
        unexpected(t, phase_ == phase::after_value ? "a single value" : "a scalar");
    }

    void start_list(list_kind k) {
        // The kind decides which token may end the list.
        list_ = k;
        phase_ = phase::in_list;
    }

    void end_list() {
        // The one place where an entry is stored. An empty flow list, [], also passes here and
        // gives an entry without ids.
        entries_.push_back(std::move(current_));
        // Puts the moved-from record back into a known empty state for the next path.
        current_ = {};
        phase_ = phase::want_key;
    }

    const char* path_;
    yaml_mark_t last_mark_{};
    bool in_map_ = false;
    bool flow_map_ = false;
    phase phase_ = phase::want_key;
    // Meaningful only while the phase is in_list.
    list_kind list_ = list_kind::block;
    whitelist_entry current_;
    std::set<std::string> seen_;
    std::vector<whitelist_entry> entries_;
};

}  // namespace

std::vector<whitelist_entry> read_whitelist_source(const char* path) {
    source_reader reader(path);
    yaml_scan_file(path,
                   {.init_failed = MSG_FAILED_INITIALIZE_PARSER_0421, .open_failed = MSG_FAILED_OPEN_WHITELIST_0422},
                   [&](const yaml_token_t& t) { reader.on_token(t); });
    // Has to come before the entries are taken, or a source cut off inside an entry would pass as
    // a shorter whitelist.
    reader.finish();
    return std::move(reader).entries();
}

std::string whitelist_source_key(const std::string& path) {
    std::string out = "\"";
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
    // get escaped as control characters. A path of a, a quote, b and a tab becomes "a\"b\x09",
    // which YAML's double quotes decode back.
    for (unsigned char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_whitelist_entry(std::FILE* out, const whitelist_entry& e, const std::vector<std::string>& comments) {
    const std::string key = whitelist_source_key(e.path);
    if (e.ids.empty()) {
        // The brackets are needed because the reader refuses a path with no list. The comments are
        // not written in this case.
        std::fprintf(out, "%s: []\n", key.c_str());
        return;
    }
    std::fprintf(out, "%s:\n", key.c_str());
    for (const std::string& c : comments) {
        // A comment is one line whatever it quotes.
        std::string line = c;
        // A line break inside a comment would put the rest of it on a line read as YAML.
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
        std::fprintf(out, "# %s\n", line.c_str());
    }
    // Dashes in the first column, level with the key, form the list that the reader closes at the
    // next key or at the block end.
    for (uint32_t id : e.ids) std::fprintf(out, "- %u\n", id);
}
