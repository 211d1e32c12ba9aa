// The pattern-database writer: lays out a whole ".rules.v2" file (see
// pattern_db_format.h) from a plain description and writes it.
//
// The description says what the runtime must know; the writer chooses every
// offset. Per database kind it takes the patterns and the bit each match
// sets; a pattern with a confirmation gets a Hyperscan id at or above the
// first confirmed id and a confirmation record that names its bit. Each
// database is compiled for block mode on the baseline x86-64 platform (no
// AVX2 or AVX-512 paths), so one file serves every server that Hyperscan
// runs on, and lies at a 64-byte aligned offset where hs_scan uses it in
// place; descriptors whose patterns are the same share one database, and
// equal rule, exclusion and group records are one record.
// Confirmation patterns are compiled with PCRE and stored in host byte
// order, each with a PCRE extra block that bounds its run (a match limit and
// a recursion limit), so that no pattern can make a worker backtrack without
// bound.
//
//   pd_description d;
//   d.words = 1;
//   d.initial_bits = {1};                       // bit 1: fall back to script rules
//   pd_function& f = d.functions.emplace_back();
//   f.name = "eval"; f.letter = 'e'; f.flags = PD_FLAG_EVERY_PARAM;
//   f.every_param.push_back({"base64_decode", 0, 20});
//   f.rules.push_back({.id = 1001, .mask_bits = {20}});
//   std::string error;
//   write_pattern_database(d, ".rules.v2", &error);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pattern_db_format.h"

// One pattern of a database: a match sets bit (when it is confirmed, when it
// has a confirmation). In the exclude-list and domain black-list databases
// the bit is not used: a match there sets the list's fixed condition bits.
struct pd_pattern {
    std::string expression;   // Hyperscan expression
    unsigned hs_flags = 0;    // HS_FLAG_* of the expression
    uint32_t bit = 0;         // the bit a match sets
    std::string confirmation; // PCRE pattern run anchored on the whole scanned
                              // text; empty: none
    int pcre_options = 0;     // PCRE compile options of the confirmation
    int first_byte = -1;      // the byte every match of the expression starts
                              // the text with (0 to 255); -1: not known
    uint32_t rce_position = 0; // an rce pattern's place in its list, from 1;
                               // 0: not an rce pattern
    // The forms to take, in order, when Hyperscan refuses this one (their
    // own fallbacks are not read).
    std::vector<pd_pattern> fallbacks;
};

// The patterns of one database; none makes no database.
using pd_database = std::vector<pd_pattern>;

// A group the rules refer to by index.
struct pd_group {
    uint32_t id = 0;
    uint32_t app_id = 0;
    uint32_t enabled = 1;
};

struct pd_rule {
    int32_t id = 0;
    uint32_t action = 4;                     // 1 block, 4 not given
    int32_t level = 0;
    int group = -1;                          // index into pd_description::groups; -1: none
    std::optional<std::string> description;  // none: no description
    std::vector<uint32_t> mask_bits;         // every bit that must be set
};

struct pd_exclusion {
    int32_t bit = 0;                   // the bit it clears (bit 1 is cleared too)
    std::vector<uint32_t> mask_bits;   // every bit that must be set for it to apply
};

struct pd_function {
    std::string name;
    int8_t letter = 0;    // the letter in the queue buffer; 0: none
    uint64_t flags = 0;   // PD_FLAG_*
    pd_database call_text, every_param, script_name, param0, param1;
    pd_database marked_call_text;          // with PD_FLAG_MARKED_TEXT: scanned over the
                                           // call text with its first byte upper-cased
    std::vector<pd_exclusion> exclusions;  // in the order they apply
    std::vector<pd_rule> rules;            // in the order they are tried
};

// The bounds of every confirmation run: PCRE counts its match() calls and
// their nesting, and gives up (the match is rejected) past these.
inline constexpr uint64_t PD_DEFAULT_MATCH_LIMIT = PD_MATCH_LIMIT;
inline constexpr uint64_t PD_DEFAULT_MATCH_LIMIT_RECURSION = PD_MATCH_LIMIT_RECURSION;

struct pd_description {
    int32_t signature = 0;
    uint64_t match_limit = PD_DEFAULT_MATCH_LIMIT;
    uint64_t match_limit_recursion = PD_DEFAULT_MATCH_LIMIT_RECURSION;
    int32_t words = 1;                    // N: 1 .. PD_MAX_WORDS
    std::vector<uint32_t> initial_bits;   // bits set before every check
    std::vector<pd_group> groups;
    pd_database exclude_list, domain_black_list;
    std::optional<pd_function> request_start;
    std::optional<pd_function> file_open;
    std::vector<pd_function> functions;   // the descriptor list, in order
};

// The bytes of the file, or none with *error saying why (a bit beyond the
// N words, an unknown group, a pattern Hyperscan or PCRE refuses, N out of
// range). The length word is set and the check trailer ends the bytes.
std::optional<std::string> lay_out_pattern_database(const pd_description& description, std::string* error);

// Lays out the file and writes it to path through path + ".tmp", renamed
// when complete; nothing is left under either name on failure. False with
// *error saying why.
bool write_pattern_database(const pd_description& description, const std::string& path, std::string* error);
