// The host's 40-byte recognizer result as the public header lays it out, for
// suites that read every field of a verdict.
#pragma once

#include <cstdint>

#include "tavo_storage.h"

namespace tavo_test {

struct recognizer_record {
    uint32_t detected, kind;
    int32_t rule_id;
    uint32_t reserved;
    const char* description;
    const char* recognizer;
    uint32_t action_hint, pad;
};
static_assert(sizeof(recognizer_record) == 40);

inline tavo_recognizer_result* as_result(recognizer_record* r) {
    return reinterpret_cast<tavo_recognizer_result*>(r);
}

}  // namespace tavo_test
