/*
 * Checks the rule sources in stages, each reached only if the one before it allows: the rules file
 * must be readable, then well-formed, and only then is a build tried. That build and its
 * verification run in a forked child, because a reader's failure ends the process it runs in.
 * Parent and child add to one source_report in shared memory, and the parent prints the totals and
 * turns them into the exit status.
 */
#include "check.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "global_data.h"
#include "isolated_build.h"
#include "mkbin.h"
#include "region_allocator.h"
#include "restore_verification.h"
#include "source_validation.h"
#include "source_warnings.h"

namespace {

constexpr char RULES_SOURCE[] = "rules.yaml";

const char* plural(unsigned n) { return n == 1 ? "" : "s"; }

// Warnings alone also give status 1: one warning and no errors prints "check: 1 warning, 0 errors"
// and returns 1.
int summary(const source_report& r) {
    std::printf("check: %u warning%s, %u error%s\n", r.warnings, plural(r.warnings), r.errors, plural(r.errors));
    std::fflush(stdout);
    return r.warnings == 0 && r.errors == 0 ? 0 : 1;
}

// The child: one build pass, as mkbin's sizing pass, into an area of the
// sizing area's size, telling the warnings; then the verification of mkbin
// on that area, telling failed samples instead of stopping at the first.
[[noreturn]] void build_and_verify(source_report* counts) {
    const sizing_room room;
    void* area = room.data();
    void* gd = nullptr;
    // The order matters: the area must be initialised before anything is allocated in it, and the
    // pointers table must exist before entry 0 can be set to gd.
    if (area == nullptr || brp_malloc_init_zeroed(area, room.size()) != 0 ||
        (gd = brp_calloc(area, 1, static_cast<int32_t>(GLOBAL_DATA_SIZE))) == nullptr ||
        brp_make_pointers_table(area, 1) != 0 || brp_set_pointer_to_number(area, 0, gd) != 0) {
        std::fputs("check: no memory for the build\n", stderr);
        std::exit(255);
    }
    set_source_reporting({stdout, counts, true, false});
    fill_from_sources(area, gd);
    set_source_reporting({stdout, counts, false, true});
    test_restore_data(area, area);
    source_reporting_off();
    std::fflush(stdout);
    // _Exit skips the exit handlers and stdio flushing inherited from the parent, hence the
    // explicit flush before it.
    std::_Exit(0);
}

}  // namespace

int check_sources() {
    // Shared with the child, so that what it told is counted even when a
    // reader's failure ends it.
    void* shared = mmap(nullptr, sizeof(source_report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("check: mmap");
        return 1;
    }
    auto* counts = new (shared) source_report{};

    if (access(RULES_SOURCE, R_OK) != 0) {
        const int e = errno;
        set_source_reporting({stdout, counts, false, false});
        source_error(RULES_SOURCE, 0, 0, "cannot be read (%s): run check in the directory that holds the rule sources",
                     std::strerror(e));
        source_reporting_off();
        return summary(*counts);
    }

    set_source_reporting({stdout, counts, true, false});
    yaml_syntax_problem problem;
    const bool well_formed = rules_source_well_formed(RULES_SOURCE, &problem);
    if (!well_formed)
        source_error(RULES_SOURCE, problem.line, problem.column, "%s: mkbin stops here with [0204]",
                     problem.problem.c_str());
    source_reporting_off();
    if (!well_formed) return summary(*counts);

    // Output still buffered at the fork would be copied into the child and printed twice, since
    // the child flushes stdout too.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("check: fork");
        return 1;
    }
    if (pid == 0) build_and_verify(counts);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    // Findings the child told before it stopped stay in counts; this error is added to them.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        set_source_reporting({stdout, counts, false, false});
        if (WIFSIGNALED(status))
            source_error("check", 0, 0, "the build was ended by signal %d", WTERMSIG(status));
        else
            source_error("check", 0, 0, "mkbin stops with the numbered message told on standard error");
        source_reporting_off();
    }
    // Copied out first, as counts points into the mapping that is about to go.
    const source_report result = *counts;
    munmap(shared, sizeof(source_report));
    return summary(result);
}
