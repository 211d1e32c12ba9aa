// YAML output of the listing commands through libyaml's emitter, so that
// every text of a storage or a trace is quoted as YAML needs it, whatever
// bytes it holds.
//
//   yaml_writer out(stdout);
//   out.begin_map();
//   out.pair("form", "rules file");
//   out.key("rules"); out.begin_seq(); ... out.end();
//   out.end();
//   out.finish();
#pragma once

#include <yaml.h>

#include <cstdint>
#include <cstdio>
#include <string>

class yaml_writer {
public:
    explicit yaml_writer(FILE* stream);
    ~yaml_writer();
    yaml_writer(const yaml_writer&) = delete;
    yaml_writer& operator=(const yaml_writer&) = delete;

    void begin_map();
    void begin_seq();
    // A sequence written on one line: [a, b].
    void begin_flow_seq();
    void end();  // closes the innermost map or sequence

    // A plain or quoted scalar, as the emitter finds safe. Null writes "~".
    void text(const char* value);
    void text(const std::string& value) { text(value.c_str()); }
    // Bytes that may hold anything (a NUL included): quoted, non-printable
    // bytes escaped.
    void bytes(const char* value, std::size_t len);
    void number(int64_t value);
    void key(const char* name) { text(name); }

    void pair(const char* name, const char* value) { key(name); text(value); }
    void pair(const char* name, const std::string& value) { key(name); text(value); }
    void pair(const char* name, int64_t value) { key(name); number(value); }

    // Ends the document and the stream and flushes. False when the emitter
    // failed (an unwritable stream).
    bool finish();

private:
    void emit(yaml_event_t* event);
    void scalar(const char* value, std::size_t len, yaml_scalar_style_t style);

    yaml_emitter_t emitter_{};
    std::string open_;  // 'm' or 's' per open collection, innermost last
    bool failed_ = false;
    bool finished_ = false;
};
