// mkbin: builds the rules storage from the sources in the current directory
// and writes it as ".rules".
#pragma once

#include <functional>

// Returns 0 after success; every failure ends the process that meets it with
// a numbered message and status 255. A "rules.yaml" that is not well-formed
// YAML fails with [0204] before anything is built; the first build pass tells
// the sources' warnings on standard error.
int mk_binfile();

// The build sequence over the sources of the current directory, by their
// fixed names, into area and its root record gd.
void fill_from_sources(void* area, void* gd);

// mkbin with its own messages and files but another fill of the storage
// (given the area and the root record, pointer 0) and another check of the
// restored storage; mk_binfile is this with the build sequence and the
// restore verification.
int mk_binfile_with(const std::function<void(void* area, void* gd)>& fill,
                    const std::function<void(void* storage)>& verify);
