// mkbin: builds the rules storage from the sources in the current directory
// and writes it as ".rules".
#pragma once

// Returns 0 in both processes after success; every failure ends the process
// that meets it with a numbered message and status 255.
int mk_binfile();
