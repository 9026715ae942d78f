#pragma once

#include "environment/service_manager.h"
#include "metrics/liveness.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orv {

// The agent towards its service manager (systemd, Type=notify): "READY=1" once
// the agent does its work, "STATUS=" with the mode and the backlog, "WATCHDOG=1"
// while the main thread makes progress, and "STOPPING=1" at a stop request
// (once told of it, see stop_requested()). Its thread wakes only when a message
// is due.
// When no manager listens it does nothing and starts no thread. Nothing here
// waits for the manager: a message it does not take (it does not read) is
// dropped, or, for readiness and the stop, told again at the next wake.
class supervision {
public:
    // The text of "STATUS=", on the supervision thread.
    using status_text = std::function<std::string()>;

    supervision(environment::service_manager& manager, const std::atomic<bool>& should_stop, status_text status,
                std::chrono::milliseconds status_period = std::chrono::seconds(10));
    ~supervision();
    supervision(const supervision&) = delete;
    supervision& operator=(const supervision&) = delete;

    // The agent does its work now (the site is loaded, or the mode only
    // delivers): "READY=1" with the status (sent again by the thread when the
    // manager does not take it). Until then the start's time-out is
    // extended by start_extension every third of it while the watched thread
    // makes progress.
    void ready();
    // The status changed (a new mode): sent at once.
    void status_changed();

    // Whether a watchdog of `period` may be fed: the watched thread made
    // progress within half of it, so that a stuck thread is restarted between
    // one half and one and a half periods after its last progress.
    static bool may_feed(metrics::liveness::clock::time_point now, metrics::liveness::clock::time_point last_progress,
                         std::chrono::microseconds period);
    // The stop flag is set: "STOPPING=1" is told now (the flag, set by a
    // signal handler, wakes nobody). At the latest it is told at the end.
    void stop_requested();

    // How soon a message the manager refused (readiness, the stop) is told
    // again: a sixth of the watchdog period, at most 100 ms. Otherwise the
    // thread sleeps until its next message is due: the watchdog is fed a third
    // of a period after the last feed (so at least twice a period), the status
    // every status period, the start's extension every third of it.
    static std::chrono::microseconds cadence(std::optional<std::chrono::microseconds> watchdog);

    static constexpr std::chrono::seconds start_extension{60};

private:
    void thread_body();
    void send_status();

    environment::service_manager& m_manager;
    const std::atomic<bool>& m_should_stop;
    status_text m_status;
    std::chrono::milliseconds m_status_period;
    std::optional<std::chrono::microseconds> m_watchdog;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_ready{false};
    // "READY=1" was not taken by the manager: the thread sends it again.
    std::atomic<bool> m_ready_pending{false};
    bool m_status_due = false;
    // Something to tell sooner than the next message's time: the stop, a refused readiness.
    bool m_woken = false;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace orv
