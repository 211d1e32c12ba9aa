// Whether the compiled expressions of a rules storage are the ones their
// own texts compile to. The runtime proves every record it follows, but it
// runs a compiled expression's bytecode as it stands (only its header is
// checked): a forged expression in a file whose checksum was recomputed is
// outside what the attach can prove, and the trust model keeps it out of
// the installation. Sweeps and fuzz targets that forge files use this to
// tell such a case from a fault of the runtime.
#pragma once

struct global_data;
struct rule;

namespace tavo_test {

// True when every compiled expression that a check runs (status above 0)
// in the storage of root, or in the rule list from first, equals the
// compilation of its stored text.
bool expressions_match_their_texts(const global_data* root);
bool rule_list_expressions_match_their_texts(const rule* first);

}  // namespace tavo_test
