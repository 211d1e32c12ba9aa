// The pattern-database mode of the runtime.
//
// For now the library knows no pattern database: the attach asks for one
// through tavo_pd_database_init, which reports that none is usable, and
// restores a rules storage instead. The host-facing operations are declared
// in tavo_storage.h.
#pragma once
