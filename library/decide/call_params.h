// The call parameters: the registry of the current hooked call's arguments,
// the older linked parameter list, the function questions asked of the
// attached storage, and the fast checks that apply the storage's lists to the
// arguments. The operations are those of section 6 of tavo_storage.h.
//
// param_registry, one process-wide instance (tavo_param_registry):
//   slots    ten slots of 1035 bytes: the fixed prefix "PHPFP_A=" ..
//            "PHPFP_J=" (8 bytes, set at program start, never changed), then
//            the value (at most 1027 bytes with its NUL); the bytes after the
//            prefix start as zeros
//   lengths  recorded length of each slot's value
//   values   where each slot's value is read: the slot's own copy, or for a
//            whole value longer than a slot the caller's bytes (the slot then
//            holds a copy of its head, for the raw slot text)
//   in_use   number of slots in use, from slot 0 up; 0 at start
// Values stay in their slots until overwritten; only in_use and the lengths
// decide what is visible.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavo_storage.h"

inline constexpr int PARAM_SLOT_COUNT = 10;
inline constexpr std::size_t PARAM_SLOT_SIZE = 1035;
inline constexpr std::size_t PARAM_PREFIX_SIZE = 8;
// The longest recorded length; a longer value is recorded as PARAM_CUT_LENGTH.
inline constexpr uint64_t PARAM_MAX_LENGTH = 1024;
inline constexpr int32_t PARAM_CUT_LENGTH = 1023;
// A list node's recorded length is capped here.
inline constexpr int PARAM_LIST_MAX_LENGTH = 1024;

struct param_registry {
    char slots[PARAM_SLOT_COUNT][PARAM_SLOT_SIZE];
    int32_t lengths[PARAM_SLOT_COUNT];
    const char* values[PARAM_SLOT_COUNT];
    int32_t in_use;
};

static_assert(PARAM_PREFIX_SIZE + PARAM_MAX_LENGTH + 1 <= PARAM_SLOT_SIZE);

extern param_registry tavo_param_registry;
