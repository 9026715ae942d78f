#pragma once

#include "metrics/agent_metrics.h"
#include "sqlite/queue_statistics.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orv {

// What the agent tells operators about itself, beside syslog: the operating
// mode, the backlog of the queue database and the health of the main loop and
// of Redis. Fills the gauges of the metrics that are read from the queue file
// (through a read-only connection, so that no figure costs the main loop a
// query) and gives the one-line summary of the service manager's status.
// Every method may be called from any thread.
class agent_status {
public:
    // Empty when Redis answers, otherwise why not.
    using redis_probe = std::function<std::string()>;

    agent_status(std::string queues_db_path, metrics::agent_metrics& metrics, redis_probe probe);

    // Entered at the start of each operating mode.
    void set_mode(metrics::agent_metrics::mode current);

    // Reads the queue file into the queue gauges; a file that cannot be read
    // leaves them as they were.
    void refresh();

    // "normal run; backlog: events 3 (oldest 12 s), updates 0; last delivery 14:02:11 UTC"
    std::string summary() const;

    // Empty while the main loop ticked within `loop_silence_limit` and Redis
    // answers; otherwise the reason.
    std::string health_problem() const;

    static constexpr std::chrono::seconds loop_silence_limit{5};

private:
    // Age of a queue's oldest item: its own time when it has one (events),
    // otherwise since this process first saw it at the head of its queue.
    struct head_tracker {
        std::optional<std::int64_t> index;
        std::chrono::system_clock::time_point seen{};
        std::optional<double> age(const sqlite::queue_statistics& queue, std::chrono::system_clock::time_point now);
    };

    const std::string m_queues_db_path;
    metrics::agent_metrics& m_metrics;
    redis_probe m_probe;

    mutable std::mutex m_mutex; // guards what follows
    std::optional<metrics::agent_metrics::mode> m_mode;
    std::optional<sqlite::queues_statistics> m_figures;
    head_tracker m_events_head;
    head_tracker m_updates_head;
    std::optional<double> m_events_age;
    std::optional<double> m_updates_age;
};

} // namespace orv
