/*
 * Checks that liveness records progress and ticks only when called from the thread that called
 * watch_this_thread, and that a later tick matches the last progress time.
 */
#include "metrics/liveness.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::metrics {
namespace {

TEST(liveness, only_the_watched_thread_marks_progress_and_ticks) {
    liveness::watch_this_thread();
    const auto watched_at = liveness::last_progress();
    // Spins until the clock moves past the watch time, so a later progress mark compares strictly
    // greater.
    while (liveness::clock::now() == watched_at) {
    }
    std::thread([] {
        liveness::note_progress();
        liveness::note_tick();
    }).join();
    EXPECT_EQ(liveness::last_progress(), watched_at);

    liveness::note_progress();
    const auto progressed_at = liveness::last_progress();
    EXPECT_GT(progressed_at, watched_at);
    liveness::note_tick();
    EXPECT_GE(liveness::last_tick(), progressed_at);
    EXPECT_EQ(liveness::last_tick(), liveness::last_progress());
}

} // namespace
} // namespace orv::metrics
