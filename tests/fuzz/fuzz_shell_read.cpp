// The reading of a command text as sh reads it: any bytes, any output size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavo_storage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first byte picks the output size, so that cuts fall anywhere.
    std::size_t out_size = size > 0 ? data[0] * 16u : 4096u;
    const char* text = size > 0 ? reinterpret_cast<const char*>(data + 1) : "";
    std::size_t length = size > 0 ? size - 1 : 0;
    std::vector<char> out(out_size + 1, '\x7f');
    std::size_t n = tavo_shell_read(text, length, out.data(), out_size);
    if (out_size == 0) {
        if (n != 0 || out[0] != '\x7f') std::abort();
        return 0;
    }
    if (n >= out_size || out[n] != '\0' || out[out_size] != '\x7f') std::abort();
    std::vector<char> again(out_size + 1);
    if (tavo_shell_read(text, length, again.data(), out_size) != n || std::memcmp(again.data(), out.data(), n) != 0)
        std::abort();
    return 0;
}
