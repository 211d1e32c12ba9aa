/*
 * Stubs for the pattern-database mode: init returns 0, deinit does nothing.
 */
#include "pattern_db.h"

#include "tavo_storage.h"

extern "C" {

TAVO_API int tavo_pd_database_init(void) { return 0; }

TAVO_API void tavo_pd_database_deinit(void) {}

}  // extern "C"
