#include "dump_commands.h"

int main() { return 0; }
