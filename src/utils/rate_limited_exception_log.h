#pragma once

#include "utils/noncopyable.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace orv::utils {

class logger;

// Logs the exception being handled through the logger, at most one line per
// interval for each key: the first failure of a key is logged at once, those
// that follow within the interval are only counted, and the count goes with
// the next line logged for that key.
class rate_limited_exception_log : noncopyable {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit rate_limited_exception_log(logger& logger, clock now = &std::chrono::steady_clock::now,
                                        std::chrono::steady_clock::duration interval = std::chrono::minutes(1));

    // Must be called from inside an exception handler. Returns whether a line
    // was written.
    bool log_exception(const std::string& key, const std::string& message);

private:
    struct key_state {
        std::chrono::steady_clock::time_point logged_at;
        std::size_t suppressed = 0;
    };

    logger& m_logger;
    clock m_now;
    std::chrono::steady_clock::duration m_interval;
    std::map<std::string, key_state> m_keys;
};

} // namespace orv::utils
