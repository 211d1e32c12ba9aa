#include "rule_compile.h"
