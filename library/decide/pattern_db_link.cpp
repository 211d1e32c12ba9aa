#include "pattern_db_link.h"

namespace tavo {

int pattern_db_check_rinit(tavo_recognizer_result* result, int level, int group_id) {
    return tavo_pd_database_check_rinit(result, level, group_id, "", 0);
}

int pattern_db_func_foreach(tavo_func_callback cb) { return tavo_pd_database_func_foreach(cb); }

}  // namespace tavo
