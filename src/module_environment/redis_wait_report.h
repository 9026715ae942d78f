#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orv {

// What the start says while Redis cannot be reached: the first failure at once,
// then one line per period with the time waited so far (the attempts between
// them, every few seconds, say nothing), and the end of the wait once it was said.
class redis_wait_report {
public:
    using clock = std::chrono::steady_clock;

    redis_wait_report(std::string address, clock::duration retry_period, clock::duration report_period);

    // The line to log for an attempt that failed at `now` with `error`, if any.
    std::optional<std::string> failed(clock::time_point now, const std::string& error);
    // The line to log once an attempt succeeded at `now`, if the wait was said.
    std::optional<std::string> connected(clock::time_point now) const;

private:
    std::string m_address;
    clock::duration m_retry_period;
    clock::duration m_report_period;
    std::optional<clock::time_point> m_first_failure;
    clock::time_point m_last_report;
};

} // namespace orv
