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

// A transaction sent again after its reply was lost may have held an event
// twice: its release removes every copy, and leaves the other events held.
TEST_F(monitor_server_record_test, a_release_removes_every_copy_of_the_event_and_no_other) {
    auto& record = context().get_monitor_server();
    record.hold_event(R"({"uid":"a"})");
    record.hold_event(R"({"uid":"b"})");
    record.hold_event(R"({"uid":"a"})");

    record.release_event(R"({"uid":"a"})");

    EXPECT_THAT(record.held_events(), ElementsAre(R"({"uid":"b"})"));
    EXPECT_EQ(redis().command("LRANGE monitor_server:events_unqueued 0 -1"), R"({"uid":"b"})");
    record.release_event(R"({"uid":"b"})");
    EXPECT_THAT(record.held_events(), IsEmpty());
}

} // namespace
} // namespace orv::test
