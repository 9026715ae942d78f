/*
 * Counts and measures the agent's activity in one prometheus-cpp registry and renders it as
 * Prometheus text. Label values that come from outside are passed through fixed vocabularies
 * (known_or_other, notification_labels) or through a capped set of event kinds, so the number of
 * series stays bounded. The constructor registers every family and creates at zero the series that
 * alerts rely on. process() hands out the shared instance. Notification counters are cached behind
 * a mutex; the other methods call Family::Add each time, which returns the series already
 * registered for labels seen before.
 */
#include "metrics/agent_metrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace orv::metrics {

namespace {

// Label values that come from messages (a notification's object and action, a
// refusal's reason) are taken from the fixed vocabularies below; any other text
// counts as "other", so that a stream of odd messages cannot add series.

// The notifications the agent applies and the actions each one knows: the
// objects of the context updater's table with their record actions, the radio
// messages of the wireless infrastructure and the node parameter reports.
constexpr std::string_view record_actions[] = {"created", "updated", "deleted"};
// Actions of the "WIN" object: the radio messages rather than record changes.
constexpr std::string_view radio_actions[] = {"NA", "HB", "RNG_RPT"};
constexpr std::string_view report_actions[] = {"report"};

// The actions are a pointer into one of the arrays above plus its length, so the table below can
// be a constexpr array without containers.
struct notification_kind {
    std::string_view object;
    const std::string_view* actions;
    std::size_t action_count;
};

// N is deduced from the array's size, so the count cannot drift from the array; kind("WIN",
// radio_actions) gives action_count 3.
template <std::size_t N>
constexpr notification_kind kind(std::string_view object, const std::string_view (&actions)[N]) {
    return {object, actions, N};
}

// Searched linearly by notification_labels, and the first entry whose object matches is used;
// objects are compared case-sensitively.
constexpr notification_kind notification_kinds[] = {
    kind("WIN", radio_actions),
    kind("WIN_ANCHOR", record_actions),
    kind("TRACKABLE_OBJECT", record_actions),
    kind("NODE", record_actions),
    kind("SUBLOCATION", record_actions),
    kind("LOCATION", record_actions),
    kind("PROJECT", record_actions),
    kind("COMPANY", record_actions),
    kind("TDOA_SETTINGS", record_actions),
    kind("TDOA_SCHEDULE", record_actions),
    kind("NWK_SETTINGS", record_actions),
    kind("param_p", report_actions),
};

// Why a notification is dropped (the message stream and the data synchronizer).
constexpr std::string_view rejection_reasons[] = {"no_json_object", "malformed_json", "invalid", "unknown_object",
                                                  "redis_refused"};

// The states an event message may carry; anything else counts as "other".
constexpr std::string_view event_states[] = {"SET", "CLEAR"};

constexpr std::string_view other_label = "other";

// Returns the view stored in the vocabulary, not the caller's text, so the label stays valid after
// the caller's string is gone. The match is exact and case-sensitive: "SET" gives "SET", while
// "set" gives "other".
template <typename Range>
std::string_view known_or_other(const Range& vocabulary, std::string_view text) {
    for (const std::string_view known : vocabulary) {
        if (known == text) {
            return known;
        }
    }
    return other_label;
}

// Maps both labels at once, because an action counts only if it belongs to the matched object.
// ("NODE", "deleted") stays as it is; ("NODE", "HB") gives ("NODE", "other"); ("FOO", "created")
// gives ("other", "other").
std::pair<std::string_view, std::string_view> notification_labels(std::string_view object,
                                                                  std::string_view action) {
    for (const auto& kind : notification_kinds) {
        if (kind.object == object) {
            const auto* end = kind.actions + kind.action_count;
            const auto* found = std::find(kind.actions, end, action);
            return {kind.object, found == end ? other_label : *found};
        }
    }
    return {other_label, other_label};
}

// Event kinds are the agent's own (events::event_type, a layer above this one),
// not texts of messages: any name of their shape is taken, and the number of
// distinct kinds is capped in case a mistake ever lets other texts through.
constexpr std::size_t max_event_type_length = 40;
// Once 64 distinct kinds are stored, any new kind is labelled "other"; kinds already stored keep
// their own labels.
constexpr std::size_t max_event_types = 64;

// "UNRESPONSIVE_NODE" passes. An empty text, one with lowercase letters or spaces, or one longer
// than 40 characters fails and counts as "other".
bool has_event_type_shape(std::string_view text) {
    if (text.empty() || text.size() > max_event_type_length) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Gives the label value of each outcome; the three names are the series the constructor creates up
// front.
const char* outcome_label(agent_metrics::delivery_outcome outcome) {
    switch (outcome) {
    case agent_metrics::delivery_outcome::ok:
        return "ok";
    case agent_metrics::delivery_outcome::http_error:
        return "http_error";
    case agent_metrics::delivery_outcome::transport_error:
        return "transport_error";
    }
    // Reached only by a value outside the three enumerators, which is then counted as a transport
    // error.
    return "transport_error";
}

double seconds_since_epoch() {
    using namespace std::chrono;
    // Wall-clock time in fractional seconds, the unit Prometheus expects for timestamp gauges.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The family is owned by the registry, so the returned reference stays valid for as long as
// m_registry lives.
template <typename Builder>
auto& named(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
    return builder.Name(name).Help(help).Register(registry);
}

} // namespace

// Any mode other than normal is labelled "send_only".
const char* to_label(agent_metrics::mode current) {
    return current == agent_metrics::mode::normal ? "normal" : "send_only";
}

// Members are initialised in their declaration order, and m_registry is declared first, so
// *m_registry is already built when the later initialisers use it. Moving it below any family
// would dereference an empty pointer. The families that end in .Add({}) keep only their single
// unlabelled series.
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
      m_service_manager_dropped(named(prometheus::BuildCounter(), "zenk_agent_service_manager_dropped_total",
                                      "Messages to the service manager dropped because it did not read them",
                                      *m_registry)
                                    .Add({})),
      m_loop_lag(named(prometheus::BuildGauge(), "zenk_agent_loop_lag_seconds",
                       "How late the last one-second tick of the main loop ran", *m_registry)
                     .Add({})),
      m_build_info(named(prometheus::BuildGauge(), "zenk_agent_build_info", "The agent's version",
                         *m_registry)) {
    // Series that exist from the start, so that rates and alerts see them at 0.
    for (const auto outcome : {delivery_outcome::ok, delivery_outcome::http_error, delivery_outcome::transport_error}) {
        // Add with no Increment creates the series at 0.
        m_deliveries.Add({{"outcome", outcome_label(outcome)}});
    }
    // Each of the two known queues starts with 0 items, 0 bytes and an age of 0.
    for (const char* queue : {"events", "updates"}) {
        set_queue(queue, 0, 0, std::nullopt);
    }
    // Both mode series exist at 0 until set_mode marks one of them.
    m_mode.Add({{"mode", to_label(mode::normal)}});
    m_mode.Add({{"mode", to_label(mode::send_only)}});
}

agent_metrics& agent_metrics::process() {
    // A function-local static is built once, on first use, even when threads race for it, and is
    // destroyed at exit.
    static agent_metrics metrics;
    return metrics;
}

void agent_metrics::notification_applied(const std::string& object, const std::string& action) {
    const auto [object_label, action_label] = notification_labels(object, action);
    // The newline separator keeps keys unambiguous: no vocabulary value contains one, so
    // "NODE\nupdated" can only come from that pair.
    std::string key;
    key.reserve(object_label.size() + action_label.size() + 1);
    key.append(object_label).append(1, '\n').append(action_label);
    // The labels are mapped before taking the lock, so the lock covers only the map lookup and the
    // rare insertion.
    std::lock_guard<std::mutex> lock(m_notification_counters_mutex);
    auto found = m_notification_counters.find(key);
    if (found == m_notification_counters.end()) {
        auto& counter =
            m_notifications.Add({{"object", std::string(object_label)}, {"action", std::string(action_label)}});
        // The stored pointer stays valid because the family keeps its counter, and nothing here
        // removes series.
        found = m_notification_counters.emplace(std::move(key), &counter).first;
    }
    found->second->Increment();
}

void agent_metrics::notification_rejected(const std::string& reason) {
    // A std::string copy is needed because prometheus::Labels stores strings, not views.
    m_rejected.Add({{"reason", std::string(known_or_other(rejection_reasons, reason))}}).Increment();
}

void agent_metrics::event_queued(const std::string& type, const std::string& state) {
    std::string type_label(other_label);
    if (has_event_type_shape(type)) {
        std::lock_guard<std::mutex> lock(m_event_types_mutex);
        // count() is tested first so that kinds already stored pass even at the cap. With 64
        // stored, "NEW_KIND" is refused while a stored kind is re-inserted as a no-op.
        if (m_event_types.count(type) > 0 || m_event_types.size() < max_event_types) {
            m_event_types.insert(type);
            type_label = type;
        }
    }
    // type_label is still "other" when the shape check failed or the cap refused the kind.
    m_events.Add({{"type", type_label}, {"state", std::string(known_or_other(event_states, state))}}).Increment();
}

void agent_metrics::request_done(delivery_outcome outcome) {
    m_deliveries.Add({{"outcome", outcome_label(outcome)}}).Increment();
    if (outcome == delivery_outcome::ok) {
        // Only a 2xx outcome (ok) moves the timestamp; failed requests leave the previous value in
        // place.
        m_last_delivery.Set(seconds_since_epoch());
    }
}

void agent_metrics::login_done() { m_logins.Increment(); }

void agent_metrics::redis_reconnected() { m_redis_reconnects.Increment(); }

void agent_metrics::service_manager_message_dropped() { m_service_manager_dropped.Increment(); }

void agent_metrics::set_mode(mode current) {
    // Both series are written each time, so exactly one reads 1 and the other 0, whatever mode was
    // set before.
    m_mode.Add({{"mode", to_label(mode::normal)}}).Set(current == mode::normal ? 1 : 0);
    m_mode.Add({{"mode", to_label(mode::send_only)}}).Set(current == mode::send_only ? 1 : 0);
}

void agent_metrics::set_queue(const std::string& queue, double items, double bytes,
                              std::optional<double> oldest_age_seconds) {
    // One label set serves the three gauges, so the items, bytes and age of a queue always share
    // the same "queue" value.
    const prometheus::Labels labels{{"queue", queue}};
    m_queue_items.Add(labels).Set(items);
    m_queue_bytes.Add(labels).Set(bytes);
    // An unknown age reads 0, the same as for an empty queue.
    m_queue_oldest_age.Add(labels).Set(oldest_age_seconds.value_or(0));
}

void agent_metrics::set_quarantined(double items) { m_quarantined.Set(items); }

void agent_metrics::set_loop_lag(double seconds) { m_loop_lag.Set(seconds); }

void agent_metrics::set_build_info(const std::string& version) {
    // The value is always 1; the version is carried by the label.
    m_build_info.Add({{"version", version}}).Set(1);
}

// Reads the gauge itself, so the value is 0 until the first ok outcome.
double agent_metrics::last_delivery_time() const { return m_last_delivery.Value(); }

std::string agent_metrics::exposition() const {
    // Collect takes a snapshot of every family, and it is serialized in the 0.0.4 text format.
    return prometheus::TextSerializer().Serialize(m_registry->Collect());
}

} // namespace orv::metrics
