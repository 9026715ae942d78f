#include "metrics/endpoint.h"
#include "metrics/exposition_text.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace orv::metrics {
namespace {

struct endpoint_fixture : ::testing::Test {
    agent_metrics metrics;
    std::atomic<int> refreshes{0};
    std::string problem;
    std::mutex problem_mutex;
    endpoint served{"127.0.0.1:0", metrics, [this] { metrics.set_quarantined(++refreshes); },
                    [this] {
                        std::lock_guard<std::mutex> lock(problem_mutex);
                        return problem;
                    }};
    httplib::Client client{"127.0.0.1", served.port()};
};

TEST_F(endpoint_fixture, serves_the_exposition_refreshed_at_each_scrape) {
    ASSERT_GT(served.port(), 0);
    metrics.event_queued("AGENT_HAS_STARTED", "SET");
    for (int scrape = 1; scrape <= 2; ++scrape) {
        const auto answer = client.Get("/metrics");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        const auto samples = parse_exposition(answer->body);
        EXPECT_EQ(sample(samples, R"(zenk_agent_events_total{state="SET",type="AGENT_HAS_STARTED"})"), 1.0);
        EXPECT_EQ(sample(samples, "zenk_agent_quarantined_items"), static_cast<double>(scrape));
    }
}

TEST_F(endpoint_fixture, health_answers_503_with_the_reason_while_the_check_fails) {
    auto answer = client.Get("/health");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    {
        std::lock_guard<std::mutex> lock(problem_mutex);
        problem = "Redis does not answer";
    }
    answer = client.Get("/health");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "Redis does not answer\n");
}

TEST_F(endpoint_fixture, serves_only_get_on_its_two_paths) {
    const auto post = client.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    const auto put = client.Put("/health", "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
    const auto other = client.Get("/");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(refreshes.load(), 0);
}

TEST(endpoint, refuses_an_address_it_cannot_listen_on) {
    agent_metrics metrics;
    endpoint first("127.0.0.1:0", metrics, {}, {});
    EXPECT_THROW(endpoint("127.0.0.1:" + std::to_string(first.port()), metrics, {}, {}), std::runtime_error);
    EXPECT_THROW(endpoint("127.0.0.1:99999", metrics, {}, {}), std::runtime_error);
    EXPECT_THROW(endpoint("9108", metrics, {}, {}), std::runtime_error);
}

} // namespace
} // namespace orv::metrics
