#include "end_to_end_fixture.h"

#include "constants/constants.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::test {
namespace {

// The local server takes every alarm list and never answers within the daemon's
// time-out of a minute: the notifications that follow are still applied at once,
// and a stop waits for the lists still to be put no longer than the drain time.
TEST_F(end_to_end_test, a_local_server_that_never_answers_alarm_lists_holds_up_neither_notifications_nor_a_stop) {
    standins::local_server::scripted_answer hang;
    hang.path = std::string(standins::local_server::shm_status_path) + small_site::anchor;
    hang.delay = std::chrono::minutes(5);
    hang.times = -1;
    m_daemon.local_server->script(hang);
    m_daemon.config["local_server"]["timeout"] = 60;
    start_agent();

    const std::string record = "anchors:" + std::string(small_site::anchor) + ":DEVICE_LOW_BATTERY:data";
    // Each heartbeat raises or ends the low battery, and so puts the anchor's alarm list.
    for (int round = 0; round < 4; ++round) {
        const bool low = round % 2 == 0;
        notify(radio_message("HB", small_site::anchor_mac, low));
        EXPECT_TRUE(wait_until([&] { return hget(record, "raised") == (low ? "true" : "false"); },
                               std::chrono::seconds(1)))
            << "heartbeat " << round << " not applied within a second; " << daemon_state();
    }

    // The stop flag is looked at twice a second; the put in progress keeps the
    // sender from seeing it, so the drain time counts from the sender's end, after
    // which the put is abandoned.
    const auto stopped = m_daemon.stop();
    EXPECT_EQ(stopped.exit_code, 0);
    EXPECT_LT(stopped.took, constants::shm_status_drain_time + std::chrono::seconds(2))
        << "stopped during a hung alarm-list put";
}

} // namespace
} // namespace orv::test
