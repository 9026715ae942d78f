/*
 * Keeps what operators see of the running agent. refresh reads queue statistics from the queue
 * database file, then, under one mutex, ages each queue's head, fills the metrics gauges and keeps
 * the figures. summary reads that state back into one line; until a refresh succeeds, each queue
 * prints "?". health_problem checks the main loop's liveness tick first and asks the Redis probe
 * only when the loop is ticking.
 */
#include "application/agent_status.h"

#include "metrics/liveness.h"

#include <cmath>
#include <ctime>
#include <sstream>

namespace orv {

namespace {

// One formatter serves both queues: the member pointer picks events or updates. For example, 3
// items aged 11.6 s give "events 3 (oldest 12 s)", and no figures give "events ?".
std::string queue_summary(const char* name, const std::optional<sqlite::queues_statistics>& figures,
                          const sqlite::queue_statistics sqlite::queues_statistics::*queue,
                          const std::optional<double>& age) {
    std::ostringstream text;
    text << name << ' ';
    if (!figures) {
        text << '?';
        return text.str();
    }
    text << ((*figures).*queue).items;
    if (age) {
        text << " (oldest " << std::llround(*age) << " s)";
    }
    return text.str();
}

std::string clock_time(double seconds_since_epoch) {
    // The fraction of a second is dropped, and the time is printed in UTC as HH:MM:SS.
    const std::time_t seconds = static_cast<std::time_t>(seconds_since_epoch);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S UTC", &utc);
    return text;
}

} // namespace

agent_status::agent_status(std::string queues_db_path, metrics::agent_metrics& metrics, redis_probe probe)
    : m_queues_db_path(std::move(queues_db_path)), m_metrics(metrics), m_probe(std::move(probe)) {}

void agent_status::set_mode(metrics::agent_metrics::mode current) {
    // The metrics are updated before the lock is taken, so the mutex guards only m_mode.
    m_metrics.set_mode(current);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = current;
}

std::optional<double> agent_status::head_tracker::age(const sqlite::queue_statistics& queue,
                                                      std::chrono::system_clock::time_point now) {
    // A new head index, including a move to none, restarts the first-seen time; the same index
    // keeps it, so the age grows across refreshes.
    if (queue.oldest_index != index) {
        index = queue.oldest_index;
        seen = now;
    }
    if (!index) {
        return std::nullopt;
    }
    // The item's own time wins over the time this process first saw it.
    const auto since = queue.oldest_time
                           ? std::chrono::system_clock::time_point(std::chrono::milliseconds(
                                 queue.oldest_time->milliseconds_since_epoch()))
                           : seen;
    // A negative span, from a time later than now, counts as 0; an item stamped 12.4 s ago gives
    // 12.4.
    return std::max(0.0, std::chrono::duration<double>(now - since).count());
}

void agent_status::refresh() {
    sqlite::queues_statistics figures;
    try {
        // The read happens outside the lock, so a slow file does not block summary.
        figures = sqlite::read_queues_statistics(m_queues_db_path);
    } catch (const std::exception&) {
        // Not there yet (the first start creates it), or locked for long: the
        // last figures stay.
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // One now for both queues keeps their ages comparable.
    const auto now = std::chrono::system_clock::now();
    m_events_age = m_events_head.age(figures.events, now);
    m_updates_age = m_updates_head.age(figures.updates, now);
    m_metrics.set_queue("events", static_cast<double>(figures.events.items),
                        static_cast<double>(figures.events.bytes), m_events_age);
    m_metrics.set_queue("updates", static_cast<double>(figures.updates.items),
                        static_cast<double>(figures.updates.bytes), m_updates_age);
    m_metrics.set_quarantined(static_cast<double>(figures.quarantined));
    m_figures = figures;
}

std::string agent_status::summary() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_mode stays empty until set_mode is first called.
    std::string text = !m_mode ? "starting"
                       : *m_mode == metrics::agent_metrics::mode::normal ? "normal run"
                                                                          : "send-to-server-only";
    text += "; backlog: " + queue_summary("events", m_figures, &sqlite::queues_statistics::events, m_events_age) +
            ", " + queue_summary("updates", m_figures, &sqlite::queues_statistics::updates, m_updates_age);
    const double last_delivery = m_metrics.last_delivery_time();
    // A time of 0 or less is reported as "none yet".
    text += "; last delivery " + (last_delivery > 0 ? clock_time(last_delivery) : std::string("none yet"));
    return text;
}

std::string agent_status::health_problem() const {
    const auto last_tick = metrics::liveness::last_tick();
    const auto silence = metrics::liveness::clock::now() - last_tick;
    // A default time point means no tick has happened yet. This is checked before the silence,
    // which would otherwise be huge.
    if (last_tick == metrics::liveness::clock::time_point{}) {
        return "the main loop has not started yet (loading the site or waiting for Redis)";
    }
    // The duration cast truncates, so a silence of 7.9 s against the 5 s limit reads "7 s ago".
    if (silence > loop_silence_limit) {
        return "the main loop last ticked " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) + " s ago";
    }
    // The probe is asked only when the loop is healthy; without a probe, the empty string means
    // healthy.
    if (m_probe) {
        return m_probe();
    }
    return {};
}

} // namespace orv
