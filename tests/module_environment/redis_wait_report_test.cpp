#include "module_environment/redis_wait_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A start that waits minutes for Redis says so once, then once a minute, and
// says when it got through; the attempts every 5 seconds in between stay silent.
TEST(redis_wait_report, the_wait_is_said_once_then_at_intervals_and_its_end_once) {
    redis_wait_report report("127.0.0.1:6379", 5s, 60s);
    const redis_wait_report::clock::time_point start{};
    EXPECT_EQ(std::nullopt, report.connected(start)) << "no wait, nothing to say";

    const auto first = report.failed(start, "REDIS: Connection error: Connection refused");
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, HasSubstr("Waiting for Redis at 127.0.0.1:6379: REDIS: Connection error: Connection refused"));
    EXPECT_THAT(*first, HasSubstr("every 5 s"));
    EXPECT_THAT(*first, HasSubstr("again every 60 s"));
    for (auto t = 5s; t < 60s; t += 5s) {
        EXPECT_EQ(std::nullopt, report.failed(start + t, "refused")) << t.count();
    }
    EXPECT_EQ(std::optional<std::string>("Still waiting for Redis at 127.0.0.1:6379 after 61 s: refused"),
              report.failed(start + 61s, "refused"));
    EXPECT_EQ(std::nullopt, report.failed(start + 66s, "refused"));
    EXPECT_EQ(std::nullopt, report.failed(start + 120s, "refused"));
    EXPECT_TRUE(report.failed(start + 121s, "refused"));
    EXPECT_EQ(std::optional<std::string>("Redis at 127.0.0.1:6379 answers after a wait of 125 s"),
              report.connected(start + 125s));
}

} // namespace
} // namespace orv
