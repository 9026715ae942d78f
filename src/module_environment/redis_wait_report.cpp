/*
 * Builds the log lines for a wait on Redis: failed() starts the wait on its first call, then
 * returns a line only once a report period has passed since the last one. connected() returns a
 * closing line only if a wait was started.
 */
#include "module_environment/redis_wait_report.h"

namespace orv {
namespace {

// Truncates to whole seconds, so 2.9 s prints as "2 s".
std::string seconds_text(redis_wait_report::clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

} // namespace

redis_wait_report::redis_wait_report(std::string address, clock::duration retry_period,
                                     clock::duration report_period)
    : m_address(std::move(address)), m_retry_period(retry_period), m_report_period(report_period) {}

std::optional<std::string> redis_wait_report::failed(clock::time_point now, const std::string& error) {
    if (!m_first_failure) {
        m_first_failure = now;
        m_last_report = now;
        return "Waiting for Redis at " + m_address + ": " + error + "; trying again every " +
               seconds_text(m_retry_period) + ", this is said again every " + seconds_text(m_report_period);
    }
    // For example, with a 60 s period and the last line at t=0, a failure at t=59 gives nothing,
    // while one at t=60 gives a line and moves the last report to 60.
    if (now - m_last_report < m_report_period) {
        return std::nullopt;
    }
    m_last_report = now;
    return "Still waiting for Redis at " + m_address + " after " + seconds_text(now - *m_first_failure) + ": " +
           error;
}

// Nothing is reset here, so a later failed() continues the same wait.
std::optional<std::string> redis_wait_report::connected(clock::time_point now) const {
    if (!m_first_failure) {
        return std::nullopt;
    }
    return "Redis at " + m_address + " answers after a wait of " + seconds_text(now - *m_first_failure);
}

} // namespace orv
