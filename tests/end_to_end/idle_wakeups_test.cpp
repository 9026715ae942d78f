// The daemon at rest: each of its threads sleeps until its next timer or an
// event, so that an idle agent costs (next to) nothing.

#include "support/daemon_harness.h"
#include "support/thread_wakeups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace orv::test {
namespace {

using namespace std::chrono_literals;

TEST(idle_agent, each_thread_wakes_only_for_its_timers) {
    daemon_harness daemon;
    // The periods of an installed agent, not the harness's shortened ones.
    for (const char* key : {"login_period", "delivery_period", "stop_check_period"}) {
        daemon.config["monitor_server"].removeMember(key);
    }
    daemon.config["system"].removeMember("queue_size_check_period");
    daemon.config["redis"].removeMember("layout_check_period");
    ASSERT_TRUE(daemon.start_and_wait_until_running()) << daemon.state();
    // The first delivery and the rules' first ticks are over.
    std::this_thread::sleep_for(3s);

    constexpr auto window = 10s;
    const pid_t pid = daemon.agent->pid();
    const auto before = voluntary_switches(pid);
    std::this_thread::sleep_for(window);
    const auto wakeups = wakeups_between(before, voluntary_switches(pid));
    ASSERT_TRUE(daemon.running()) << daemon.state();

    // The timers of a quiet agent: the main loop's one-second tick, its
    // half-second stop check and the rules' tick (most expirations together),
    // the layout check every 5 s and the key types' every 2 s; the delivery
    // worker's one-second backlog flush and its 10 s delivery and login. Nothing
    // else wakes by itself: the alarm lists' thread, the notification stream's
    // threads and the metrics endpoint sleep until something comes.
    constexpr long main_loop_bound = 10 * 5;
    constexpr long other_thread_bound = 10 * 2;
    long total = 0;
    std::ostringstream figures;
    for (const auto& [tid, count] : wakeups) {
        total += count;
        figures << tid << " (" << thread_name(pid, tid) << "): " << count << "\n";
        EXPECT_LE(count, tid == pid ? main_loop_bound : other_thread_bound) << "thread " << tid;
    }
    EXPECT_LE(total, main_loop_bound + 2 * other_thread_bound) << figures.str();
    std::cout << "wake-ups over " << window.count() << " s, by thread:\n" << figures.str() << "total: " << total << "\n";
    EXPECT_EQ(0, daemon.stop().exit_code.value_or(-1));
}

} // namespace
} // namespace orv::test
