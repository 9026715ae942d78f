/*
 * Throttles exception log lines per key: each call reads the injected clock and either only counts
 * the failure or logs the message, adding how many were suppressed, then restarts that key's
 * window.
 */
#include "utils/rate_limited_exception_log.h"

#include "utils/logger.h"

namespace orv::utils {

rate_limited_exception_log::rate_limited_exception_log(logger& logger, clock now,
                                                       std::chrono::steady_clock::duration interval)
    : m_logger(logger), m_now(std::move(now)), m_interval(interval) {}

bool rate_limited_exception_log::log_exception(const std::string& key, const std::string& message) {
    const auto now = m_now();
    const auto found = m_keys.find(key);
    // With a one-minute interval and a line logged at 0s, a call at 30s is counted and returns
    // false, while one at 60s is logged.
    if (found != m_keys.end() && now - found->second.logged_at < m_interval) {
        ++found->second.suppressed;
        return false;
    }
    std::string line = message;
    if (found != m_keys.end() && found->second.suppressed > 0) {
        line += " (" + std::to_string(found->second.suppressed) + " more since the last line, not logged)";
    }
    // Keys stay in the map once logged.
    m_keys[key] = key_state{now, 0};
    m_logger.log_exception(line);
    return true;
}

} // namespace orv::utils
