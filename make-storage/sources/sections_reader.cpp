/*
 * Reads single sections of a YAML source into maps or one integer and, with checking set, compares
 * the source with the stored data instead of writing. Each reader feeds the tokens to a
 * yaml_section, which tells whether a scalar lies outside the section or is a key or a value in
 * it. The token callbacks return false to end the scan early, and the readers return 1 for a
 * mismatch and 0 otherwise. make_transformators has to fill the function map before make_danger,
 * which changes bytes inside the infos stored there.
 */
#include "sections_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "byte_io.h"
#include "fail.h"
#include "list_files.h"
#include "map.h"
#include "messages.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

namespace {

// Key texts longer than this are cut.
constexpr std::size_t MAX_KEY_TEXT_LEN = 4095;

}  // namespace

// Stores under each listed value the text of the key above it plus suffix: a function listed under
// "x" with the suffix "s0" gets "xs0". With checking set, nothing is written.
int read_listing_section(const char* path, const char* section_name, const yaml_reader_messages& msgs,
                         void* map_record, void* storage, int checking, const char* suffix,
                         const char* store_failed, bool letter_keys) {
    auto* m = static_cast<brp_map*>(map_record);
    yaml_section section(section_name, yaml_section::ending::by_depth);
    // Outlives the single token, so all the values listed under one key get the same text.
    std::string key_text;
    int mismatch = 0;
    // Letter keys: each function's first letter and where it was listed.
    std::map<std::string, std::pair<char, yaml_mark_t>> first_listed;

    // A checking mismatch stops the reading at once.
    yaml_scan_file_until(path, msgs, [&](const yaml_token_t& t) {
        switch (section.feed(t)) {
        case yaml_section::scalar_role::outside:
            return true;
        case yaml_section::scalar_role::key: {
            const char* s = yaml_scalar(t);
            // strnlen bounds the copy, so an overlong key is cut rather than refused.
            key_text.assign(s, strnlen(s, MAX_KEY_TEXT_LEN));
            // The suffix is appended after the whole key, so a longer key moves it out of place:
            // "ab" gives "abs0", where 'b' stands as the mark and 's' as the mask. The section's
            // own name is not a letter key and is left out.
            if (letter_keys && !checking && key_text.size() > 1 && key_text != section_name)
                source_warning_at(path, t.start_mark,
                                  "%s key \"%s\" is not one letter: its functions get \"%c\" as their danger "
                                  "mark and \"%c\" as their list mask",
                                  section_name, s, key_text[1], key_text.size() > 2 ? key_text[2] : 's');
            return true;
        }
        case yaml_section::scalar_role::value:
            break;
        }
        // A value with no key before it has nothing to store; the test also ensures that
        // key_text[0] below is a real letter.
        if (key_text.empty()) return true;
        const char* entry = yaml_scalar(t);
        if (checking) {
            const auto* stored = static_cast<const char*>(map_get_(&m->base, entry));
            // Only the first letter is compared, because make_danger may have changed the second
            // byte since. A function absent from the map is not counted as a mismatch.
            if (stored && stored[0] != key_text[0]) mismatch = 1;
            return mismatch == 0;
        }
        if (letter_keys) {
            // The first listing wins; the verification of the build reads
            // the second letter too and refuses the source.
            const auto [first, inserted] = first_listed.emplace(entry, std::make_pair(key_text[0], t.start_mark));
            // emplace leaves the first letter and position in place, so listing a function twice
            // under the same letter passes silently and each different letter is measured against
            // the first.
            if (!inserted && first->second.first != key_text[0])
                source_error_at(path, t.start_mark,
                                "function \"%s\" is listed under the letters %c and %c (first at line %lu, column "
                                "%lu): a function has one letter; the build stops with [0141]",
                                entry, first->second.first, key_text[0],
                                static_cast<unsigned long>(first->second.second.line + 1),
                                static_cast<unsigned long>(first->second.second.column + 1));
        }
        if (brp_map_get_(&m->base, entry, storage)) return true;  // the first listing wins
        const std::string value = key_text + suffix;
        // The added 1 stores the terminating zero as well, so the info can be read back as a C
        // string.
        if (brp_map_set_(&m->base, entry, value.c_str(), static_cast<uint32_t>(value.size() + 1), storage) != 0)
            fail("%s", store_failed);
        return true;
    });
    return mismatch;
}

int make_transformators(const char* path, void* params, void* storage, int checking) {
    // The function info: the letter text, then 's' (no danger mark yet) and
    // '0' (no list mask yet).
    return read_listing_section(path, "preffix",
                                {MSG_FAILED_INITIALIZE_PARSER_0084, MSG_FAILED_OPEN_FILE_0085}, params,
                                storage, checking, "s0", "Something wrong on fields reading\n", true);
}

// Works on the bytes of the stored info: the lookup gives their address, so a mark is set without
// storing the entry again.
int make_danger(const char* path, void* params, void* storage, int checking) {
    auto* m = static_cast<brp_map*>(params);
    yaml_section section("danger", yaml_section::ending::by_depth);
    int mismatch = 0;

    yaml_scan_file_until(path, {MSG_FAILED_INITIALIZE_PARSER_0114, MSG_FAILED_OPEN_FILE_0115},
                         [&](const yaml_token_t& t) {
                             if (section.feed(t) != yaml_section::scalar_role::value) return true;
                             // A function info holds at least its letter, the mark and the mask.
                             auto* info = static_cast<char*>(brp_map_get_(&m->base, yaml_scalar(t), storage));
                             if (!info) return true;  // not a hooked function: nothing to mark
                             if (checking) {
                                 // With checking set, a listed function whose second byte is not
                                 // 'd' is a mismatch; the scan then stops.
                                 if (info[1] != 'd') mismatch = 1;
                             } else {
                                 info[1] = 'd';
                             }
                             return mismatch == 0;
                         });
    return mismatch;
}

// The map serves as a set of names: the value is a constant 1, and only the presence of a name is
// looked at when checking.
int make_writeloggers(const char* path, void* writeloggers, void* storage, int checking) {
    auto* m = static_cast<brp_map*>(writeloggers);
    yaml_section section("writeloggers", yaml_section::ending::to_block_end);
    int mismatch = 0;

    yaml_scan_file_until(path, {MSG_FAILED_INITIALIZE_PARSER_0116, MSG_FAILED_OPEN_FILE_0117},
                         [&](const yaml_token_t& t) {
                             if (section.feed(t) != yaml_section::scalar_role::value) return true;
                             const char* fname = yaml_scalar(t);
                             if (checking) {
                                 // Here a missing name is the mismatch, unlike in
                                 // read_listing_section, which passes over it.
                                 if (!map_get_(&m->base, fname)) mismatch = 1;
                                 return mismatch == 0;
                             }
                             // A name listed twice is stored once.
                             if (brp_map_get_(&m->base, fname, storage)) return true;
                             // A name that cannot be stored would only show up as a
                             // mismatch after the build: stop here instead.
                             if (brp_map_set<int32_t>(m, fname, 1, storage) != 0)
                                 fail(MSG_WRITELOGGERS_READING_0208);
                             return true;
                         });
    return mismatch;
}

// signs is the address of one 64-bit integer, not a map. Without a value in the section the
// integer stays as it was and the result is 0, with checking as without.
int make_signs(const char* path, void* signs, void* storage, int checking) {
    (void)storage;
    yaml_section section("signs", yaml_section::ending::to_block_end);
    int mismatch = 0;

    // Only the first value counts: the reading stops right after it.
    yaml_scan_file_until(path, {MSG_FAILED_INITIALIZE_PARSER_0180, MSG_FAILED_OPEN_FILE_0181},
                   [&](const yaml_token_t& t) {
                       if (section.feed(t) != yaml_section::scalar_role::value) return true;
                       const char* s = yaml_scalar(t);
                       int64_t v = 0;
                       // A value that is no number ends the build, also when checking, so v holds
                       // a converted number from here on.
                       if (parse_long(s, &v) != 0)
                           fail(MSG_CANT_CONVERT_SIGNED_0200, s, errno,
                                std::strerror(errno));
                       if (checking)
                           mismatch = tavo::load<int64_t>(signs) != v ? 1 : 0;
                       else
                           tavo::store<int64_t>(signs, v);
                       return false;
                   });
    return mismatch;
}
