#include "restore_verification.h"

// Placeholder until the checking readers land.
void test_restore_data(void*, void*) {}
