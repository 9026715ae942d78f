// The daemon at rest: each of its threads sleeps until its next timer or an
// event, so that an idle agent costs (next to) nothing.

#include "support/daemon_harness.h"
#include "support/thread_wakeups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace orv::test {
namespace {

using namespace std::chrono_literals;

// utime + stime of the process so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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

    // ORV_IDLE_SECONDS measures a longer window by hand (the bounds scale with it).
    const char* seconds = std::getenv("ORV_IDLE_SECONDS");
    const long window_seconds = seconds != nullptr && std::atol(seconds) > 0 ? std::atol(seconds) : 10;
    const pid_t pid = daemon.agent->pid();
    const auto before = voluntary_switches(pid);
    const double cpu_before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(window_seconds));
    const auto wakeups = wakeups_between(before, voluntary_switches(pid));
    const double cpu = cpu_seconds(pid) - cpu_before;
    ASSERT_TRUE(daemon.running()) << daemon.state();

    // The timers of a quiet agent: the main loop's one-second tick, its
    // half-second stop check and the rules' tick, the layout check every 5 s
    // (and its reply from Redis) and the key types' every 2 s; the delivery
    // worker's one-second backlog flush and its 10 s delivery and login. Nothing
    // else wakes by itself: the alarm lists' thread, the notification stream's
    // threads and the metrics endpoint sleep until something comes.
    const long main_loop_bound = window_seconds * 6;
    const long other_thread_bound = window_seconds * 2; // the delivery worker: 1.2 a second
    long total = 0;
    std::ostringstream figures;
    for (const auto& [tid, count] : wakeups) {
        total += count;
        figures << tid << " (" << thread_name(pid, tid) << "): " << count << "\n";
        EXPECT_LE(count, tid == pid ? main_loop_bound : other_thread_bound) << "thread " << tid;
    }
    EXPECT_LE(total, main_loop_bound + 2 * other_thread_bound) << figures.str();
    std::cout << "wake-ups over " << window_seconds << " s, by thread:\n"
              << figures.str() << "total: " << total << "; CPU " << cpu << " s ("
              << 100 * cpu / static_cast<double>(window_seconds) << " %)\n";
    // A stop wakes the alarm lists' thread at once: the main loop's stop check
    // (every half second) and the teardown are all it takes.
    const auto stopped = daemon.stop();
    EXPECT_EQ(0, stopped.exit_code.value_or(-1));
    std::cout << "stop took " << stopped.took.count() << " ms\n";
    EXPECT_LT(stopped.took, 1s);
}

} // namespace
} // namespace orv::test
