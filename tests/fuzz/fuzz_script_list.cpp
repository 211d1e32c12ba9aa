// The runtime's script list and per-script rules, as the attach loads them
// from the installation: the input's first 4 bytes (little-endian) give the
// length of the script list, the rest is the rules file of the scripts "/a.php"
// and "*" (mksbins' names for them). Built with the rules-file checksum
// skipped, so that the runtime's own checks of what it restores are reached.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "script_rules.h"
#include "tavo_storage.h"

namespace {

// mksbins' file name of a script: "autorules." and the SHA-256 of the path
// with its terminating zero, in hexadecimal.
std::string script_file(const char* path) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(path), std::strlen(path) + 1, digest);
    std::string name = std::string(TAVO_SCRIPT_RULES_DIR) + "autorules.";
    for (unsigned char b : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name + TAVO_SCRIPT_RULES_FILE_EXT;
}

const char* const SCRIPTS[] = {"/a.php", "*"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!tavo_fuzz::enter_scratch_install_root()) return 0;
    std::string dir(TAVO_SCRIPT_RULES_DIR);
    mkdir(dir.c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    uint32_t list_size = 0;
    if (size >= 4) std::memcpy(&list_size, data, 4);
    const std::size_t rest = size >= 4 ? size - 4 : 0;
    if (list_size > rest) list_size = static_cast<uint32_t>(rest);
    const uint8_t* list = data + (size >= 4 ? 4 : size);
    tavo_fuzz::write_input(std::string(TAVO_SCRIPT_RULES_DIR) + TAVO_SCRIPT_LIST_NAME + TAVO_SCRIPT_LIST_FILE_EXT, list,
                           list_size);
    for (const char* script : SCRIPTS)
        tavo_fuzz::write_input(script_file(script), list + list_size, rest - list_size);

    tavo_load_script_rules();
    static const char host_name[] = "host";
    for (const char* script : SCRIPTS) tavo_get_script_rules(script, host_name);
    tavo_free_script_rules();
    return 0;
}
