/*
 * Tests agent_status against a real queue database in a temporary directory and against the
 * liveness tracker. The first test fills and then drains the events and updates queues, checking
 * the gauges parsed from the metrics exposition and the summary text. The second checks how the
 * health problem follows the main loop's ticks and the Redis probe callback.
 */
#include "application/agent_status.h"
#include "metrics/exposition_text.h"
#include "metrics/liveness.h"
#include "sqlite/disk_queue_impl.h"
#include "support/temp_dir.h"
#include "utils/timestamp.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Reads one series from the parsed exposition; a missing series reads -1, which keeps it apart
// from a gauge that is really zero.
double gauge(const metrics::agent_metrics& metrics, const std::string& series) {
    return metrics::sample(metrics::parse_exposition(metrics.exposition()), series).value_or(-1);
}

TEST(agent_status, refresh_reads_the_backlog_of_the_queue_file_into_the_gauges_and_the_summary) {
    test::temp_dir dir;
    const auto path = dir.file("queues.db");
    metrics::agent_metrics metrics;
    agent_status status(path, metrics, {});
    // No file yet: the gauges stay as they were.
    status.refresh();
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_queue_items{queue="events"})"), 0);
    EXPECT_EQ(status.summary(), "starting; backlog: events ?, updates ?; last delivery none yet");

    sqlite::synchronized_database db{sqlite::open_queues_database(path)};
    auto events = sqlite::make_synchronized_disk_queue("events", db);
    auto updates = sqlite::make_synchronized_disk_queue("updates", db);
    // The event stamped a minute back is expected to put the events queue's oldest age near 60
    // seconds, within 5.
    const auto minute_ago = utils::timestamp::from_milliseconds(
        utils::timestamp::current_time().milliseconds_since_epoch() - 60'000);
    events->add(R"({"type":"A","timestamp":")" + minute_ago.to_json_string() + "\"}");
    events->add(R"({"type":"B","timestamp":"2026-01-01T00:00:00.000Z"})");
    updates->add("snapshot {}");

    status.set_mode(metrics::agent_metrics::mode::send_only);
    status.refresh();
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_queue_items{queue="events"})"), 2);
    EXPECT_GT(gauge(metrics, R"(zenk_agent_queue_bytes{queue="events"})"), 0);
    EXPECT_NEAR(gauge(metrics, R"(zenk_agent_queue_oldest_age_seconds{queue="events"})"), 60, 5);
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_queue_items{queue="updates"})"), 1);
    // An update has no time of its own: its age counts from when it was first seen.
    EXPECT_NEAR(gauge(metrics, R"(zenk_agent_queue_oldest_age_seconds{queue="updates"})"), 0, 5);
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_mode{mode="send_only"})"), 1);
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_mode{mode="normal"})"), 0);
    // rfind at position 0 checks that the summary starts with this text; any age from 60 to 69
    // seconds begins with "6", so the prefix holds.
    EXPECT_EQ(status.summary().rfind("send-to-server-only; backlog: events 2 (oldest 6", 0), 0u) << status.summary();
    EXPECT_NE(status.summary().find(", updates 1 (oldest 0 s); last delivery none yet"), std::string::npos)
        << status.summary();

    // Delivered: empty queues read age 0.
    events->delete_first_values(2);
    updates->clear();
    status.refresh();
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_queue_items{queue="events"})"), 0);
    EXPECT_EQ(gauge(metrics, R"(zenk_agent_queue_oldest_age_seconds{queue="events"})"), 0);
}

TEST(agent_status, health_needs_a_ticking_loop_and_an_answering_redis) {
    metrics::agent_metrics metrics;
    std::string redis_problem;
    agent_status status("unused.db", metrics, [&] { return redis_problem; });
    // Registers the test thread for liveness; before its first tick, the health problem names the
    // main loop as not started.
    metrics::liveness::watch_this_thread();
    EXPECT_NE(status.health_problem().find("the main loop has not started yet"), std::string::npos);
    // After one tick, and while the callback reports no Redis problem, health_problem is empty;
    // once the callback returns text, that text becomes the problem unchanged.
    metrics::liveness::note_tick();
    EXPECT_EQ(status.health_problem(), "");
    redis_problem = "Redis does not answer (127.0.0.1:6379): timeout";
    EXPECT_EQ(status.health_problem(), redis_problem);
}

} // namespace
} // namespace orv
