/*
 * Tests supervision, which tells a service manager about readiness, status, stopping and watchdog
 * pings from a thread of its own. recording_service_manager plays the manager. It can claim to
 * listen or not and can offer a watchdog period. It timestamps each message it takes and can
 * refuse messages, to act as a manager that does not read. Tests record progress with
 * metrics::liveness on the test thread, then read back the messages and their times. One test
 * counts the new thread's voluntary context switches to check that it sleeps while idle.
 */
#include "application/supervision.h"
#include "metrics/liveness.h"
#include "support/thread_wakeups.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

using namespace std::chrono_literals;
using clock = metrics::liveness::clock;

// Records what the agent tells its service manager.
class recording_service_manager : public environment::service_manager {
public:
    struct message {
        clock::time_point at;
        std::string text;
    };

    // listening false makes supervision send nothing. A watchdog of nullopt means no watchdog is
    // offered, so no WATCHDOG=1 should ever appear.
    recording_service_manager(bool listening, std::optional<std::chrono::microseconds> watchdog)
        : m_listening(listening), m_watchdog(watchdog) {}

    bool listens() const override { return m_listening; }
    std::optional<std::chrono::microseconds> watchdog_period() const override { return m_watchdog; }
    // Called from the supervision thread while the test thread reads, hence the mutex. A refusal
    // returns false and is only counted; nothing is stored.
    bool notify(const std::string& state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_taking) {
            ++m_refused;
            return false;
        }
        m_sent.push_back({clock::now(), state});
        return true;
    }
    // A manager that does not read: every message is refused until it reads again.
    void set_taking(bool taking) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taking = taking;
    }
    std::size_t refused() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused;
    }

    // Returns a copy taken under the lock, so callers can go through it without holding the mutex.
    std::vector<message> sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& m : sent()) {
            n += m.text == text ? 1 : 0;
        }
        return n;
    }
    // Times of the WATCHDOG=1 messages, in the order they were taken.
    std::vector<clock::time_point> feeds() const {
        std::vector<clock::time_point> times;
        for (const auto& m : sent()) {
            if (m.text == "WATCHDOG=1") {
                times.push_back(m.at);
            }
        }
        return times;
    }

private:
    const bool m_listening;
    const std::optional<std::chrono::microseconds> m_watchdog;
    mutable std::mutex m_mutex;
    bool m_taking = true;
    std::size_t m_refused = 0;
    std::vector<message> m_sent;
};

// Feeding is allowed only while progress is strictly younger than half the period. 499 ms of 1000
// feeds and 500 ms does not; 14 s of 30 s feeds and 20 s does not.
TEST(supervision, the_watchdog_may_be_fed_while_progress_is_younger_than_half_a_period) {
    struct row {
        std::chrono::milliseconds progress_age;
        std::chrono::milliseconds period;
        bool may_feed;
    };
    const std::vector<row> rows{
        {0ms, 1000ms, true}, {499ms, 1000ms, true}, {500ms, 1000ms, false}, {20s, 30s, false}, {14s, 30s, true}};
    const auto now = clock::now();
    for (const auto& r : rows) {
        EXPECT_EQ(supervision::may_feed(now, now - r.progress_age, r.period), r.may_feed)
            << r.progress_age.count() << " ms of " << r.period.count() << " ms";
    }
    // How often the thread acts: 100 ms with no watchdog and for a 30 s period, but 50 ms for a
    // 300 ms period.
    EXPECT_EQ(supervision::cadence(std::nullopt), 100ms);
    EXPECT_EQ(supervision::cadence(std::chrono::microseconds(300ms)), 50ms);
    EXPECT_EQ(supervision::cadence(std::chrono::microseconds(30s)), 100ms);
}

TEST(supervision, without_a_listening_manager_nothing_is_sent) {
    recording_service_manager manager(false, std::chrono::microseconds(300ms));
    // Stop is already set, and the supervisor is destroyed at the end of the block before sent()
    // is read, so nothing can arrive after the check.
    std::atomic<bool> stop{true};
    {
        supervision supervisor(manager, stop, [] { return std::string("normal run"); });
        supervisor.ready();
        supervisor.status_changed();
    }
    EXPECT_TRUE(manager.sent().empty());
}

TEST(supervision, the_watchdog_is_fed_while_the_main_thread_progresses_and_starves_once_it_is_stuck) {
    constexpr std::chrono::milliseconds period{300};
    recording_service_manager manager(true, std::chrono::microseconds(period));
    std::atomic<bool> stop{false};
    // Makes the test thread the one whose progress decides whether the watchdog is fed.
    metrics::liveness::watch_this_thread();
    supervision supervisor(manager, stop, {});
    // Progress every 10 ms for a few periods.
    const auto progress_until = clock::now() + 3 * period;
    while (clock::now() < progress_until) {
        metrics::liveness::note_progress();
        std::this_thread::sleep_for(10ms);
    }
    const auto stuck_at = clock::now();
    // A stuck thread: the feeds end half a period after the last progress.
    ASSERT_TRUE(test::wait_until([&] { return clock::now() - stuck_at > 2 * period; }, 10 * period, 10ms));
    const auto feeds = manager.feeds();
    // About three periods of progress, plus half a period after it, leave room for at least five
    // feeds.
    ASSERT_GE(feeds.size(), 5u);
    for (std::size_t i = 1; i < feeds.size(); ++i) {
        // Gaps between feeds never exceed half a period, 150 ms here.
        EXPECT_LE(feeds[i] - feeds[i - 1], period / 2) << "feed " << i;
    }
    // The last feed comes no later than 150 ms after the last progress plus one 50 ms cadence
    // step, so at most 200 ms after stuck_at.
    EXPECT_LE(feeds.back(), stuck_at + period / 2 + supervision::cadence(std::chrono::microseconds(period)));
}

TEST(supervision, readiness_and_status_carry_the_status_text_and_a_stop_request_is_told_once) {
    recording_service_manager manager(true, std::nullopt);
    std::atomic<bool> stop{false};
    {
        supervision supervisor(manager, stop, [] { return std::string("normal run; backlog: events 0"); });
        supervisor.ready();
        supervisor.status_changed();
        // The status is sent on its own once status_changed has been called.
        ASSERT_TRUE(test::wait_until([&] { return manager.count("STATUS=normal run; backlog: events 0") >= 1; },
                                     std::chrono::seconds(5)));
        stop = true;
        supervisor.stop_requested();
        ASSERT_TRUE(test::wait_until([&] { return manager.count("STOPPING=1") == 1; }, std::chrono::seconds(5)));
    }
    // Readiness carries the status text in the same message, and it is sent exactly once.
    EXPECT_EQ(manager.count("READY=1\nSTATUS=normal run; backlog: events 0"), 1u);
    EXPECT_EQ(manager.count("STOPPING=1"), 1u);
    EXPECT_EQ(manager.count("WATCHDOG=1"), 0u);
}

TEST(supervision, readiness_and_the_stop_are_told_again_once_a_manager_that_did_not_read_reads) {
    constexpr std::chrono::milliseconds period{300};
    recording_service_manager manager(true, std::chrono::microseconds(period));
    // The manager refuses everything from the start, before the supervisor exists.
    manager.set_taking(false);
    std::atomic<bool> stop{false};
    metrics::liveness::watch_this_thread();
    // Progress is fresh, so watchdog pings are tried too and add to the refusals.
    metrics::liveness::note_progress();
    {
        supervision supervisor(manager, stop, [] { return std::string("normal run"); });
        supervisor.ready();
        stop = true;
        supervisor.stop_requested();
        // Watchdog pings, readiness and the stop are all refused meanwhile.
        ASSERT_TRUE(test::wait_until([&] { return manager.refused() >= 6; }, std::chrono::seconds(5)));
        manager.set_taking(true);
        // Once the manager takes messages again, the stop and then readiness are each sent exactly
        // once, however many earlier tries were refused.
        ASSERT_TRUE(test::wait_until([&] { return manager.count("STOPPING=1") == 1; }, std::chrono::seconds(5)));
        ASSERT_TRUE(test::wait_until([&] { return manager.count("READY=1\nSTATUS=normal run") == 1; },
                                     std::chrono::seconds(5)));
    }
    EXPECT_EQ(manager.count("READY=1\nSTATUS=normal run"), 1u);
    EXPECT_EQ(manager.count("STOPPING=1"), 1u);
}

// Between its messages the thread sleeps: no wake-up while none is due, and a
// stop request is still told at once.
TEST(supervision, the_thread_wakes_only_when_a_message_is_due) {
    recording_service_manager manager(true, std::nullopt);
    std::atomic<bool> stop{false};
    // Per-thread switch counts before the supervisor exists. A thread id missing here belongs to
    // the supervisor's thread.
    const auto threads_before = test::voluntary_switches(::getpid());
    supervision supervisor(manager, stop, [] { return std::string("normal run"); }, std::chrono::seconds(10));
    supervisor.ready();
    ASSERT_TRUE(test::wait_until([&] { return manager.count("STATUS=normal run") == 1; }, std::chrono::seconds(5)));
    pid_t thread = 0;
    // The id that was not there before is taken as the supervisor's thread.
    for (const auto& [tid, count] : test::voluntary_switches(::getpid())) {
        if (threads_before.count(tid) == 0) {
            thread = tid;
        }
    }
    ASSERT_NE(0, thread);

    const auto before = test::voluntary_switches(::getpid()).at(thread);
    std::this_thread::sleep_for(1s);
    // At most one voluntary switch in an idle second: the thread is not polling.
    EXPECT_LE(test::voluntary_switches(::getpid()).at(thread) - before, 1) << "wake-ups in an idle second";

    stop = true;
    const auto asked = clock::now();
    supervisor.stop_requested();
    ASSERT_TRUE(test::wait_until([&] { return manager.count("STOPPING=1") == 1; }, std::chrono::seconds(5)));
    // The stop message follows the request within 100 ms, even though the thread was asleep.
    EXPECT_LT(manager.sent().back().at - asked, 100ms);
}

} // namespace
} // namespace orv
