/*
 * Streams the rules source through a token scan and turns one section of it into stored values, or
 * compares the section with a restored storage when checking is nonzero. Each reader feeds the
 * tokens to a section tracker, which tells keys and values inside the section from everything
 * else, and does its work in the scan callback. The callback cannot stop the scan, so a flag makes
 * it pass over what is left once the result is settled. make_danger only marks entries already in
 * params, so make_transformators has to fill that map first.
 */
#include "sections_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "fail.h"
#include "list_files.h"
#include "map.h"
#include "yaml_tokens.h"

namespace {

// Letter texts longer than this are cut.
constexpr std::size_t MAX_LETTER_LEN = 4095;

// The sections that last from their key to the next block end, with no depth
// count ("writeloggers", "signs").
class yaml_flat_section {
public:
    // outside also covers tokens that are not scalars, so a reader drops everything irrelevant
    // with one test.
    enum class scalar_role { outside, key, value };

    explicit yaml_flat_section(const char* name) : name_(name) {}

    // The scanner gives scalars no role, so the last key or value token decides it. For "signs: 5"
    // the scalar signs opens the section and yields outside, the value token clears is_key_, and 5
    // yields value.
    scalar_role feed(const yaml_token_t& t) {
        switch (t.type) {
        case YAML_KEY_TOKEN:
            is_key_ = true;
            break;
        case YAML_VALUE_TOKEN:
            is_key_ = false;
            break;
        // A plain value opens no block of its own, so its section lasts until the enclosing block
        // ends.
        case YAML_BLOCK_END_TOKEN:
            inside_ = false;
            break;
        case YAML_SCALAR_TOKEN:
            if (!inside_) {
                // Only a key opens the section; the same text as a value elsewhere is passed over.
                // The name itself is reported as outside, so no reader takes it for an entry.
                if (is_key_ && std::strcmp(yaml_scalar(t), name_) == 0) inside_ = true;
                return scalar_role::outside;
            }
            return is_key_ ? scalar_role::key : scalar_role::value;
        default:
            break;
        }
        return scalar_role::outside;
    }

private:
    // Not copied: the text must outlive the object, as the literals passed here do.
    const char* name_;
    bool inside_ = false;
    bool is_key_ = false;
};

}  // namespace

// Remembers the latest key of the section and files the values that follow under it: key A with
// values f and g gives both f and g the info "As0".
int make_transformators(const char* path, void* params, void* storage, int checking) {
    auto* m = static_cast<brp_map*>(params);
    yaml_depth_section section("preffix");
    std::string letter;  // the current letter text
    int mismatch = 0;

    yaml_scan_file(path, {"[0084] Failed to initialize parser!\n", "[0085] Failed to open file!\n"},
                   [&](const yaml_token_t& t) {
                       if (mismatch) return;  // the comparison already failed: ignore the rest
                       switch (section.feed(t)) {
                       case yaml_depth_section::scalar_role::outside:
                           return;
                       case yaml_depth_section::scalar_role::key: {
                           const char* s = yaml_scalar(t);
                           // Copied because the token's text is gone after the callback returns,
                           // while later values still need the letter.
                           letter.assign(s, strnlen(s, MAX_LETTER_LEN));
                           return;
                       }
                       case yaml_depth_section::scalar_role::value:
                           break;
                       }
                       // A value before any key, or under an empty key, has no letter to record.
                       if (letter.empty()) return;
                       const char* fname = yaml_scalar(t);
                       if (checking) {
                           const auto* info = static_cast<const char*>(map_get_(&m->base, fname));
                           // Only the letter is compared, since make_danger may have changed byte
                           // 1 after the build. A name absent from the map does not count as a
                           // mismatch.
                           if (info && info[0] != letter[0]) mismatch = 1;
                           return;
                       }
                       if (brp_map_get_(&m->base, fname, storage)) return;  // the first listing wins
                       const std::string info = letter + "s0";
                       // The size counts the NUL: "As0" is stored as 4 bytes.
                       if (brp_map_set_(&m->base, fname, info.c_str(),
                                        static_cast<uint32_t>(info.size() + 1), storage) != 0)
                           fail("Something wrong on fields reading\n");
                   });
    return mismatch;
}

int make_danger(const char* path, void* params, void* storage, int checking) {
    auto* m = static_cast<brp_map*>(params);
    yaml_depth_section section("danger");
    int mismatch = 0;

    yaml_scan_file(path, {"[0114] Failed to initialize parser!\n", "[0115] Failed to open file!\n"},
                   [&](const yaml_token_t& t) {
                       if (mismatch) return;
                       if (section.feed(t) != yaml_depth_section::scalar_role::value) return;
                       // A function info holds at least its letter, the mark and the mask.
                       auto* info = static_cast<char*>(brp_map_get_(&m->base, yaml_scalar(t), storage));
                       if (!info) return;  // not a hooked function: nothing to mark
                       if (checking) {
                           if (info[1] != 'd') mismatch = 1;
                       } else {
                           // Changed in place, "As0" becoming "Ad0": the entry keeps its size, and
                           // a name listed twice has no further effect.
                           info[1] = 'd';
                       }
                   });
    return mismatch;
}

int make_writeloggers(const char* path, void* writeloggers, void* storage, int checking) {
    auto* m = static_cast<brp_map*>(writeloggers);
    yaml_flat_section section("writeloggers");
    int mismatch = 0;

    yaml_scan_file(path, {"[0116] Failed to initialize parser!\n", "[0117] Failed to open file!\n"},
                   [&](const yaml_token_t& t) {
                       if (mismatch) return;
                       if (section.feed(t) != yaml_flat_section::scalar_role::value) return;
                       const char* fname = yaml_scalar(t);
                       if (checking) {
                           // The map serves as a set, so presence is compared and the stored 1 is
                           // not read.
                           if (!map_get_(&m->base, fname)) mismatch = 1;
                           return;
                       }
                       if (brp_map_get_(&m->base, fname, storage)) return;
                       // A name that cannot be stored would only show up as a
                       // mismatch after the build: stop here instead.
                       if (brp_map_set<int32_t>(m, fname, 1, storage) != 0)
                           fail("[0208] Something wrong on writeloggers reading\n");
                   });
    return mismatch;
}

// Works on a bare number, not a map, so it takes nothing from storage. Without a value in the
// section the number stays as it was and the result is 0.
int make_signs(const char* path, void* signs, void* storage, int checking) {
    (void)storage;
    yaml_flat_section section("signs");
    bool done = false;  // only the first value counts
    int mismatch = 0;

    yaml_scan_file(path, {"[0180] Failed to initialize parser!\n", "[0181] Failed to open file!\n"},
                   [&](const yaml_token_t& t) {
                       // The section of a plain value stays open until the enclosing block ends,
                       // so values of later keys would otherwise replace the number.
                       if (done) return;
                       if (section.feed(t) != yaml_flat_section::scalar_role::value) return;
                       const char* s = yaml_scalar(t);
                       int64_t v = 0;
                       if (parse_long(s, &v) != 0)
                           fail("[0200] Can't convert a %s signed long (Errno:%d, %s)\n", s, errno,
                                std::strerror(errno));
                       if (checking)
                           mismatch = tavo::load<int64_t>(signs) != v ? 1 : 0;
                       else
                           tavo::store<int64_t>(signs, v);
                       done = true;
                   });
    return mismatch;
}
