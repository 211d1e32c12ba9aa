// The 21 environment names of the server-variable filter and the storage's
// environment table, in the order the build makes the table: written out
// here for the tests, apart from the library's own list.
#pragma once

#include <string>
#include <vector>

namespace tavo_test {

inline const std::vector<std::string> kEnvNames = {
    "REQUEST_METHOD", "DEVU_REQUEST_METHOD", "QUERY_STRING",     "DOCUMENT_ROOT",      "DEVU_DOCUMENT_ROOT",
    "SERVER_NAME",    "DEVU_SERVER_NAME",    "SCRIPT_NAME",      "SCRIPT_FILENAME",    "REQUEST_SCHEME",
    "DEVU_REQUEST_SCHEME", "SERVER_PORT",    "DEVU_REQUEST_URI", "REMOTE_ADDR",        "REQUEST_URI",
    "SCRIPT_URI",     "DEVU_SCRIPT_URI",     "HTTP_JENKINS_JOB", "HTTP_TEST_SUITE",    "HTTP_REPEATER_HASH",
    "HTTP_HOST",
};

}  // namespace tavo_test
