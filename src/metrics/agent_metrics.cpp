#include "metrics/agent_metrics.h"

#include <prometheus/text_serializer.h>

#include <chrono>

namespace orv::metrics {

namespace {

// Label values that come from outside (a notification's object and action)
// are kept short names, so that a stream of odd messages cannot grow the
// number of series without bound.
constexpr std::size_t max_label_length = 40;

std::string safe_label(const std::string& text) {
    if (text.empty()) {
        return "none";
    }
    if (text.size() > max_label_length) {
        return "other";
    }
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) {
            return "other";
        }
    }
    return text;
}

const char* outcome_label(agent_metrics::delivery_outcome outcome) {
    switch (outcome) {
    case agent_metrics::delivery_outcome::ok:
        return "ok";
    case agent_metrics::delivery_outcome::http_error:
        return "http_error";
    case agent_metrics::delivery_outcome::transport_error:
        return "transport_error";
    }
    return "transport_error";
}

double seconds_since_epoch() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

template <typename Builder>
auto& named(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
    return builder.Name(name).Help(help).Register(registry);
}

} // namespace

const char* to_label(agent_metrics::mode current) {
    return current == agent_metrics::mode::normal ? "normal" : "send_only";
}

agent_metrics::agent_metrics()
    : m_registry(std::make_shared<prometheus::Registry>()),
      m_notifications(named(prometheus::BuildCounter(), "zenk_agent_notifications_total",
                            "Notifications applied to the site context", *m_registry)),
      m_rejected(named(prometheus::BuildCounter(), "zenk_agent_notifications_rejected_total",
                       "Notifications dropped as malformed or refused", *m_registry)),
      m_events(named(prometheus::BuildCounter(), "zenk_agent_events_total",
                     "Event messages queued for the monitor server", *m_registry)),
      m_queue_items(named(prometheus::BuildGauge(), "zenk_agent_queue_items",
                          "Items waiting in a queue towards the monitor server", *m_registry)),
      m_queue_bytes(named(prometheus::BuildGauge(), "zenk_agent_queue_bytes",
                          "Bytes a queue occupies in the queue database", *m_registry)),
      m_queue_oldest_age(named(prometheus::BuildGauge(), "zenk_agent_queue_oldest_age_seconds",
                               "Age of the oldest item of a queue (0 when empty)", *m_registry)),
      m_quarantined(named(prometheus::BuildGauge(), "zenk_agent_quarantined_items",
                          "Undeliverable items kept in the quarantine table", *m_registry)
                        .Add({})),
      m_deliveries(named(prometheus::BuildCounter(), "zenk_agent_deliveries_total",
                         "Requests to the monitor server by outcome", *m_registry)),
      m_last_delivery(named(prometheus::BuildGauge(), "zenk_agent_last_delivery_timestamp_seconds",
                            "Time of the last 2xx answer of the monitor server (0: none yet)", *m_registry)
                          .Add({})),
      m_logins(named(prometheus::BuildCounter(), "zenk_agent_logins_total",
                     "Sessions opened at the monitor server", *m_registry)
                   .Add({})),
      m_mode(named(prometheus::BuildGauge(), "zenk_agent_mode", "1 for the current operating mode",
                   *m_registry)),
      m_redis_reconnects(named(prometheus::BuildCounter(), "zenk_agent_redis_reconnects_total",
                               "Connections to Redis made again after a failure", *m_registry)
                             .Add({})),
      m_loop_lag(named(prometheus::BuildGauge(), "zenk_agent_loop_lag_seconds",
                       "How late the last one-second tick of the main loop ran", *m_registry)
                     .Add({})),
      m_build_info(named(prometheus::BuildGauge(), "zenk_agent_build_info", "The agent's version",
                         *m_registry)) {
    // Series that exist from the start, so that rates and alerts see them at 0.
    for (const auto outcome : {delivery_outcome::ok, delivery_outcome::http_error, delivery_outcome::transport_error}) {
        m_deliveries.Add({{"outcome", outcome_label(outcome)}});
    }
    for (const char* queue : {"events", "updates"}) {
        set_queue(queue, 0, 0, std::nullopt);
    }
    m_mode.Add({{"mode", to_label(mode::normal)}});
    m_mode.Add({{"mode", to_label(mode::send_only)}});
}

agent_metrics& agent_metrics::process() {
    static agent_metrics metrics;
    return metrics;
}

void agent_metrics::notification_applied(const std::string& object, const std::string& action) {
    // Bounded: past it (a stream of ever new names) the family is asked each time.
    constexpr std::size_t remembered_counters = 256;
    std::string key;
    key.reserve(object.size() + action.size() + 1);
    key.append(object).append(1, '\n').append(action);
    std::lock_guard<std::mutex> lock(m_notification_counters_mutex);
    const auto found = m_notification_counters.find(key);
    if (found != m_notification_counters.end()) {
        found->second->Increment();
        return;
    }
    auto& counter = m_notifications.Add({{"object", safe_label(object)}, {"action", safe_label(action)}});
    counter.Increment();
    if (m_notification_counters.size() < remembered_counters) {
        m_notification_counters.emplace(std::move(key), &counter);
    }
}

void agent_metrics::notification_rejected(const std::string& reason) {
    m_rejected.Add({{"reason", safe_label(reason)}}).Increment();
}

void agent_metrics::event_queued(const std::string& type, const std::string& state) {
    m_events.Add({{"type", safe_label(type)}, {"state", safe_label(state)}}).Increment();
}

void agent_metrics::request_done(delivery_outcome outcome) {
    m_deliveries.Add({{"outcome", outcome_label(outcome)}}).Increment();
    if (outcome == delivery_outcome::ok) {
        m_last_delivery.Set(seconds_since_epoch());
    }
}

void agent_metrics::login_done() { m_logins.Increment(); }

void agent_metrics::redis_reconnected() { m_redis_reconnects.Increment(); }

void agent_metrics::set_mode(mode current) {
    m_mode.Add({{"mode", to_label(mode::normal)}}).Set(current == mode::normal ? 1 : 0);
    m_mode.Add({{"mode", to_label(mode::send_only)}}).Set(current == mode::send_only ? 1 : 0);
}

void agent_metrics::set_queue(const std::string& queue, double items, double bytes,
                              std::optional<double> oldest_age_seconds) {
    const prometheus::Labels labels{{"queue", queue}};
    m_queue_items.Add(labels).Set(items);
    m_queue_bytes.Add(labels).Set(bytes);
    m_queue_oldest_age.Add(labels).Set(oldest_age_seconds.value_or(0));
}

void agent_metrics::set_quarantined(double items) { m_quarantined.Set(items); }

void agent_metrics::set_loop_lag(double seconds) { m_loop_lag.Set(seconds); }

void agent_metrics::set_build_info(const std::string& version) {
    m_build_info.Add({{"version", version}}).Set(1);
}

double agent_metrics::last_delivery_time() const { return m_last_delivery.Value(); }

std::string agent_metrics::exposition() const {
    return prometheus::TextSerializer().Serialize(m_registry->Collect());
}

} // namespace orv::metrics
