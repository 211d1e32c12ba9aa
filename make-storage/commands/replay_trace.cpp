/*
 * Turns a YAML trace into the plain structs that replay runs through. read_replay_trace loads the
 * whole document with libyaml, then trace_document walks its nodes from the root down: trace calls
 * request, request calls call, and the latter two hand expectations to expectation. The walk goes
 * through pairs and items, which check the node's shape, and values pass through scalar or number.
 * The first error ends the walk through fail, so a returned trace is complete. Texts are copied
 * into the structs, so the result does not depend on the document, which is released on return.
 */
#include "replay_trace.h"

#include <yaml.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fail.h"
#include "messages.h"
#include "tavo_storage.h"

namespace {

// The loaded document and the helpers that walk it; every error names the
// node it is about.
struct trace_document {
    const char* path;
    yaml_document_t doc{};

    // libyaml takes a non-const document even for a lookup, hence the cast. The node belongs to
    // doc and is valid as long as doc is.
    yaml_node_t* node(int index) const { return yaml_document_get_node(const_cast<yaml_document_t*>(&doc), index); }

    [[noreturn]] void bad(const yaml_node_t* n, const char* what) const {
        fail(MSG_TRACE_ERROR_AT_0241, path, static_cast<unsigned long>(n->start_mark.line + 1),
             static_cast<unsigned long>(n->start_mark.column + 1), what);
    }

    // Built from pointer and length, so a NUL inside a quoted text survives. The quoting is not
    // looked at: 1 and "1" both give the text 1.
    std::string scalar(const yaml_node_t* n, const char* what) const {
        if (n->type != YAML_SCALAR_NODE) bad(n, what);
        return std::string(reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length);
    }

    int64_t number(const yaml_node_t* n, const char* what) const {
        const std::string text = scalar(n, what);
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // An empty text, trailing characters as in 12x, and a value beyond 64 bits (strtoll sets
        // errno, hence the reset above) are refused.
        if (text.empty() || *end != '\0' || errno != 0) bad(n, what);
        return v;
    }

    // Calls visit(key, value node) for every pair of a mapping; a key that
    // visit does not know (it returns false) is an error listing the known.
    template <typename Visit>
    void pairs(const yaml_node_t* n, const char* what, const char* known, Visit visit) const {
        if (n->type != YAML_MAPPING_NODE) bad(n, what);
        for (auto* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p) {
            const yaml_node_t* k = node(p->key);
            const std::string key = scalar(k, "a key must be a plain text");
            // A visitor's false makes the key itself, not its value, the place of the error.
            if (!visit(key, node(p->value))) {
                const std::string msg = "unknown key \"" + key + "\" (known: " + known + ")";
                bad(k, msg.c_str());
            }
        }
    }

    template <typename Each>
    void items(const yaml_node_t* n, const char* what, Each each) const {
        if (n->type != YAML_SEQUENCE_NODE) bad(n, what);
        for (auto* i = n->data.sequence.items.start; i < n->data.sequence.items.top; ++i) each(node(*i));
    }

    trace_expectation expectation(const yaml_node_t* n) const {
        trace_expectation e;
        if (n->type == YAML_SCALAR_NODE) {
            // The type is already known to be scalar, so the empty message cannot be shown.
            if (scalar(n, "") == "none") return e;
            e.fires = true;
            e.rule_id = number(n, "an expectation is \"none\", a rule id or a mapping");
            return e;
        }
        bool has_rule = false;
        pairs(n, "an expectation is \"none\", a rule id or a mapping", "rule, action_hint, kind",
              [&](const std::string& key, const yaml_node_t* v) {
                  if (key == "rule") {
                      e.fires = true;
                      has_rule = true;
                      e.rule_id = number(v, "rule: a rule id");
                  } else if (key == "action_hint") {
                      e.action_hint = number(v, "action_hint: 0, 1 or 2");
                  } else if (key == "kind") {
                      const std::string k = scalar(v, "kind: common, internal or log");
                      if (k == "common") e.kind = TAVO_KIND_COMMON;
                      else if (k == "internal") e.kind = TAVO_KIND_INTERNAL;
                      else if (k == "log") e.kind = TAVO_KIND_LOG;
                      else bad(v, "kind: common, internal or log");
                  } else {
                      return false;
                  }
                  return true;
              });
        // Without a rule, the mapping is accepted for kind: log alone, where fires stays false.
        // {action_hint: 1} is refused, as an absent kind compares unequal to TAVO_KIND_LOG.
        if (!has_rule && e.kind != TAVO_KIND_LOG) bad(n, "an expectation mapping names the rule that fires");
        return e;
    }

    trace_call call(const yaml_node_t* n) const {
        trace_call c;
        // The replay prefixes its output on this call with this line number.
        c.line = n->start_mark.line + 1;
        pairs(n, "a call is a mapping", "function, args, script, expect",
              [&](const std::string& key, const yaml_node_t* v) {
                  if (key == "function") c.function = scalar(v, "function: a function name");
                  else if (key == "args")
                      items(v, "args: a sequence of texts",
                            [&](const yaml_node_t* a) { c.args.push_back(scalar(a, "an argument is a text")); });
                  else if (key == "script") c.script = scalar(v, "script: a script path");
                  else if (key == "expect") c.expect = expectation(v);
                  else return false;
                  return true;
              });
        // Catches an absent function key and an empty name alike.
        if (c.function.empty()) bad(n, "a call names its function");
        return c;
    }

    // Level, group and log_mode stay unset when the request leaves them out, and replay_trace_file
    // then takes the trace's values.
    trace_request request(const yaml_node_t* n) const {
        trace_request r;
        r.line = n->start_mark.line + 1;
        pairs(n, "a request is a mapping", "script, level, group, log_mode, start, calls",
              [&](const std::string& key, const yaml_node_t* v) {
                  if (key == "script") r.script = scalar(v, "script: a script path");
                  else if (key == "level") r.level = number(v, "level: a number");
                  else if (key == "group") r.group = number(v, "group: a number");
                  else if (key == "log_mode") r.log_mode = number(v, "log_mode: a number");
                  else if (key == "start") r.start = expectation(v);
                  else if (key == "calls")
                      items(v, "calls: a sequence of calls", [&](const yaml_node_t* c) { r.calls.push_back(call(c)); });
                  else return false;
                  return true;
              });
        return r;
    }

    replay_trace trace() const {
        replay_trace t;
        const yaml_node_t* root = yaml_document_get_root_node(const_cast<yaml_document_t*>(&doc));
        // An empty document has no root node, so there is no position for bad to report.
        if (root == nullptr) fail(MSG_TRACE_EMPTY_0241, path);
        // Separates an absent requests key, an error, from requests: [], which is a valid trace
        // with nothing to run.
        bool has_requests = false;
        pairs(root, "a trace is a mapping", "level, group, log_mode, application, whitelist, requests",
              [&](const std::string& key, const yaml_node_t* v) {
                  if (key == "level") t.level = number(v, "level: a number");
                  else if (key == "group") t.group = number(v, "group: a number");
                  else if (key == "log_mode") t.log_mode = number(v, "log_mode: a number");
                  else if (key == "application") t.application = scalar(v, "application: an application id");
                  else if (key == "whitelist") t.whitelist = scalar(v, "whitelist: a file name");
                  else if (key == "requests") {
                      has_requests = true;
                      items(v, "requests: a sequence of requests",
                            [&](const yaml_node_t* r) { t.requests.push_back(request(r)); });
                  } else
                      return false;
                  return true;
              });
        if (!has_requests) bad(root, "a trace holds requests");
        return t;
    }
};

}  // namespace

replay_trace read_replay_trace(const char* path) {
    // Closes the file on return or on an exception; it must stay open until yaml_parser_load has
    // read it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) fail(MSG_CANT_OPEN_TRACE_0240, path, std::strerror(errno));

    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) fail(MSG_CANT_READ_TRACE_0240, path);
    yaml_parser_set_input_file(&parser, file.get());
    trace_document d{path};
    if (!yaml_parser_load(&parser, &d.doc)) {
        // Copied out first, because yaml_parser_delete clears the parser they are read from.
        const unsigned long line = parser.problem_mark.line + 1, column = parser.problem_mark.column + 1;
        const std::string problem = parser.problem != nullptr ? parser.problem : "unreadable";
        yaml_parser_delete(&parser);
        fail(MSG_SYNTAX_ERROR_LINE_0242, path, line, column, problem.c_str());
    }
    yaml_parser_delete(&parser);
    // The document is released on every path out, including a failure
    // that a fuzz or test handler turns into an exception.
    struct release {
        yaml_document_t* doc;
        ~release() { yaml_document_delete(doc); }
    } guard{&d.doc};
    // The result is built before guard's destructor frees the nodes, and guard goes before d,
    // whose document it points to.
    return d.trace();
}
