#include "rce_logger_flag.h"

thread_local int tavo_rce_logger_flag = 0;
