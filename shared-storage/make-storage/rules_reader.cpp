/*
 * Supplies an empty rule list: the reader returns null for any input.
 */
#include "rules_reader.h"

rule* make_detectors(const char*, void*, void*) { return nullptr; }
