// The decision path allocates nothing: once a script's rules are cached,
// many chain checks, request-start checks and false-positive checks run
// without a single call to the heap. The program counts heap calls by
// standing in for malloc and its kin (forwarding to the C library's own);
// under AddressSanitizer, which owns the heap functions, it is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "installed_rules.h"
#include "tavo_storage.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVO_COUNTS_HEAP 0
#else
#define TAVO_COUNTS_HEAP 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> heap_calls{0};
}  // namespace

#if TAVO_COUNTS_HEAP
namespace {
void note_heap_call() {
    if (counting.load(std::memory_order_relaxed)) heap_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    note_heap_call();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note_heap_call();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note_heap_call();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    note_heap_call();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    note_heap_call();
    *out = __libc_memalign(alignment, n);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    note_heap_call();
    return __libc_memalign(alignment, n);
}
void free(void* p) {
    note_heap_call();
    __libc_free(p);
}
}
#endif

namespace {


// One hooked call as a host prepares it.
struct call {
    const char* letters;
    const char* function;
    const char* first;
    const char* second;
};

const call kCalls[] = {
    {"DE", "eval", "$x=1;", nullptr},                                   // fires 2001
    {"e", "fn", "/up/shell.php", nullptr},                               // fires 2005, marks the call
    {"n", "fn", "marked.php", nullptr},                                  // inclusion: danger mark lookup
    {"u", "fopen", "/w/excluded.php", "w"},                              // targets resolve paths
    {"m", "stream_socket_client", "smtp.example:587", nullptr},          // mail heuristic
    {"r", "system", "wget http://e/x", nullptr},                         // expression on parameters
    {"k", "fn", "x", nullptr},                                           // global false positives
    {"z", "fn", "x", nullptr},                                           // script rules for every script
    {"y", "fn", "x", nullptr},                                           // the script's own rules
    {"x", "fn", "nothing matches", nullptr},                             // no rule, log entry
};

// Each call judged by the chain check, or in one step (the call's own
// letter, the last, added by the step).
void run_calls(int rounds, bool one_step = false) {
    for (int round = 0; round < rounds; ++round) {
        for (const call& c : kCalls) {
            // Prepared by hand: the helper's argument vector would allocate
            // while the heap calls are counted.
            tavo_queue_buffer_init(0);
            const std::size_t letters = std::strlen(c.letters) - (one_step ? 1 : 0);
            for (std::size_t l = 0; l < letters; ++l) tavo_queue_buffer_add(c.letters[l]);
            tavo_free_func_params_new();
            tavo_add_func_param_value_add_new(c.first, std::strlen(c.first));
            if (c.second != nullptr) tavo_add_func_param_value_add_new(c.second, std::strlen(c.second));
            tavo_recognizer_result r;
            if (one_step) {
                tavo_judge_hooked_call(&r, c.letters[letters], c.function, 4, nullptr, 1, 0, 0);
            } else {
                tavo_check_chain(0, &r, 1, c.function, const_cast<char*>(tavo_queue_buffer_string()),
                                 tavo_queue_buffer_string_len(), 0, 0);
            }
        }
        tavo_recognizer_result r;
        tavo_check_chain_rinit(&r, 1, 0, 0, "/srv/app/scripted.php");
        tavo_check_fp("w|", 2, 1);
    }
}

TEST(DecisionPath, AllocatesNothingOnceTheScriptRulesAreCached) {
    if (!TAVO_COUNTS_HEAP) GTEST_SKIP() << "AddressSanitizer owns the heap functions";
    tavo_test::installed_rules rules(std::string(FIXTURES_DIR) + "/verdict-scenarios", "script_rules.yaml");
    ASSERT_TRUE(rules.ok());
    rules.mark_as_danger("/srv/app/marked.php");
    tavo_test::attached_rules attached(rules);
    ASSERT_TRUE(attached.ok());
    tavo_set_cur_php_fname("/srv/app/scripted.php", nullptr, 1);
    run_calls(1);  // loads and caches the script's rules

    heap_calls = 0;
    counting = true;
    run_calls(200);
    run_calls(200, true);
    counting = false;
    EXPECT_EQ(heap_calls.load(), 0);
}

}  // namespace
