// What the live reload check costs a request when nothing was installed:
//
//   BM_ReloadCheckAtDefaultInterval  tavo_reload_if_newer(1000), the host's
//                                    default: a clock read on most calls, the
//                                    stats of the watched files once a second
//                                    (the goal: at most 1 us a call);
//   BM_ReloadCheckEveryCall          tavo_reload_if_newer(0): the check itself,
//                                    one stat of each watched file.
//
// The install root holds the examples' .rules and .rulesdump, made by the tool.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli_support.h"
#include "tavo_storage.h"

namespace {

struct attached_root {
    tavo_test::TempDir scratch;
    std::string dir;
    bool ok = false;

    attached_root() {
        if (scratch.path().empty()) return;
        dir = scratch.path();
        chmod(dir.c_str(), 0755);
        const std::string tool = MAKE_STORAGE_BIN;
        const std::string cmd = "cd '" + dir + "' && cp '" EXAMPLES_DIR "'/* . && '" + tool +
                                "' mkbin >/dev/null && '" + tool + "' mkdump .rules .rulesdump >/dev/null && : >.tavo-lock";
        ok = std::system(cmd.c_str()) == 0 && tavo_set_install_root(dir.c_str()) == 0 &&
             tavo_make_global_copy(nullptr) == TAVO_ATTACH_OK;
    }
    ~attached_root() {
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }
};

void run(benchmark::State& state, unsigned interval_ms) {
    attached_root root;
    if (!root.ok) {
        state.SkipWithError("the install root could not be built and attached");
        return;
    }
    int changed = 0;
    for (auto _ : state) changed += tavo_reload_if_newer(interval_ms);
    if (changed != 0) state.SkipWithError("the check found a change where there was none");
}

void BM_ReloadCheckAtDefaultInterval(benchmark::State& state) { run(state, 1000); }
void BM_ReloadCheckEveryCall(benchmark::State& state) { run(state, 0); }

BENCHMARK(BM_ReloadCheckAtDefaultInterval)->MinTime(2.0);
BENCHMARK(BM_ReloadCheckEveryCall);

}  // namespace
