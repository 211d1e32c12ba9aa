#include "sections_reader.h"

int make_transformators(const char*, void*, void*, int) { return 0; }
int make_danger(const char*, void*, void*, int) { return 0; }
int make_writeloggers(const char*, void*, void*, int) { return 0; }
int make_signs(const char*, void*, void*, int) { return 0; }
