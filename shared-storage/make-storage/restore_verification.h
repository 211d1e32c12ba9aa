// Verification of a storage read back from disk against the sources.
#pragma once

// storage: the restored storage under test; area: the storage the checking
// readers look their maps up in (null when checking a mapped dump). Ends the
// process with a numbered message on the first mismatch.
void test_restore_data(void* storage, void* area);
