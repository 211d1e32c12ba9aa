// What tune makes of one detection event of the extension's event log: an
// exception it may propose, or an event it will not silence because it looks
// like an attack, with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fields of an event (one JSON line of tavo.event_log, or of
// replay --json) that the triage reads.
struct detection_event {
    uint32_t rule_id = 0;
    std::string rule_description;
    std::string script;
    std::string function;
    std::string kind;  // "common", "internal", "log"
    std::vector<std::string> arguments;
    bool arguments_cut = false;
};

enum class triage_verdict {
    silence,      // an exception for the script and the rule may be proposed
    attack,       // never proposed: it looks like an attack (reason says why)
    no_detection  // a tavo.log_mode line: no rule fired
};

struct triage_result {
    triage_verdict verdict;
    std::string reason;  // for attack: why, as a phrase
};

triage_result triage_event(const detection_event& e);

// The expressions the triage shares with the default rules (rules.yaml
// writes them out in its rules): the upload folders, as a search over a
// path, and the odd scripts, anchored.
extern const char* const TRIAGE_UPLOAD_FOLDERS;
extern const char* const TRIAGE_ODD_SCRIPTS;
