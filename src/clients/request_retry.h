#pragma once

#include "constants/constants.h"
#include "utils/exceptions.h"
#include "utils/interruptible_sleep.h"
#include "utils/logger.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace orv {

// Blocks the thread for the duration; used between two attempts of a request.
// The clients' default is utils::sleep_unless_stopped on their stop flag.
using retry_sleeper = std::function<void(std::chrono::milliseconds)>;

// Calls `operation` until it returns and hands back its result. Each failure is
// logged, then the thread sleeps one retry period. Throws orv::exception
// "Stopped" when `should_stop` is found set before an attempt.
template <typename Operation>
auto retry_until_stopped(const Operation& operation, const std::atomic<bool>& should_stop,
                         utils::logger& logger, const retry_sleeper& sleeper,
                         std::chrono::milliseconds period = constants::request_retry_period)
    -> decltype(operation()) {
    while (!should_stop.load()) {
        try {
            return operation();
        } catch (...) {
            logger.log_exception();
        }
        sleeper(period);
    }
    ORV_THROW_STOPPED();
}

// The sleeper the clients use unless one is given: the retry period, cut short
// by the stop flag.
inline retry_sleeper stoppable_sleeper(const std::atomic<bool>& should_stop) {
    return [&should_stop](std::chrono::milliseconds period) {
        utils::sleep_unless_stopped(period, should_stop);
    };
}

// How a client retries a request: the stop flag that ends the attempts, the
// pause between two of them (stoppable_sleeper unless one is given) and its length.
class request_retry {
public:
    request_retry(std::atomic<bool>& should_stop, retry_sleeper sleeper, std::chrono::milliseconds period)
        : m_should_stop(should_stop), m_sleeper(sleeper ? std::move(sleeper) : stoppable_sleeper(should_stop)),
          m_period(period) {}

    // See retry_until_stopped().
    template <typename Operation>
    auto until_success(const Operation& operation, utils::logger& logger) const -> decltype(operation()) {
        return retry_until_stopped(operation, m_should_stop, logger, m_sleeper, m_period);
    }

private:
    std::atomic<bool>& m_should_stop;
    retry_sleeper m_sleeper;
    std::chrono::milliseconds m_period;
};

} // namespace orv
