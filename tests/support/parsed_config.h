#pragma once

// Header only, for the test binaries that link the clients library (the test
// support library does not).

#include "clients/config.h"
#include "utils/json.h"

#include <json/json.h>

#include <sstream>

namespace orv::test {

// The agent's configuration as it is read from a file holding `json`.
inline config parse_agent_config(const Json::Value& json) {
    std::istringstream stream(utils::json_to_string(json));
    return config(stream, "test.json");
}

} // namespace orv::test
