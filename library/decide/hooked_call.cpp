// One hooked call in one step (section 17 of the host header): the letter
// into the queue buffer, the rce logger flag cleared, the fast list checks,
// then the verdict of the attached form, behind one entry.
#include "tavo_storage.h"

#include "rce_logger_flag.h"
#include "recognizers.h"

extern "C" TAVO_API void tavo_judge_hooked_call(tavo_recognizer_result* result, char letter, const char* function,
                                                unsigned list_mask, const void* descriptor, int log_mode, int level,
                                                int group_id) {
    if (result == nullptr) return;
    tavo_queue_buffer_add(letter);
    // An rce pattern that only logs makes the verdict of this call internal,
    // and of this call only.
    tavo_rce_logger_flag = 0;
    // The library's own record, writable by design: the checks may
    // upper-case the call's letter, its first byte, to mark the call.
    char* text = const_cast<char*>(tavo_queue_buffer_string());
    const auto length = static_cast<size_t>(tavo_queue_buffer_string_len());
    if (list_mask != 0 && length > 0) tavo_param_check(text, nullptr, static_cast<int>(list_mask));
    if (descriptor != nullptr) {
        tavo_pd_database_check(result, descriptor, text, length, log_mode, level, group_id);
    } else {
        // The buffer refuses a NUL letter: its length is the text's extent.
        tavo::check_chain_measured(result, log_mode, function, text, length, level, group_id);
    }
}
