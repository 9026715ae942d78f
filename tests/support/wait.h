#pragma once

#include <chrono>
#include <thread>

namespace orv::test {

// Polls `condition` every `pause` until it holds or `timeout` passes; returns
// its last value. For waiting on another thread or process, never instead of a
// hand-shake that the code under test offers.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

} // namespace orv::test
