#include "support/context_fixture.h"

#include "context/accessor.h"
#include "context/monitor_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class monitor_server_record_test : public context_fixture {};

// A transaction sent again after its reply was lost may hold an event a second
// time: it is held once, and one release frees it and no other. A next start's
// record holds after what is held already, so that the order stays the order held.
TEST_F(monitor_server_record_test, an_event_is_held_once_in_the_order_held_and_released_alone) {
    auto& record = context().get_monitor_server();
    record.hold_event(R"({"uid":"a"})");
    record.hold_event(R"({"uid":"b"})");
    // The same transaction sent again.
    const auto score = redis().command("ZSCORE monitor_server:events_held {\"uid\":\"a\"}");
    redis().command("ZADD monitor_server:events_held %s {\"uid\":\"a\"}", score.c_str());
    EXPECT_THAT(record.held_events(), ElementsAre(R"({"uid":"a"})", R"({"uid":"b"})"));

    reconnect();
    auto& next = context().get_monitor_server();
    next.hold_event(R"({"uid":"c"})");
    EXPECT_THAT(next.held_events(), ElementsAre(R"({"uid":"a"})", R"({"uid":"b"})", R"({"uid":"c"})"));

    next.release_event(R"({"uid":"a"})");
    EXPECT_THAT(next.held_events(), ElementsAre(R"({"uid":"b"})", R"({"uid":"c"})"));
    next.release_oldest_events(1);
    EXPECT_THAT(next.held_events(), ElementsAre(R"({"uid":"c"})"));
    next.release_event(R"({"uid":"c"})");
    EXPECT_THAT(next.held_events(), IsEmpty());
    EXPECT_EQ(redis().command("EXISTS monitor_server:events_held"), "0");
}

} // namespace
} // namespace orv::test
