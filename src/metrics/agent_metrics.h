#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orv::metrics {

// The agent's figures for operators, in the Prometheus text format. Every
// method may be called from any thread (prometheus-cpp's metrics are atomic and
// its families lock when a new label set is added).
//
// One object per process (process()), like the counters of any Prometheus
// client: the layers that count (the Redis connection, the monitor server
// client, the notification stream) are far apart, and no operating mode owns
// what a scrape reports over the life of the process. Tests may build their own.
class agent_metrics {
public:
    enum class delivery_outcome { ok, http_error, transport_error };
    enum class mode { normal, send_only };

    agent_metrics();
    agent_metrics(const agent_metrics&) = delete;
    agent_metrics& operator=(const agent_metrics&) = delete;

    static agent_metrics& process();

    // A notification applied to the site context: its "object" and "action".
    // Only the objects the agent applies and the actions each one knows are
    // label values; any other object, or another action of a known object,
    // counts as "other".
    void notification_applied(const std::string& object, const std::string& action);
    // A notification dropped: "no_json_object", "malformed_json", "invalid" or
    // "unknown_object" (anything else counts as "other").
    void notification_rejected(const std::string& reason);
    // An event message queued for the monitor server: its kind and "SET" or
    // "CLEAR" (anything else counts as "other").
    void event_queued(const std::string& type, const std::string& state);
    // One request to the monitor server and how it ended; a 2xx answer also
    // stamps the last delivery time.
    void request_done(delivery_outcome outcome);
    void login_done();
    void redis_reconnected();
    // A message to the service manager dropped because it did not take it
    // (its queue full: it does not read).
    void service_manager_message_dropped();

    void set_mode(mode current);
    // A queue's backlog; an unknown age (empty queue, or not known) reads 0.
    void set_queue(const std::string& queue, double items, double bytes, std::optional<double> oldest_age_seconds);
    void set_quarantined(double items);
    // How late the last one-second tick of the main loop ran.
    void set_loop_lag(double seconds);
    void set_build_info(const std::string& version);

    // Seconds since the epoch of the last 2xx answer of the monitor server; 0 when none yet.
    double last_delivery_time() const;

    // Everything, in the text format 0.0.4.
    std::string exposition() const;

private:
    std::shared_ptr<prometheus::Registry> m_registry;
    // The counters of the notifications met so far, by "object\naction" of their
    // labels: one lookup per notification instead of a label set built and
    // hashed; bounded by the vocabulary.
    std::mutex m_notification_counters_mutex;
    std::unordered_map<std::string, prometheus::Counter*> m_notification_counters;
    // The event kinds met so far, capped.
    std::mutex m_event_types_mutex;
    std::unordered_set<std::string> m_event_types;
    prometheus::Family<prometheus::Counter>& m_notifications;
    prometheus::Family<prometheus::Counter>& m_rejected;
    prometheus::Family<prometheus::Counter>& m_events;
    prometheus::Family<prometheus::Gauge>& m_queue_items;
    prometheus::Family<prometheus::Gauge>& m_queue_bytes;
    prometheus::Family<prometheus::Gauge>& m_queue_oldest_age;
    prometheus::Gauge& m_quarantined;
    prometheus::Family<prometheus::Counter>& m_deliveries;
    prometheus::Gauge& m_last_delivery;
    prometheus::Counter& m_logins;
    prometheus::Family<prometheus::Gauge>& m_mode;
    prometheus::Counter& m_redis_reconnects;
    prometheus::Counter& m_service_manager_dropped;
    prometheus::Gauge& m_loop_lag;
    prometheus::Family<prometheus::Gauge>& m_build_info;
};

// The name a mode has in the label "mode": "normal" or "send_only".
const char* to_label(agent_metrics::mode current);

} // namespace orv::metrics
