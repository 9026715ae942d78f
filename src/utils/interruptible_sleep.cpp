/*
 * Sleeps in slices no longer than stop_flag_poll_period, checking the stop flag before each slice.
 */
#include "utils/interruptible_sleep.h"

#include "constants/constants.h"
#include "metrics/liveness.h"

#include <algorithm>
#include <thread>

namespace orv::utils {

bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::atomic<bool>& should_stop) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + duration;
    for (;;) {
        // The flag is checked before the deadline, so a set flag returns false even for a zero
        // duration.
        if (should_stop.load()) {
            return false;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            return true;
        }
        metrics::liveness::note_progress();
        // sleep_for resumes by itself after a signal handler ran.
        std::this_thread::sleep_for(
            std::min<clock::duration>(deadline - now, constants::stop_flag_poll_period));
    }
}

} // namespace orv::utils
