// The build sequence: fills the root record of a storage from the sources.
#pragma once

// Runs every reader in its fixed order into area and its root record gd.
// Any failure ends the process with a numbered message.
void fill_params_list_full(const char* rce_list, const char* susp_list, const char* black_urls_list,
                           const char* params_list, const char* rules_source, const char* exclude_list,
                           void* area, void* gd);
