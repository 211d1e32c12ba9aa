// show: what a rules file or a mapped dump holds, as YAML on standard output.
//
// The file is read by the loaders every other command uses (the rules-file
// reader, the dump mapper with its checksum) and every address the listing
// follows is proved by the bounds pass first, so a damaged file gets the
// refusal it gets everywhere else. The listing starts with a summary, then
// the records in an order that depends only on their contents (map keys
// sorted, lists in storage order), so two listings diff cleanly.
#pragma once

// 0 listed; 1 the file is refused by its loader (after "fail" and the
// reason on standard error); 255 with "[0230] ..." when the bounds pass
// finds damage.
int show_storage_file(const char* path);
