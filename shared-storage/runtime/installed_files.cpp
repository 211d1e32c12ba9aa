#include "installed_files.h"

bool tavo_usable_installed_file(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr || stat(path, st) != 0) return false;
    return S_ISREG(st->st_mode) && (st->st_mode & S_IWOTH) == 0;
}
