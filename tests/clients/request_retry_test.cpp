#include "clients/request_retry.h"

#include "support/quiet_logger.h"
#include "support/syslog_capture.h"
#include "utils/exceptions.h"
#include "utils/interruptible_sleep.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// The shared retry loop of both clients: every failure is logged and followed
// by one retry period; the stop flag is looked at before each attempt.
TEST(retry_until_stopped, retries_each_failure_after_one_period_until_success_or_stop) {
    const struct {
        const char* name;
        int failures;            // attempts that throw before one succeeds
        bool stopped_at_start;   // the flag is set before the first attempt
        int stop_after_sleeps;   // the sleeper sets the flag after that many pauses (0: never)
        int calls;
        int sleeps;
        std::optional<int> result; // empty: "Stopped"
    } cases[] = {
        {"first attempt succeeds", 0, false, 0, 1, 0, 1},
        {"two failures, then success", 2, false, 0, 3, 2, 3},
        {"stop flag set at the start", 0, true, 0, 0, 0, std::nullopt},
        {"stop during the first pause", 5, false, 1, 1, 1, std::nullopt},
        {"stop during the third pause", 5, false, 3, 3, 3, std::nullopt},
        {"success just before the stop", 2, false, 3, 3, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orv::test::syslog_capture syslog;
        auto log = orv::test::make_quiet_logger();
        std::atomic<bool> should_stop{c.stopped_at_start};
        std::vector<std::chrono::milliseconds> sleeps;
        const orv::retry_sleeper sleeper = [&](std::chrono::milliseconds period) {
            sleeps.push_back(period);
            if (c.stop_after_sleeps > 0 && static_cast<int>(sleeps.size()) >= c.stop_after_sleeps) {
                should_stop = true;
            }
        };
        int calls = 0;
        std::optional<int> result;
        std::string error;
        try {
            result = orv::retry_until_stopped(
                [&] {
                    ++calls;
                    if (calls <= c.failures) {
                        ORV_THROW_MSG("attempt " + std::to_string(calls) + " failed");
                    }
                    return calls;
                },
                should_stop, log, sleeper);
        } catch (const orv::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(c.sleeps, 10000ms));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.result ? "" : "Stopped");
        std::vector<std::string> failures;
        for (int i = 1; i <= std::min(c.calls, c.failures); ++i) {
            failures.push_back("attempt " + std::to_string(i) + " failed");
        }
        std::vector<std::string> logged_failures;
        for (const auto& line : syslog.lines(LOG_ERR)) {
            if (line.find(" failed") != std::string::npos) {
                logged_failures.push_back(line);
            }
        }
        EXPECT_THAT(logged_failures, ElementsAreArray(failures));
    }
}

// The clients' own sleeper: a stop request ends a 10-second retry pause at once.
TEST(retry_until_stopped, default_sleeper_wakes_promptly_when_the_stop_flag_is_set) {
    std::atomic<bool> should_stop{false};
    const auto sleeper = orv::stoppable_sleeper(should_stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        should_stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    sleeper(10000ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(elapsed, 100ms);
    EXPECT_LT(elapsed, 100ms + 2 * orv::constants::stop_flag_poll_period + 200ms);
}

TEST(sleep_unless_stopped, a_set_flag_ends_the_pause_and_signals_do_not) {
    std::atomic<bool> should_stop{true};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(orv::utils::sleep_unless_stopped(10000ms, should_stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // A signal arriving in the middle of the pause must not shorten it. Only a
    // lower bound is checked: the pause can never legitimately end early.
    struct sigaction ignore_alarm {};
    ignore_alarm.sa_handler = [](int) {};
    sigemptyset(&ignore_alarm.sa_mask);
    ignore_alarm.sa_flags = 0; // no SA_RESTART: a sleep returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &ignore_alarm, &previous), 0);
    itimerval alarm_in_20ms{};
    alarm_in_20ms.it_value.tv_usec = 20000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &alarm_in_20ms, nullptr), 0);
    should_stop = false;
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(orv::utils::sleep_unless_stopped(150ms, should_stop));
    const auto elapsed = std::chrono::steady_clock::now() - resumed;
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsed, 150ms);
}

} // namespace
