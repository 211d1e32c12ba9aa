#include "env_names.h"

const char* const env_table_names[ENV_TABLE_NAME_COUNT] = {
    "REQUEST_METHOD",  "DEVU_REQUEST_METHOD", "QUERY_STRING",     "DOCUMENT_ROOT",      "DEVU_DOCUMENT_ROOT",
    "SERVER_NAME",     "DEVU_SERVER_NAME",    "SCRIPT_NAME",      "SCRIPT_FILENAME",    "REQUEST_SCHEME",
    "DEVU_REQUEST_SCHEME", "SERVER_PORT",     "DEVU_REQUEST_URI", "REMOTE_ADDR",        "REQUEST_URI",
    "SCRIPT_URI",      "DEVU_SCRIPT_URI",     "HTTP_JENKINS_JOB", "HTTP_TEST_SUITE",    "HTTP_REPEATER_HASH",
    "HTTP_HOST",
};

uint8_t tavo_env_gencrc(const char* name) {
    uint8_t r = 0xFF;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        r ^= *p;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80) ? static_cast<uint8_t>((r << 1) ^ 0x31) : static_cast<uint8_t>(r << 1);
    }
    return r;
}
