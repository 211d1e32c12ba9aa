// The rce logger flag: set on the calling thread when an rce pattern marked
// for logging matches a call's parameter; while it is set, every hit of the
// call checks is reported as internal. Unlike the rest of the runtime's state
// it is per thread, 0 at thread start. The rce pattern check sets it; the
// call checks read and reset it.
#pragma once

// constinit: no thread-start initialisation to check for on each access.
extern constinit thread_local int tavo_rce_logger_flag;
