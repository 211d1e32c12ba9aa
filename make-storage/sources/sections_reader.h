// Readers of the sections of the rules source that describe the hooked
// functions themselves: "preffix" (function letters), "danger" (danger
// marks), "writeloggers" (set of function names) and "signs" (the database
// signature number).
//
// Function info, the value of a params entry (key = function name): the text
// of the "preffix" key the function is listed under, then "s0", with its NUL.
// Keys are single letters, so the rest of the system reads three bytes:
//   0  the function's letter
//   1  's', or 'd' for a function named in "danger"
//   2  '0' plus the list mask (set later from the params list file)
//
// Every map argument is the address of a 32-byte typed map record; signs is
// the address of a little-endian signed 64-bit number at any alignment.
// checking 0 builds into storage; checking 1 only compares the source with
// the restored storage and returns 1 on the first mismatch. All return 0
// otherwise; failures end the process with a numbered message.
#pragma once

int make_transformators(const char* path, void* params, void* storage, int checking);
int make_danger(const char* path, void* params, void* storage, int checking);
int make_writeloggers(const char* path, void* writeloggers, void* storage, int checking);
int make_signs(const char* path, void* signs, void* storage, int checking);

#include <yaml.h>

#include <cstring>

#include "yaml_tokens.h"

// Where a section of the rules source starts and ends. A key scalar equal to
// the section name, met outside the section, enters it. Then:
//  - by_depth ("groups", "preffix", "danger"): the depth starts at 0; block
//    sequence starts and block entries add 1, block ends subtract 1 (block
//    mapping starts are not counted), and a block end that leaves the depth
//    at 0 ends the section. The shape this closes is a block sequence of
//    one-pair mappings; any other shape lasts to the end of the file.
//  - to_block_end ("writeloggers", "signs"): the next block end ends it.
class yaml_section {
public:
    enum class ending { by_depth, to_block_end };
    enum class scalar_role { outside, key, value };

    yaml_section(const char* name, ending how) : name_(name), how_(how) {}

    // Feeds one token. For a scalar, says whether it is a key or a value of
    // the section (the section's own key counts as a key), or outside it.
    scalar_role feed(const yaml_token_t& t) {
        switch (t.type) {
        case YAML_KEY_TOKEN:
            is_key_ = true;
            break;
        case YAML_VALUE_TOKEN:
            is_key_ = false;
            break;
        case YAML_BLOCK_SEQUENCE_START_TOKEN:
        case YAML_BLOCK_ENTRY_TOKEN:
            if (inside_) ++depth_;
            break;
        case YAML_BLOCK_END_TOKEN:
            if (inside_ && (how_ == ending::to_block_end || --depth_ == 0)) inside_ = false;
            break;
        case YAML_SCALAR_TOKEN:
            if (!inside_) {
                if (!is_key_ || std::strcmp(yaml_scalar(t), name_) != 0) return scalar_role::outside;
                inside_ = true;
                depth_ = 0;
            }
            return is_key_ ? scalar_role::key : scalar_role::value;
        default:
            break;
        }
        return scalar_role::outside;
    }

private:
    const char* name_;
    ending how_;
    bool inside_ = false;
    bool is_key_ = false;
    long depth_ = 0;
};

// The reading that "groups" and "preffix" share, over a by_depth section:
// every key scalar, the section's own key included, becomes the current key
// text (cut to 4095 bytes); every value scalar, while that text is not empty,
// is an entry of map (a 32-byte typed map record).
//   checking 0: unless map holds the entry already (the first listing wins),
//     store it with the key text followed by suffix, NUL included; a failed
//     store ends the process with store_failed.
//   checking 1: writes nothing; when map holds the entry and the first byte
//     of its value differs from the first byte of the key text, returns 1
//     (the rest of the file is read but ignored). Absent entries pass.
// Returns 0 otherwise. With letter_keys, a key of more than one character
// is warned about: the readers of the value take its second character for
// the next field.
int read_listing_section(const char* path, const char* section, const yaml_reader_messages& msgs,
                         void* map, void* storage, int checking, const char* suffix,
                         const char* store_failed, bool letter_keys = false);
