// Function info: the value the root record's params map holds for a hooked
// function, three characters:
//   byte  meaning
//   0     the function's letter (from the "preffix" section)
//   1     's' or 'd': the danger mark
//   2     '0' + list mask: which fast list checks the function's parameters
//         go through, the LIST_MASK_* bits below ("params_pattern_list")
#pragma once

// The list names of "params_pattern_list" and their mask bits.
inline constexpr unsigned LIST_MASK_SUSPICIOUS_FILES = 1;  // "suspicious_files_list"
inline constexpr unsigned LIST_MASK_BLACK_URLS = 2;        // "black_urls_list"
inline constexpr unsigned LIST_MASK_RCE_PATTERNS = 4;      // "rce_patterns_list"
inline constexpr unsigned LIST_MASK_LOG_CHECK = 8;         // "log_check_list"

// The list names in mask bit order: bit 1 << i is LIST_MASK_NAMES[i].
inline constexpr const char* LIST_MASK_NAMES[] = {"suspicious_files_list", "black_urls_list", "rce_patterns_list",
                                                  "log_check_list"};
