// The replay command's trace reader: libyaml's document, then the walk that
// turns it into requests and calls, or a numbered refusal.
#include <cstdint>

#include "fuzz_support.h"
#include "replay_trace.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::start_tool_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input("input.trace.yaml", data, size);
    tavo_fuzz::run_reader([] { (void)read_replay_trace("input.trace.yaml"); });
    return 0;
}
