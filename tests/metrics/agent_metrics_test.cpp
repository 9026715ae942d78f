/*
 * Checks that agent_metrics turns its counter and gauge calls into Prometheus text exposition with
 * the expected series names, labels and values. Each test drives the recorder's methods, renders
 * the exposition, parses it back with parse_exposition and looks up one exact series string at a
 * time through value_of. Label values taken from incoming messages must map onto fixed
 * vocabularies, with unknown values counted under "other", so arbitrary input cannot grow the
 * number of series. A last test checks the parser on its own.
 */
#include "metrics/agent_metrics.h"
#include "metrics/exposition_text.h"

#include <gtest/gtest.h>

namespace orv::metrics {
namespace {

// Renders and reparses the whole exposition on every call, so each lookup sees the current state.
// A missing series fails the test and returns -1, which differs from every expected value here,
// including 0.
double value_of(const agent_metrics& metrics, const std::string& series) {
    const auto samples = parse_exposition(metrics.exposition());
    const auto value = sample(samples, series);
    EXPECT_TRUE(value.has_value()) << series << " missing from:\n" << metrics.exposition();
    return value.value_or(-1);
}

TEST(agent_metrics, counts_into_the_series_operators_alert_on) {
    agent_metrics metrics;
    metrics.notification_applied("WIN", "HB");
    metrics.notification_applied("WIN", "HB");
    metrics.notification_applied("WIN_ANCHOR", "updated");
    metrics.notification_rejected("malformed_json");
    metrics.event_queued("ANCHOR_REBOOT", "CLEAR");
    metrics.request_done(agent_metrics::delivery_outcome::ok);
    metrics.request_done(agent_metrics::delivery_outcome::http_error);
    metrics.request_done(agent_metrics::delivery_outcome::http_error);
    metrics.login_done();
    metrics.redis_reconnected();
    metrics.service_manager_message_dropped();
    metrics.set_mode(agent_metrics::mode::send_only);
    metrics.set_queue("events", 12, 4096, 30.5);
    metrics.set_quarantined(2);
    metrics.set_loop_lag(0.25);
    metrics.set_build_info("1.2.3");

    // Labels appear in alphabetical order (action before object, state before type), so each key
    // must match the rendered text exactly. Series never touched, such as transport_error or the
    // updates queue, are still exported with 0, and the mode gauge is 1 only for the mode set
    // last.
    const std::vector<std::pair<std::string, double>> expected{
        {R"(zenk_agent_notifications_total{action="HB",object="WIN"})", 2},
        {R"(zenk_agent_notifications_total{action="updated",object="WIN_ANCHOR"})", 1},
        {R"(zenk_agent_notifications_rejected_total{reason="malformed_json"})", 1},
        {R"(zenk_agent_events_total{state="CLEAR",type="ANCHOR_REBOOT"})", 1},
        {R"(zenk_agent_deliveries_total{outcome="ok"})", 1},
        {R"(zenk_agent_deliveries_total{outcome="http_error"})", 2},
        {R"(zenk_agent_deliveries_total{outcome="transport_error"})", 0},
        {"zenk_agent_logins_total", 1},
        {"zenk_agent_redis_reconnects_total", 1},
        {"zenk_agent_service_manager_dropped_total", 1},
        {R"(zenk_agent_mode{mode="normal"})", 0},
        {R"(zenk_agent_mode{mode="send_only"})", 1},
        {R"(zenk_agent_queue_items{queue="events"})", 12},
        {R"(zenk_agent_queue_bytes{queue="events"})", 4096},
        {R"(zenk_agent_queue_oldest_age_seconds{queue="events"})", 30.5},
        {R"(zenk_agent_queue_items{queue="updates"})", 0},
        {R"(zenk_agent_queue_oldest_age_seconds{queue="updates"})", 0},
        {"zenk_agent_quarantined_items", 2},
        {"zenk_agent_loop_lag_seconds", 0.25},
        {R"(zenk_agent_build_info{version="1.2.3"})", 1},
    };
    for (const auto& [series, value] : expected) {
        EXPECT_DOUBLE_EQ(value_of(metrics, series), value) << series;
    }
    // A successful delivery stores a wall-clock time in seconds; 1.7e9 only checks that it is a
    // plausible current Unix time, and the accessor must agree with the exported gauge within a
    // millisecond.
    EXPECT_GT(value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 1.7e9);
    EXPECT_NEAR(metrics.last_delivery_time(), value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 1e-3);
}

// Only an ok outcome moves the timestamp: after a transport error and an HTTP error the gauge is
// still 0.
TEST(agent_metrics, a_failed_request_leaves_the_last_delivery_time_alone) {
    agent_metrics metrics;
    metrics.request_done(agent_metrics::delivery_outcome::transport_error);
    metrics.request_done(agent_metrics::delivery_outcome::http_error);
    EXPECT_EQ(value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 0);
}

// Each row feeds one object/action pair into a fresh recorder and names the one series it must
// land on. Accepted actions depend on the object: WIN keeps NA but not created, NODE keeps deleted
// but not HB. An unknown object sets both labels to "other", including one holding a quote and a
// newline that would otherwise break the text format.
TEST(agent_metrics, label_values_from_messages_come_from_fixed_vocabularies) {
    struct row {
        std::string object, action;
        std::string series;
    };
    const std::vector<row> rows{
        {"WIN", "NA", R"(zenk_agent_notifications_total{action="NA",object="WIN"})"},
        {"WIN", "created", R"(zenk_agent_notifications_total{action="other",object="WIN"})"},
        {"NODE", "deleted", R"(zenk_agent_notifications_total{action="deleted",object="NODE"})"},
        {"NODE", "HB", R"(zenk_agent_notifications_total{action="other",object="NODE"})"},
        {"param_p", "report", R"(zenk_agent_notifications_total{action="report",object="param_p"})"},
        {"NOT_AN_OBJECT", "updated", R"(zenk_agent_notifications_total{action="other",object="other"})"},
        {"WIN\"} 1\nevil", "", R"(zenk_agent_notifications_total{action="other",object="other"})"},
    };
    for (const auto& r : rows) {
        agent_metrics metrics;
        metrics.notification_applied(r.object, r.action);
        EXPECT_EQ(value_of(metrics, r.series), 1) << r.object << " " << r.action;
    }

    // Rejection reasons and event kinds and states follow the same rule: a listed value is kept,
    // anything else becomes "other".
    agent_metrics metrics;
    metrics.notification_rejected("no_json_object");
    metrics.notification_rejected("whatever the message says");
    metrics.event_queued("NODE_SYNC_LOST", "SET");
    metrics.event_queued("not a kind", "MAYBE");
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_rejected_total{reason="no_json_object"})"), 1);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_rejected_total{reason="other"})"), 1);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_events_total{state="SET",type="NODE_SYNC_LOST"})"), 1);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_events_total{state="other",type="other"})"), 1);
}

// Feeds 5000 distinct values into every label taken from messages. Notifications end in exactly
// two series: WIN_ANCHOR with action "other", and the one with both labels "other". Rejections end
// in a single series.
TEST(agent_metrics, a_stream_of_ever_new_label_values_adds_no_series) {
    agent_metrics metrics;
    constexpr int distinct = 5000;
    for (int i = 0; i < distinct; ++i) {
        const std::string text = std::to_string(i);
        metrics.notification_applied("WIN_ANCHOR", "action_" + text);
        metrics.notification_applied("OBJECT_" + text, "updated");
        metrics.notification_rejected("reason_" + text);
        metrics.event_queued("KIND_" + text, "SET");
    }
    const auto samples = parse_exposition(metrics.exposition());
    // Counts the labelled series of one metric by matching its name plus the opening brace, so an
    // unlabelled sample or a longer metric name sharing the same start is not counted.
    const auto series_of = [&samples](const std::string& name) {
        std::size_t n = 0;
        for (const auto& [series, value] : samples) {
            n += series.compare(0, name.size() + 1, name + "{") == 0 ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(series_of("zenk_agent_notifications_total"), 2u);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_total{action="other",object="WIN_ANCHOR"})"), distinct);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_total{action="other",object="other"})"), distinct);
    EXPECT_EQ(series_of("zenk_agent_notifications_rejected_total"), 1u);
    // Event kinds are capped: the first 64 names, then "other".
    EXPECT_EQ(series_of("zenk_agent_events_total"), 65u);
    // With 5000 kinds and 64 kept by name, 5000 - 64 = 4936 events fall into type="other".
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_events_total{state="SET",type="other"})"), distinct - 64);
}

// Comment lines and a line whose value is not a number are dropped, leaving two samples. A
// labelled series is keyed by its full text, including a quoted blank, and 1.5e+00 reads as 1.5.
TEST(exposition_text, reads_samples_and_skips_comments) {
    const auto samples = parse_exposition("# HELP a help text\n# TYPE a counter\na 3\n"
                                          "b{x=\"with blank\",y=\"2\"} 1.5e+00\nnot a sample\n");
    EXPECT_EQ(sample(samples, "a"), 3.0);
    EXPECT_EQ(sample(samples, R"(b{x="with blank",y="2"})"), 1.5);
    EXPECT_FALSE(sample(samples, "not").has_value());
    EXPECT_EQ(samples.size(), 2u);
}

} // namespace
} // namespace orv::metrics
