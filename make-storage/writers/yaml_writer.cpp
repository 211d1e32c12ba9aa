/*
 * Turns each call into one libyaml event and passes it to a single emitter writing to the caller's
 * stream. The constructor opens the stream and one document, so calls in between only add
 * collections and scalars, and finishing closes whatever is still open. The first failure is
 * latched: later events are dropped, and the caller learns of it from the result of finish().
 */
#include "yaml_writer.h"

#include <cinttypes>
#include <cstring>
#include <string>

yaml_writer::yaml_writer(FILE* stream) {
    if (!yaml_emitter_initialize(&emitter_)) {
        failed_ = true;
        return;
    }
    yaml_emitter_set_output_file(&emitter_, stream);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);  // no folding of long texts
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(&event);
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    emit(&event);
}

// Finishing here completes the output when the caller did not, but the result is lost, so a caller
// that must know of a failure calls finish() itself.
yaml_writer::~yaml_writer() {
    if (!finished_) finish();
    yaml_emitter_delete(&emitter_);
}

void yaml_writer::emit(yaml_event_t* event) {
    if (failed_) {
        // The emitter never receives this event, so its memory has to be released here.
        yaml_event_delete(event);
        return;
    }
    // The emitter takes the event over, also when it fails.
    if (!yaml_emitter_emit(&emitter_, event)) failed_ = true;
}

void yaml_writer::begin_map() {
    yaml_event_t event;
    yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    emit(&event);
    // Recorded even after a failure, so that each later end() still matches its own begin.
    open_.push_back('m');
}

void yaml_writer::begin_seq() {
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    emit(&event);
    open_.push_back('s');
}

void yaml_writer::begin_flow_seq() {
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_FLOW_SEQUENCE_STYLE);
    emit(&event);
    open_.push_back('s');
}

void yaml_writer::end() {
    if (open_.empty()) return;
    yaml_event_t event;
    if (open_.back() == 'm')
        yaml_mapping_end_event_initialize(&event);
    else
        yaml_sequence_end_event_initialize(&event);
    open_.pop_back();
    emit(&event);
}

namespace {

// Length of the UTF-8 sequence at p (at most left bytes), or 0 when the
// bytes there are not one.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char b = p[0];
    std::size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07;
    else return 0;
    if (n > left) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0, below
    // the 0x80 that two bytes must reach.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The emitter takes UTF-8 only: a byte that starts no valid sequence is
// written as the four characters \xNN.
std::string as_utf8(const char* value, std::size_t len) {
    std::string out;
    out.reserve(len);
    const auto* p = reinterpret_cast<const unsigned char*>(value);
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = utf8_sequence(p + i, len - i);
        if (n == 0) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
            out += esc;
            // Steps over one byte only, so a valid sequence right after a bad byte is still kept
            // whole.
            ++i;
        } else {
            out.append(value + i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

void yaml_writer::scalar(const char* value, std::size_t len, yaml_scalar_style_t style) {
    const std::string utf8 = as_utf8(value, len);
    yaml_event_t event;
    // The event holds its own copy of the text, so utf8 may go away on return. Both implicit flags
    // are 1 because no tag is given.
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(utf8.data()),
                                      static_cast<int>(utf8.size()), 1, 1, style)) {
        failed_ = true;
        return;
    }
    emit(&event);
}

void yaml_writer::text(const char* value) {
    if (value == nullptr) return scalar("~", 1, YAML_PLAIN_SCALAR_STYLE);
    scalar(value, std::strlen(value), YAML_ANY_SCALAR_STYLE);
}

void yaml_writer::bytes(const char* value, std::size_t len) {
    scalar(value, len, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
}

void yaml_writer::number(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters and a NUL.
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%" PRId64, value);
    scalar(buf, static_cast<std::size_t>(n), YAML_PLAIN_SCALAR_STYLE);
}

// A repeated call emits nothing and returns the first outcome.
bool yaml_writer::finish() {
    if (finished_) return !failed_;
    while (!open_.empty()) end();
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    emit(&event);
    yaml_stream_end_event_initialize(&event);
    emit(&event);
    if (!failed_ && !yaml_emitter_flush(&emitter_)) failed_ = true;
    finished_ = true;
    return !failed_;
}
