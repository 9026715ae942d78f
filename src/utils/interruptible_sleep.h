#pragma once

#include <atomic>
#include <chrono>

namespace orv::utils {

// Sleeps for `duration` unless the stop flag is or becomes set: the flag is
// looked at every constants::stop_flag_poll_period, so a stop request cuts the
// pause short within that period. Signals do not cut it short. Returns true when
// the whole duration passed, false when the flag ended the pause.
bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::atomic<bool>& should_stop);

} // namespace orv::utils
