/*
 * Builds one JSON line from a verdict, the function name, the script and the arguments. The
 * runtime is asked what a block setting makes of the result, and from that answer, the kind and
 * the action hint the action and its reason are chosen. Then the arguments are shortened and the
 * keys filled in a fixed order, which ordered_json keeps.
 */
#include "replay_event.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// Bytes of an argument an event keeps, as the extension's event log does.
constexpr std::size_t EVENT_ARGUMENT_MAX = 1024;
constexpr int HOST_ACTION_BLOCK = 1;
constexpr int HOST_ACTION_LOG = 0;
constexpr int HOST_ACTION_KILL = 2;

std::string rfc3339_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // Six padded digits: 42 microseconds come out as .000042Z.
    std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(tv.tv_usec));
    return text;
}

const char* kind_name(uint32_t kind) {
    return kind == TAVO_KIND_LOG ? "log" : kind == TAVO_KIND_INTERNAL ? "internal" : "common";
}

json text_or_null(const char* text) { return text != nullptr ? json(text) : json(); }

}  // namespace

std::string replay_event_json(const tavo_recognizer_result& result, const std::string& what,
                              const std::string& script, const std::vector<std::string>& args) {
    // What the extension does with the verdict (tavo.action=block), and why.
    const int effective = tavo_result_action(&result, HOST_ACTION_BLOCK);
    const char* action = "logged";
    const char* reason = result.action_hint != 0 ? "tavo.action=log" : "rule action (log)";
    // A log entry is tested first, so it stays logged whatever its hint. A common result with hint
    // 1 and effective 1 gives blocked, the same with hint 2 killed.
    if (result.kind == TAVO_KIND_LOG) {
        reason = "tavo.log_mode";
    } else if (effective != HOST_ACTION_LOG && result.action_hint != 0) {
        const bool killed = result.action_hint == 2 || effective == HOST_ACTION_KILL;
        action = killed ? "killed" : "blocked";
        reason = "rule action";
    } else if (result.kind == TAVO_KIND_INTERNAL) {
        reason = "internal recognizer";
    }
    char host[256] = "";
    // One byte less than the buffer, which starts zeroed, so a truncated name still ends in a NUL.
    gethostname(host, sizeof host - 1);

    json arguments = json::array();
    bool cut = false;
    for (const std::string& a : args) {
        // One flag for all arguments: 1024 bytes stay whole, 1025 set it.
        cut = cut || a.size() > EVENT_ARGUMENT_MAX;
        arguments.push_back(a.substr(0, EVENT_ARGUMENT_MAX));
    }
    // Keys in the order the extension writes them.
    json e;
    e["time"] = rfc3339_now();
    e["host"] = host;
    e["pid"] = static_cast<int64_t>(getpid());
    e["sapi"] = "replay";
    e["method"] = nullptr;
    e["uri"] = nullptr;
    e["remote_addr"] = nullptr;
    e["script"] = script;
    e["function"] = what;
    e["rule_id"] = result.rule_id;
    e["rule_description"] = text_or_null(result.description);
    e["recognizer"] = text_or_null(result.recognizer);
    e["kind"] = kind_name(result.kind);
    e["action"] = action;
    e["reason"] = reason;
    e["signature"] = tavo_get_current_db_sig();
    e["arguments"] = arguments;
    e["arguments_cut"] = cut;
    // Cutting can split a UTF-8 character; replace keeps dump from throwing on it.
    return e.dump(-1, ' ', false, json::error_handler_t::replace);
}
