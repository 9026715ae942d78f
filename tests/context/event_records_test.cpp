/*
 * Tests event kinds and the records that track whether an event is raised. The plain tests pin
 * to_string: each event_type value from 0 up to _count maps to its enumerator name, each severity
 * does too, and marker or out-of-range values throw std::out_of_range. The fixture tests show a
 * record stored as a Redis hash with the fields raised, id and raise_time, under
 * anchors:<uid>:<KIND>:data when built with a uid or server:<KIND>:data without one. Reading the
 * id or time, or moving the time, requires the record to be raised.
 */
#include "support/context_fixture.h"

#include "context/events/event_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orv::test {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace ev = orv::events;
namespace ce = orv::context::events;
using utils::timestamp;

TEST(event_kind_names, every_kind_and_severity_has_its_enumerator_name) {
    // Names in enumerator order, so the value of each kind indexes its expected text.
    const char* kinds[] = {"AGENT_HAS_STARTED", "AGENT_HAS_STOPPED", "ZMQ_DISCONNECT",
                           "MODULE_FAILED_EMER", "MODULE_FAILED_CRITICAL", "MODULE_INFO",
                           "HIGH_CPU_USAGE", "HIGH_RAM_USAGE", "HIGH_DISK_USAGE",
                           "SITE_DISCONNECTED", "NWK_SERVICE_MODE", "LSB_STARTED", "LSB_STOPPED",
                           "LSB_AUTOSTART_DISABLED", "BATTERY_LEVEL", "DEVICE_LOW_BATTERY",
                           "ANCHOR_REBOOT", "FREQUENT_REBOOT", "UNRESPONSIVE_NODE", "TDOA_BIAS_CHANGE",
                           "TDOA_BIAS_EXCEEDS_THRESHOLD", "NODE_SYNC_LOST", "ANCHOR_SYNC_MASTER",
                           "SCHEDULE_DIFFERS", "BRIDGE_ETH_DOWN", "NODE_REPORT",
                           "BRIDGE_LINK_HIGH_LATENCY"};
    // Ties the table length to _count, so adding a kind without adding its name fails the build.
    static_assert(sizeof(kinds) / sizeof(kinds[0]) == ev::_count);
    for (int value = 0; value < ev::_count; ++value) {
        EXPECT_EQ(ev::to_string(static_cast<ev::event_type>(value)), kinds[value]) << value;
    }
    EXPECT_EQ(ev::to_string(ev::INFO), "INFO");
    EXPECT_EQ(ev::to_string(ev::WARNING), "WARNING");
    EXPECT_EQ(ev::to_string(ev::CRITICAL), "CRITICAL");
    EXPECT_EQ(ev::to_string(ev::EMERGENCY), "EMERGENCY");
    // Each marker sits after the real values: there are 27 kinds, so event _count is 27 and
    // _unknown is 28; severities likewise have _count 4 and _unknown 5.
    EXPECT_EQ(ev::event_severity::_count, 4);
    EXPECT_EQ(ev::event_severity::_unknown, 5);
    EXPECT_EQ(ev::_unknown, 28);
}

TEST(event_kind_names, markers_and_other_values_have_no_text) {
    EXPECT_THROW(ev::to_string(ev::_count), std::out_of_range);
    EXPECT_THROW(ev::to_string(ev::_unknown), std::out_of_range);
    // A negative value is out of range as well, not just the markers.
    EXPECT_THROW(ev::to_string(static_cast<ev::event_type>(-1)), std::out_of_range);
    EXPECT_THROW(ev::to_string(ev::event_severity::_count), std::out_of_range);
    EXPECT_THROW(ev::to_string(ev::event_severity::_unknown), std::out_of_range);
}

class event_records_test : public context_fixture {
protected:
    std::map<std::string, std::string> fields(const std::string& key) { return raw_fields(server(), key); }
};

const timestamp t1 = timestamp::from_milliseconds(1700000000123);
const timestamp t2 = timestamp::from_milliseconds(1700000456007);

TEST_F(event_records_test, fresh_record_is_not_raised_and_clear_writes_the_three_fields) {
    // Built with a uid, so the record lives under the anchor's key prefix.
    ce::event_record_of<orv::events::ANCHOR_REBOOT> info("a1", redis_context(), ctx());
    EXPECT_FALSE(info.is_raised());
    EXPECT_EQ(info.get_type(), ev::ANCHOR_REBOOT);

    // clear on a record that was never set still writes all three fields: raised becomes false and
    // the other two become empty.
    info.clear();
    EXPECT_THAT(fields("anchors:a1:ANCHOR_REBOOT:data"),
                UnorderedElementsAre(Pair("raised", "false"), Pair("raise_time", ""), Pair("id", "")));
    EXPECT_FALSE(info.is_raised());
}

TEST_F(event_records_test, set_refresh_and_clear_write_the_raw_fields) {
    // Built without a uid, so the record uses the server: prefix.
    ce::event_record_of<orv::events::AGENT_HAS_STOPPED> info(redis_context(), ctx());
    info.set("uid-1", t1);
    EXPECT_THAT(fields("server:AGENT_HAS_STOPPED:data"),
                UnorderedElementsAre(Pair("raised", "true"), Pair("id", "uid-1"),
                                     Pair("raise_time", t1.serialize())));
    // A serialized time starts with whole seconds, a space, then the millisecond remainder:
    // 1700000000123 ms gives "1700000000 123 ". rfind at position 0 tests that prefix.
    EXPECT_EQ(t1.serialize().rfind("1700000000 123 ", 0), 0u);

    // A record read through a fresh connection sees the same state.
    reconnect();
    ce::event_record_of<orv::events::AGENT_HAS_STOPPED> again(redis_context(), ctx());
    EXPECT_TRUE(again.is_raised());
    EXPECT_EQ(again.get_id(), "uid-1");
    EXPECT_EQ(again.get_raise_time(), t1);

    // Moving the time rewrites only raise_time; the id stays.
    again.set_raise_time(t2);
    EXPECT_EQ(again.get_raise_time(), t2);
    EXPECT_EQ(again.get_id(), "uid-1");
    EXPECT_EQ(raw_field(server(), "server:AGENT_HAS_STOPPED:data", "raise_time"), t2.serialize());

    again.clear();
    EXPECT_THAT(fields("server:AGENT_HAS_STOPPED:data"),
                UnorderedElementsAre(Pair("raised", "false"), Pair("raise_time", ""), Pair("id", "")));
}

TEST_F(event_records_test, raise_time_keeps_every_millisecond) {
    ce::event_record_of<orv::events::NODE_SYNC_LOST> info("a1", redis_context(), ctx());
    // Covers zero, a sub-second value, exactly one second and a large value ending in 999, so the
    // seconds and milliseconds split must round-trip exactly.
    for (std::int64_t ms : {0LL, 1LL, 999LL, 1000LL, 1700000000999LL}) {
        info.set("x", timestamp::from_milliseconds(ms));
        EXPECT_EQ(info.get_raise_time().milliseconds_since_epoch(), ms);
    }
}

// After clear, get_id, get_raise_time and set_raise_time all fail the is_raised() check.
TEST_F(event_records_test, reading_or_moving_a_record_that_is_not_raised_fails_its_check) {
    ce::event_record_of<orv::events::DEVICE_LOW_BATTERY> info("a1", redis_context(), ctx());
    info.set("uid-1", t1);
    info.clear();
    expect_check_failed([&] { info.get_id(); }, "is_raised()");
    expect_check_failed([&] { info.get_raise_time(); }, "is_raised()");
    expect_check_failed([&] { info.set_raise_time(t2); }, "is_raised()");
    // The failed set_raise_time wrote nothing, so raise_time is still the empty value left by
    // clear.
    EXPECT_EQ(raw_field(server(), "anchors:a1:DEVICE_LOW_BATTERY:data", "raise_time"), "");
}

TEST_F(event_records_test, records_are_built_from_the_events_context) {
    // make_event_record builds a record from the events context; passing a uid such as a7 places
    // it under anchors:a7.
    auto info = ce::make_event_record<ce::event_record_of<orv::events::SCHEDULE_DIFFERS>>(ctx().get_events(), std::string("a7"));
    info.set("u", t1);
    EXPECT_EQ(raw_field(server(), "anchors:a7:SCHEDULE_DIFFERS:data", "raised"), "true");
    // Without a uid the record is built too and starts unraised.
    auto started = ce::make_event_record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>(ctx().get_events());
    EXPECT_FALSE(started.is_raised());
}

} // namespace
} // namespace orv::test
