// The JSON event of a detection, as the PHP extension writes it to its event
// log (one line per detection), for replay --json: the same fields, filled
// from the replayed call (no request: method, uri and remote_addr are null;
// sapi is "replay"; the action is what the extension does with its default
// tavo.action=block). Written with nlohmann::json, so that every text stays
// inside its field; bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <vector>

#include "tavo_storage.h"

// The event line, without its newline. what is the function, or "request
// start"; args are the call's arguments as the trace gives them.
std::string replay_event_json(const tavo_recognizer_result& result, const std::string& what,
                              const std::string& script, const std::vector<std::string>& args);
