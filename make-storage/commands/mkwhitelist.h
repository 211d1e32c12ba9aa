// mkwhitelist: writes the rules whitelist file (version 4) from its source.
#pragma once

int mkwhitelist_command(int argc, char** argv);
