// A table of detections whose first bytes a plain reading of their text
// gets wrong (escapes that look like parentheses, quoting, comments under
// (?x), options, alternations at every depth, verbs, lookarounds, word
// boundaries, empty alternatives), with what PCRE's analysis says of them.
// The rule index's tests check the analysis against it; the differential
// tests judge each as a detection three ways (the indexed storage, the
// unindexed walk, the pattern database).
#pragma once

#include "expression_facts.h"

namespace tavo_test {

// Tricky detections: what PCRE says a match may start with ("*": most
// bytes, too many to list), whether it may match the empty text, and the
// byte it requires.
struct tricky_detection {
    const char* text;
    const char* starts;
    bool empty;
    int required;
};
inline const tricky_detection TRICKY_DETECTIONS[] = {
    {"^E\\|D\\|", "E", false, tavo::NO_REQUIRED_BYTE},  // PCRE records nothing for what it finds anchored
    {"E\\|D\\|", "E", false, '|'},
    {"^S\\|(?:[A-Z]\\|)*E\\|", "S", false, '|'},  // recorded after a repeat
    {"^E+\\|", "E", false, '|'},
    {"^E?D", "DE", false, 'D'},
    {"^E*D", "DE", false, 'D'},
    {"^E{0,2}D", "DE", false, 'D'},
    {"^Z\\c(|E\\c<|\\c)", "EZi", false, tavo::NO_REQUIRED_BYTE},  // \c( is "h", \c) is "i": no parentheses
    {"^Z(?x)#(\n|E\\|#)\n", "EZ", false, tavo::NO_REQUIRED_BYTE},  // a comment under (?x) holds the "("
    {"\\x28E", "(", false, 'E'},
    {"^\\x45\\|", "E", false, tavo::NO_REQUIRED_BYTE},
    {"^\\QE|\\E|D", "DE", false, tavo::NO_REQUIRED_BYTE},
    {"(?i)e\\|", "Ee", false, '|'},
    {"(?i:e)D", "Ee", false, 'D'},
    {"(?x) E \\| # comment ( |\n D", "E", false, 'D'},
    {"^(?:A|(?:B|(?:C|D)))\\|", "ABCD", false, tavo::NO_REQUIRED_BYTE},
    {"(?:A|B(?:C|D))E", "AB", false, 'E'},
    {"(*COMMIT)E\\|", "E", false, tavo::NO_REQUIRED_BYTE},  // a verb: every byte is asked, no required byte
    {"(*UTF8)E\\|", "*", false, tavo::NO_REQUIRED_BYTE},   // bytes that are no UTF-8 are errors, so maybe
    {"(?=E)", "E", false, tavo::NO_REQUIRED_BYTE},
    {"(?!E)D", "D", false, tavo::NO_REQUIRED_BYTE},
    {"(?<=x)E", "", false, tavo::NO_REQUIRED_BYTE},          // nothing lies behind the start
    {"\\bE", "E", false, tavo::NO_REQUIRED_BYTE},
    {"\\BE", "", false, tavo::NO_REQUIRED_BYTE},             // no boundary-free start before a letter
    {"E|", "*", true, tavo::NO_REQUIRED_BYTE},
    {"|E", "*", true, tavo::NO_REQUIRED_BYTE},
    {"(?:)E", "E", false, 'E'},
    {"E\\|$", "E", false, '|'},
    {"[EF][|]", "EF", false, '|'},
    {"[^E]", "*", false, tavo::NO_REQUIRED_BYTE},
    {".", "*", false, tavo::NO_REQUIRED_BYTE},
    {"", "*", true, tavo::NO_REQUIRED_BYTE},
};

}  // namespace tavo_test
