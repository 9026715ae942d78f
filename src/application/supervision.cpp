/*
 * Keeps the service manager informed from a thread of its own. Other threads call ready,
 * status_changed and stop_requested, which set flags under m_mutex and wake that thread. The
 * thread then sends the due messages with the mutex released and sleeps until its next deadline.
 * m_mutex guards m_status_due, m_woken and m_ending; m_ready and m_ready_pending are atomics, read
 * without the lock. The destructor sets m_ending and joins the thread, which tells a set stop flag
 * one last time before it exits.
 */
#include "application/supervision.h"

#include <algorithm>

namespace orv {

supervision::supervision(environment::service_manager& manager, const std::atomic<bool>& should_stop,
                         status_text status, std::chrono::milliseconds status_period)
    : m_manager(manager), m_should_stop(should_stop), m_status(std::move(status)), m_status_period(status_period) {
    // With no listening manager, m_thread stays unjoinable, and the destructor returns at once.
    if (!m_manager.listens()) {
        return;
    }
    m_watchdog = m_manager.watchdog_period();
    // m_watchdog is set before the thread starts, so thread_body reads it without locking.
    m_thread = std::thread([this] { thread_body(); });
}

supervision::~supervision() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the wait predicate cannot miss it between its check and the
        // sleep.
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void supervision::ready() {
    if (!m_manager.listens()) {
        return;
    }
    // Set before the notify, so the thread stops sending extensions even while a refused readiness
    // is still pending.
    m_ready = true;
    if (!m_manager.notify("READY=1\nSTATUS=" + (m_status ? m_status() : std::string()))) {
        // The manager's queue is full: the thread tells it again until it is taken.
        m_ready_pending = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_woken = true;
        }
        m_wake.notify_one();
    }
}

void supervision::status_changed() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status_due = true;
    }
    m_wake.notify_one();
}

bool supervision::may_feed(metrics::liveness::clock::time_point now, metrics::liveness::clock::time_point last_progress,
                           std::chrono::microseconds period) {
    // With a 30 s period, progress 14 s ago allows a feed and progress 16 s ago does not.
    return now - last_progress < period / 2;
}

std::chrono::microseconds supervision::cadence(std::optional<std::chrono::microseconds> watchdog) {
    const std::chrono::microseconds retry_limit = std::chrono::milliseconds(100);
    // A 3 s watchdog gives min(500 ms, 100 ms) = 100 ms; a 300 ms watchdog gives 50 ms.
    return watchdog ? std::min(*watchdog / 6, retry_limit) : retry_limit;
}

void supervision::send_status() {
    if (m_status) {
        m_manager.notify("STATUS=" + m_status());
    }
}

void supervision::stop_requested() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_one();
}

void supervision::thread_body() {
    using clock = metrics::liveness::clock;
    const auto retry_period = cadence(m_watchdog);
    auto next_feed = clock::now();
    auto next_status = clock::now();
    auto next_extension = clock::now();
    bool stopping_sent = false;
    // The lock is held only for the wait and the flag reads, never across a notify.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The thread sleeps until its next message is due (a watchdog ping, an
        // extension, the periodic status) or something wakes it: a new status,
        // the stop, the end. Only a message the manager refused is tried again
        // sooner.
        auto next = clock::time_point::max();
        if (m_watchdog) {
            next = std::min(next, next_feed);
        }
        if (!stopping_sent) {
            next = std::min(next, next_status);
            if (!m_ready.load()) {
                next = std::min(next, next_extension);
            }
        }
        if (m_ready_pending.load() || (m_should_stop.load() && !stopping_sent)) {
            next = std::min(next, clock::now() + retry_period);
        }
        const auto woken = [&] { return m_ending || m_status_due || m_woken; };
        if (next == clock::time_point::max()) {
            m_wake.wait(lock, woken);
        } else {
            m_wake.wait_until(lock, next, woken);
        }
        // The flags are copied and cleared under the lock, so a wake that arrives while messages
        // are being sent sets them again and is handled on the next pass.
        const bool ending = m_ending;
        const bool status_due = m_status_due;
        m_status_due = false;
        m_woken = false;
        lock.unlock();
        const auto now = clock::now();
        // Tried before the ending check, so a set stop flag is still told on the final pass.
        if (m_should_stop.load() && !stopping_sent) {
            stopping_sent = m_manager.notify("STOPPING=1");
        }
        if (ending) {
            break;
        }
        // Readiness and the stop are told again until the manager takes them; a
        // watchdog ping, an extension or a status that it cannot take is
        // dropped, and the next one goes at its time.
        if (m_ready_pending.load() &&
            m_manager.notify("READY=1\nSTATUS=" + (m_status ? m_status() : std::string()))) {
            m_ready_pending = false;
        }
        if (m_watchdog && now >= next_feed) {
            if (may_feed(now, metrics::liveness::last_progress(), *m_watchdog)) {
                m_manager.notify("WATCHDOG=1");
            }
            // A third of a period between feeds; together with may_feed's half-period test, a
            // stalled thread stops the pings within about half a period.
            next_feed = now + *m_watchdog / 3;
        }
        if (!m_ready.load() && !stopping_sent && now >= next_extension &&
            may_feed(now, metrics::liveness::last_progress(), start_extension)) {
            m_manager.notify("EXTEND_TIMEOUT_USEC=" +
                             std::to_string(std::chrono::microseconds(start_extension).count()));
            // With the 60 s extension, a renewal goes out every 20 s while progress continues.
            next_extension = now + start_extension / 3;
        }
        // Once STOPPING=1 has been taken, no further status is sent.
        if (!stopping_sent && (status_due || now >= next_status)) {
            send_status();
            next_status = now + m_status_period;
        }
        lock.lock();
    }
}

} // namespace orv
