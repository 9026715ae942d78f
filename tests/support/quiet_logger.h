#pragma once

#include "utils/logger.h"

namespace orv::test {

// The logger tests hand to the code under test: no debug lines, no stack
// traces; exceptions are logged.
inline utils::logger make_quiet_logger() {
    return utils::logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                         utils::logger::log_exceptions{true}};
}

} // namespace orv::test
