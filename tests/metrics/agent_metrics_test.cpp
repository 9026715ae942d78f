#include "metrics/agent_metrics.h"
#include "metrics/exposition_text.h"

#include <gtest/gtest.h>

namespace orv::metrics {
namespace {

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
    metrics.set_mode(agent_metrics::mode::send_only);
    metrics.set_queue("events", 12, 4096, 30.5);
    metrics.set_quarantined(2);
    metrics.set_loop_lag(0.25);
    metrics.set_build_info("1.2.3");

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
    EXPECT_GT(value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 1.7e9);
    EXPECT_NEAR(metrics.last_delivery_time(), value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 1e-3);
}

TEST(agent_metrics, a_failed_request_leaves_the_last_delivery_time_alone) {
    agent_metrics metrics;
    metrics.request_done(agent_metrics::delivery_outcome::transport_error);
    metrics.request_done(agent_metrics::delivery_outcome::http_error);
    EXPECT_EQ(value_of(metrics, "zenk_agent_last_delivery_timestamp_seconds"), 0);
}

TEST(agent_metrics, label_values_from_messages_stay_short_names) {
    agent_metrics metrics;
    metrics.notification_applied("WIN\"} 1\nevil", "");
    metrics.notification_applied(std::string(200, 'A'), "updated");
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_total{action="none",object="other"})"), 1);
    EXPECT_EQ(value_of(metrics, R"(zenk_agent_notifications_total{action="updated",object="other"})"), 1);
}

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
