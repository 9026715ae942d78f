#include "support/context_fixture.h"

#include "context/events/event_record.h"
#include "context/events/module/module_info_info.h"
#include "context/events/site/lsb_started_info.h"
#include "context/events/site/lsb_stopped_info.h"
#include "context/events/win/bridge_eth_down_info.h"
#include "context/events/win/bridge_link_high_latency_info.h"
#include "context/events/win/node_report_info.h"
#include "context/events/win/tdoa_bias_change_info.h"
#include "context/events/win/unresponsive_node_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace ev = orv::events;
namespace ce = orv::context::events;
using utils::timestamp;

TEST(event_kind_names, every_kind_and_severity_has_its_enumerator_name) {
    const char* kinds[] = {"AGENT_HAS_STARTED", "AGENT_HAS_STOPPED", "ZMQ_DISCONNECT",
                           "MODULE_FAILED_EMER", "MODULE_FAILED_CRITICAL", "MODULE_INFO",
                           "HIGH_CPU_USAGE", "HIGH_RAM_USAGE", "HIGH_DISK_USAGE",
                           "SITE_DISCONNECTED", "NWK_SERVICE_MODE", "LSB_STARTED", "LSB_STOPPED",
                           "LSB_AUTOSTART_DISABLED", "BATTERY_LEVEL", "DEVICE_LOW_BATTERY",
                           "ANCHOR_REBOOT", "FREQUENT_REBOOT", "UNRESPONSIVE_NODE", "TDOA_BIAS_CHANGE",
                           "TDOA_BIAS_EXCEEDS_THRESHOLD", "NODE_SYNC_LOST", "ANCHOR_SYNC_MASTER",
                           "SCHEDULE_DIFFERS", "BRIDGE_ETH_DOWN", "NODE_REPORT",
                           "BRIDGE_LINK_HIGH_LATENCY"};
    static_assert(sizeof(kinds) / sizeof(kinds[0]) == ev::_count);
    for (int value = 0; value < ev::_count; ++value) {
        EXPECT_EQ(ev::to_string(static_cast<ev::event_type>(value)), kinds[value]) << value;
    }
    EXPECT_EQ(ev::to_string(ev::INFO), "INFO");
    EXPECT_EQ(ev::to_string(ev::WARNING), "WARNING");
    EXPECT_EQ(ev::to_string(ev::CRITICAL), "CRITICAL");
    EXPECT_EQ(ev::to_string(ev::EMERGENCY), "EMERGENCY");
    EXPECT_EQ(ev::event_severity::_count, 4);
    EXPECT_EQ(ev::event_severity::_unknown, 5);
    EXPECT_EQ(ev::_unknown, 28);
}

TEST(event_kind_names, markers_and_other_values_have_no_text) {
    EXPECT_THROW(ev::to_string(ev::_count), std::out_of_range);
    EXPECT_THROW(ev::to_string(ev::_unknown), std::out_of_range);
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
    ce::event_record_of<orv::events::ANCHOR_REBOOT> info("a1", redis_context(), ctx());
    EXPECT_FALSE(info.is_raised());
    EXPECT_EQ(info.get_type(), ev::ANCHOR_REBOOT);

    info.clear();
    EXPECT_THAT(fields("anchors:a1:ANCHOR_REBOOT:data"),
                UnorderedElementsAre(Pair("raised", "false"), Pair("raise_time", ""), Pair("id", "")));
    EXPECT_FALSE(info.is_raised());
}

TEST_F(event_records_test, set_refresh_and_clear_write_the_raw_fields) {
    ce::event_record_of<orv::events::AGENT_HAS_STOPPED> info(redis_context(), ctx());
    info.set("uid-1", t1);
    EXPECT_THAT(fields("server:AGENT_HAS_STOPPED:data"),
                UnorderedElementsAre(Pair("raised", "true"), Pair("id", "uid-1"),
                                     Pair("raise_time", t1.serialize())));
    EXPECT_EQ(t1.serialize().rfind("1700000000 123 ", 0), 0u);

    // A record read through a fresh connection sees the same state.
    reconnect();
    ce::event_record_of<orv::events::AGENT_HAS_STOPPED> again(redis_context(), ctx());
    EXPECT_TRUE(again.is_raised());
    EXPECT_EQ(again.get_id(), "uid-1");
    EXPECT_EQ(again.get_raise_time(), t1);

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
    for (std::int64_t ms : {0LL, 1LL, 999LL, 1000LL, 1700000000999LL}) {
        info.set("x", timestamp::from_milliseconds(ms));
        EXPECT_EQ(info.get_raise_time().milliseconds_since_epoch(), ms);
    }
}

TEST_F(event_records_test, reading_or_moving_a_record_that_is_not_raised_fails_its_check) {
    ce::event_record_of<orv::events::DEVICE_LOW_BATTERY> info("a1", redis_context(), ctx());
    info.set("uid-1", t1);
    info.clear();
    expect_check_failed([&] { info.get_id(); }, "is_raised()");
    expect_check_failed([&] { info.get_raise_time(); }, "is_raised()");
    expect_check_failed([&] { info.set_raise_time(t2); }, "is_raised()");
    EXPECT_EQ(raw_field(server(), "anchors:a1:DEVICE_LOW_BATTERY:data", "raise_time"), "");
}

TEST_F(event_records_test, remove_needs_a_cleared_record_and_leaves_extra_hashes) {
    ce::tdoa_bias_change_info info("a1", redis_context(), ctx());
    info.set_bias("0A01", -12);
    info.set("uid-1", t1);

    expect_check_failed([&] { info.remove(); }, "! is_raised()");
    EXPECT_EQ(raw_field(server(), "anchors:a1:TDOA_BIAS_CHANGE:data", "id"), "uid-1");

    info.clear();
    info.remove();
    EXPECT_FALSE(raw_exists(server(), "anchors:a1:TDOA_BIAS_CHANGE:data"));
    EXPECT_THAT(fields("anchors:a1:TDOA_BIAS_CHANGE:biases"), ElementsAre(Pair("0A01", "-12")));
}

struct key_case {
    std::function<std::unique_ptr<ce::event_info>(redis::context&, context::accessor&)> make;
    ev::event_type type;
    std::string data_key;
};

template <typename T>
key_case with_subject(const std::string& subject, ev::event_type type, std::string key) {
    return {[subject](redis::context& r, context::accessor& a) { return std::make_unique<T>(subject, r, a); },
            type, std::move(key)};
}

template <typename T>
key_case server_record(ev::event_type type, std::string key) {
    return {[](redis::context& r, context::accessor& a) { return std::make_unique<T>(r, a); }, type,
            std::move(key)};
}

TEST_F(event_records_test, every_record_class_lives_at_its_family_key) {
    const std::vector<key_case> cases = {
        server_record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>(ev::AGENT_HAS_STARTED, "server:AGENT_HAS_STARTED:data"),
        server_record<ce::event_record_of<orv::events::AGENT_HAS_STOPPED>>(ev::AGENT_HAS_STOPPED, "server:AGENT_HAS_STOPPED:data"),
        with_subject<ce::event_record_of<orv::events::MODULE_FAILED_EMER>>("m1", ev::MODULE_FAILED_EMER, "modules:m1:MODULE_FAILED_EMER:data"),
        with_subject<ce::event_record_of<orv::events::MODULE_FAILED_CRITICAL>>("m1", ev::MODULE_FAILED_CRITICAL,
                                                      "modules:m1:MODULE_FAILED_CRITICAL:data"),
        with_subject<ce::module_info_info>("m1", ev::MODULE_INFO, "modules:m1:MODULE_INFO:data"),
        with_subject<ce::event_record_of<orv::events::NWK_SERVICE_MODE>>("s1", ev::NWK_SERVICE_MODE, "sublocations:s1:NWK_SERVICE_MODE:data"),
        with_subject<ce::lsb_started_info>("s1", ev::LSB_STARTED, "sublocations:s1:LSB_STARTED:data"),
        with_subject<ce::lsb_stopped_info>("s1", ev::LSB_STOPPED, "sublocations:s1:LSB_STOPPED:data"),
        with_subject<ce::event_record_of<orv::events::LSB_AUTOSTART_DISABLED>>("s1", ev::LSB_AUTOSTART_DISABLED,
                                                      "sublocations:s1:LSB_AUTOSTART_DISABLED:data"),
        with_subject<ce::event_record_of<orv::events::DEVICE_LOW_BATTERY>>("a1", ev::DEVICE_LOW_BATTERY, "anchors:a1:DEVICE_LOW_BATTERY:data"),
        with_subject<ce::event_record_of<orv::events::ANCHOR_REBOOT>>("a1", ev::ANCHOR_REBOOT, "anchors:a1:ANCHOR_REBOOT:data"),
        with_subject<ce::unresponsive_node_info>("a1", ev::UNRESPONSIVE_NODE, "anchors:a1:UNRESPONSIVE_NODE:data"),
        with_subject<ce::tdoa_bias_change_info>("a1", ev::TDOA_BIAS_CHANGE, "anchors:a1:TDOA_BIAS_CHANGE:data"),
        with_subject<ce::event_record_of<orv::events::TDOA_BIAS_EXCEEDS_THRESHOLD>>("a1", ev::TDOA_BIAS_EXCEEDS_THRESHOLD,
                                                           "anchors:a1:TDOA_BIAS_EXCEEDS_THRESHOLD:data"),
        with_subject<ce::event_record_of<orv::events::NODE_SYNC_LOST>>("a1", ev::NODE_SYNC_LOST, "anchors:a1:NODE_SYNC_LOST:data"),
        with_subject<ce::event_record_of<orv::events::ANCHOR_SYNC_MASTER>>("a1", ev::ANCHOR_SYNC_MASTER, "anchors:a1:ANCHOR_SYNC_MASTER:data"),
        with_subject<ce::event_record_of<orv::events::SCHEDULE_DIFFERS>>("a1", ev::SCHEDULE_DIFFERS, "anchors:a1:SCHEDULE_DIFFERS:data"),
        with_subject<ce::bridge_eth_down_info>("a1", ev::BRIDGE_ETH_DOWN, "anchors:a1:BRIDGE_ETH_DOWN:data"),
        with_subject<ce::node_report_info>("a1", ev::NODE_REPORT, "anchors:a1:NODE_REPORT:data"),
        with_subject<ce::bridge_link_high_latency_info>("a1", ev::BRIDGE_LINK_HIGH_LATENCY,
                                                        "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_key);
        redis().flushall();
        reconnect();
        auto info = c.make(redis_context(), ctx());
        EXPECT_EQ(info->get_type(), c.type);
        info->set("id-" + ev::to_string(c.type), t1);
        EXPECT_THAT(raw_keys(server()), ElementsAre(c.data_key));
        EXPECT_EQ(raw_field(server(), c.data_key, "id"), "id-" + ev::to_string(c.type));
    }
    EXPECT_EQ(ce::event_record::keys::prefix("a9", ev::NODE_REPORT), "anchors:a9:NODE_REPORT");
    EXPECT_EQ(ce::event_record::keys::data("m9", ev::MODULE_INFO).as_string(), "modules:m9:MODULE_INFO:data");
    EXPECT_EQ(ce::lsb_started_info::keys::prefix("s9"), "sublocations:s9:LSB_STARTED");
}

TEST_F(event_records_test, module_info_is_a_compact_json_pair) {
    ce::module_info_info info("m1", redis_context(), ctx());
    EXPECT_EQ(info.get_current_info(), (ce::module_info_info::module_info{"", ""}));

    info.set_current_info({"active", "1.2-3"});
    EXPECT_EQ(raw_field(server(), "modules:m1:MODULE_INFO:data", "current_info"),
              R"({"state":"active","version":"1.2-3"})");
    EXPECT_EQ(info.get_current_info(), (ce::module_info_info::module_info{"active", "1.2-3"}));
    EXPECT_NE(info.get_current_info(), (ce::module_info_info::module_info{"active", "1.2-4"}));

    redis().command("HSET modules:m1:MODULE_INFO:data current_info {broken");
    reconnect();
    ce::module_info_info broken("m1", redis_context(), ctx());
    EXPECT_THROW(broken.get_current_info(), orv::exception);
}

TEST_F(event_records_test, lsb_records_mark_a_deleting_site) {
    ce::lsb_started_info started("s1", redis_context(), ctx());
    ce::lsb_stopped_info stopped("s1", redis_context(), ctx());
    EXPECT_FALSE(started.get_site_is_deleting());
    stopped.set_site_is_deleting(true);
    EXPECT_EQ(raw_field(server(), "sublocations:s1:LSB_STOPPED:data", "site_is_deleting"), "true");
    EXPECT_EQ(raw_field(server(), "sublocations:s1:LSB_STARTED:data", "site_is_deleting"), "");
    EXPECT_TRUE(stopped.get_site_is_deleting());
}

TEST_F(event_records_test, bridge_eth_down_pending_time_is_a_timestamp_or_empty) {
    ce::bridge_eth_down_info info("a1", redis_context(), ctx());
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
    info.set_pending_set_time(t1);
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_ETH_DOWN:data", "pending_set_time"), t1.serialize());
    EXPECT_EQ(info.get_pending_set_time(), boost::optional<timestamp>(t1));
    info.clear_pending_set_time();
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_ETH_DOWN:data", "pending_set_time"), "");
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
    info.set_pending_set_time(t2);
    info.set_pending_set_time(boost::none);
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
}

TEST_F(event_records_test, unresponsive_times_default_to_the_epoch) {
    ce::unresponsive_node_info node("a1", redis_context(), ctx());
    EXPECT_FALSE(node.get_is_anchor_unresponsive());
    EXPECT_EQ(node.get_anchor_became_unresponsive_time(), timestamp());
    node.set_is_anchor_unresponsive(true);
    node.set_anchor_became_unresponsive_time(t2);
    EXPECT_THAT(fields("anchors:a1:UNRESPONSIVE_NODE:data"),
                UnorderedElementsAre(Pair("is_anchor_unresponsive", "true"),
                                     Pair("anchor_became_unresponsive_time", t2.serialize())));
    EXPECT_TRUE(node.get_is_anchor_unresponsive());
    EXPECT_EQ(node.get_anchor_became_unresponsive_time(), t2);
}

TEST_F(event_records_test, tdoa_bias_references_are_decimal_fields_per_address) {
    ce::tdoa_bias_change_info info("a1", redis_context(), ctx());
    EXPECT_FALSE(info.has_bias("0A01"));
    info.set_bias("0A01", 250);
    info.set_bias("0A02", -3);
    EXPECT_THAT(fields("anchors:a1:TDOA_BIAS_CHANGE:biases"),
                ElementsAre(Pair("0A01", "250"), Pair("0A02", "-3")));
    EXPECT_TRUE(info.has_bias("0A02"));
    EXPECT_EQ(info.get_bias("0A02"), -3);

    redis().command("HSET anchors:a1:TDOA_BIAS_CHANGE:biases 0A03 abc");
    reconnect();
    ce::tdoa_bias_change_info again("a1", redis_context(), ctx());
    EXPECT_EQ(again.get_bias("0A01"), 250);
    EXPECT_THROW(again.get_bias("0A03"), std::invalid_argument);
}

TEST_F(event_records_test, node_report_and_latency_fields) {
    ce::node_report_info report("a1", redis_context(), ctx());
    EXPECT_EQ(report.get_last_hw(), "");
    report.set_last_hw("hw 2");
    report.set_last_sw("sw 7");
    EXPECT_EQ(raw_field(server(), "anchors:a1:NODE_REPORT:data", "last_hw"), "hw 2");
    EXPECT_EQ(report.get_last_sw(), "sw 7");

    ce::bridge_link_high_latency_info latency("a1", redis_context(), ctx());
    EXPECT_EQ(latency.get_number_of_sends(), 0);
    EXPECT_EQ(latency.get_send_time(), timestamp());
    latency.set_number_of_sends(3);
    latency.set_send_time(t1);
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data", "number_of_sends"), "3");
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data", "send_time"), t1.serialize());
    EXPECT_EQ(latency.get_number_of_sends(), 3);
    EXPECT_EQ(latency.get_send_time(), t1);

    redis().command("HSET anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data number_of_sends many");
    reconnect();
    ce::bridge_link_high_latency_info unreadable("a1", redis_context(), ctx());
    EXPECT_EQ(unreadable.get_number_of_sends(), 0);
}

TEST_F(event_records_test, records_are_built_from_the_events_context) {
    auto info = ce::make_event_info<ce::event_record_of<orv::events::SCHEDULE_DIFFERS>>(ctx().get_events(), std::string("a7"));
    info.set("u", t1);
    EXPECT_EQ(raw_field(server(), "anchors:a7:SCHEDULE_DIFFERS:data", "raised"), "true");
    auto started = ce::make_event_info<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>(ctx().get_events());
    EXPECT_FALSE(started.is_raised());
}

} // namespace
} // namespace orv::test
