#pragma once
// Helpers for the tests of the request readers: request texts written in the tests.

#include <json/json.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// The JSON value of a request text a test writes (comments allowed). A text that does not
// parse is a fault of the test, not of the reader under test, so it throws at once.
inline Json::Value parseJson(const std::string& text) {
    Json::Value v;
    Json::Reader r;
    if (!r.parse(text, v, true)) throw std::invalid_argument("test JSON does not parse: " + text);
    return v;
}

}  // namespace testsupport
