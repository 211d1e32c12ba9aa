// Per-script rule files: mksbins.
#pragma once

int mk_host_binfiles(const char* rulesfile);
