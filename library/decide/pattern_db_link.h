// Where the storage checks hand over to the pattern database.
//
// In pattern-database mode the request-start check and the function
// enumeration belong to the database; the storage checks ask it first
// through these two functions, which answer "no database" (0) while none is
// mapped.
#pragma once

#include "tavo_storage.h"

namespace tavo {

// 0 when no pattern database is mapped; otherwise the database has judged
// the request start into result and the answer is 1.
int pattern_db_check_rinit(tavo_recognizer_result* result, int level, int group_id);

// 0 when no pattern database is mapped; otherwise cb has seen each of its
// function descriptors and the answer is 1.
int pattern_db_func_foreach(tavo_func_callback cb);

}  // namespace tavo
