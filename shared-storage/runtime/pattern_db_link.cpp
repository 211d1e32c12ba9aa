#include "pattern_db_link.h"

namespace tavo {

int pattern_db_check_rinit(tavo_recognizer_result* /*result*/, int /*level*/, int /*group_id*/) { return 0; }

int pattern_db_func_foreach(tavo_func_callback /*cb*/) { return 0; }

}  // namespace tavo
