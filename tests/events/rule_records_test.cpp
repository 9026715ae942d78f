/*
 * Tests the Redis-backed event records: where each record class keeps its hash, and how its typed
 * fields are stored, read back and defaulted. Each test writes through a record object, then
 * checks the stored strings through raw access on the server (raw_field, raw_exists, raw_keys, or
 * fields below). Some tests overwrite a field with a raw HSET, reconnect and build a new record,
 * so that the next read meets a value the record classes would never write. The key-layout test
 * loops over a table of factories so that every record class is checked the same way.
 */
#include "events/module/module_info.h"
#include "events/site/lsb_rule.h"
#include "events/win/bridge_eth_down.h"
#include "events/win/bridge_link_high_latency.h"
#include "events/win/node_report.h"
#include "events/win/tdoa_bias_change.h"
#include "events/win/unresponsive_node.h"

#include "context/events/event_record.h"
#include "support/context_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

// The records of the kinds whose rules keep a typed record in their own files,
// next to the records of the other kinds. A namespace of its own keeps the
// names apart from the other files of the unity build.
namespace orv::test::rule_records {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace ev = orv::events;
namespace ce = orv::context::events;
using utils::timestamp;

class rule_records_test : public context_fixture {
protected:
    // std::map keeps the fields sorted by name, so ElementsAre checks on this result must list the
    // fields in name order, not in the order they were written.
    std::map<std::string, std::string> fields(const std::string& key) { return raw_fields(server(), key); }
};

// Two fixed instants for the setters to store; t2 only has to differ from t1.
const timestamp t1 = timestamp::from_milliseconds(1700000000123);
const timestamp t2 = timestamp::from_milliseconds(1700000456007);

// A raised record refuses remove() with a failed check on "! is_raised()" and leaves its data hash
// in place. Only after clear() does remove() delete the data hash. The biases live in a separate
// hash, which remove() does not touch.
TEST_F(rule_records_test, remove_needs_a_cleared_record_and_leaves_extra_hashes) {
    ev::tdoa_bias_change_record info("a1", redis_context(), ctx());
    info.set_bias("0A01", -12);
    info.set("uid-1", t1);

    expect_check_failed([&] { info.remove(); }, "! is_raised()");
    EXPECT_EQ(raw_field(server(), "anchors:a1:TDOA_BIAS_CHANGE:data", "id"), "uid-1");

    info.clear();
    info.remove();
    EXPECT_FALSE(raw_exists(server(), "anchors:a1:TDOA_BIAS_CHANGE:data"));
    EXPECT_THAT(fields("anchors:a1:TDOA_BIAS_CHANGE:biases"), ElementsAre(Pair("0A01", "-12")));
}

// One row of the key-layout table: a factory that builds the record on the given Redis context and
// accessor, the event type it must report, and the only key it may write.
struct key_case {
    std::function<std::unique_ptr<ce::event_record>(redis::context&, context::accessor&)> make;
    ev::event_type type;
    std::string data_key;
};

template <typename T>
key_case with_subject(const std::string& subject, ev::event_type type, std::string key) {
    // The subject is captured by value, so the factory stays valid after with_subject returns and
    // the table is used later.
    return {[subject](redis::context& r, context::accessor& a) { return std::make_unique<T>(subject, r, a); },
            type, std::move(key)};
}

template <typename T>
key_case server_record(ev::event_type type, std::string key) {
    // Server-level records take no subject; their keys start with "server:" and have no uid part.
    return {[](redis::context& r, context::accessor& a) { return std::make_unique<T>(r, a); }, type,
            std::move(key)};
}

TEST_F(rule_records_test, every_record_class_lives_at_its_family_key) {
    const std::vector<key_case> cases = {
        server_record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>(ev::AGENT_HAS_STARTED, "server:AGENT_HAS_STARTED:data"),
        server_record<ce::event_record_of<orv::events::AGENT_HAS_STOPPED>>(ev::AGENT_HAS_STOPPED, "server:AGENT_HAS_STOPPED:data"),
        with_subject<ce::event_record_of<orv::events::MODULE_FAILED_EMER>>("m1", ev::MODULE_FAILED_EMER, "modules:m1:MODULE_FAILED_EMER:data"),
        with_subject<ce::event_record_of<orv::events::MODULE_FAILED_CRITICAL>>("m1", ev::MODULE_FAILED_CRITICAL,
                                                      "modules:m1:MODULE_FAILED_CRITICAL:data"),
        with_subject<ev::module_info_record>("m1", ev::MODULE_INFO, "modules:m1:MODULE_INFO:data"),
        with_subject<ce::event_record_of<orv::events::NWK_SERVICE_MODE>>("s1", ev::NWK_SERVICE_MODE, "sublocations:s1:NWK_SERVICE_MODE:data"),
        with_subject<ev::lsb_started_record>("s1", ev::LSB_STARTED, "sublocations:s1:LSB_STARTED:data"),
        with_subject<ev::lsb_stopped_record>("s1", ev::LSB_STOPPED, "sublocations:s1:LSB_STOPPED:data"),
        with_subject<ce::event_record_of<orv::events::LSB_AUTOSTART_DISABLED>>("s1", ev::LSB_AUTOSTART_DISABLED,
                                                      "sublocations:s1:LSB_AUTOSTART_DISABLED:data"),
        with_subject<ce::event_record_of<orv::events::DEVICE_LOW_BATTERY>>("a1", ev::DEVICE_LOW_BATTERY, "anchors:a1:DEVICE_LOW_BATTERY:data"),
        with_subject<ce::event_record_of<orv::events::ANCHOR_REBOOT>>("a1", ev::ANCHOR_REBOOT, "anchors:a1:ANCHOR_REBOOT:data"),
        with_subject<ev::unresponsive_node_record>("a1", ev::UNRESPONSIVE_NODE, "anchors:a1:UNRESPONSIVE_NODE:data"),
        with_subject<ev::tdoa_bias_change_record>("a1", ev::TDOA_BIAS_CHANGE, "anchors:a1:TDOA_BIAS_CHANGE:data"),
        with_subject<ce::event_record_of<orv::events::TDOA_BIAS_EXCEEDS_THRESHOLD>>("a1", ev::TDOA_BIAS_EXCEEDS_THRESHOLD,
                                                           "anchors:a1:TDOA_BIAS_EXCEEDS_THRESHOLD:data"),
        with_subject<ce::event_record_of<orv::events::NODE_SYNC_LOST>>("a1", ev::NODE_SYNC_LOST, "anchors:a1:NODE_SYNC_LOST:data"),
        with_subject<ce::event_record_of<orv::events::ANCHOR_SYNC_MASTER>>("a1", ev::ANCHOR_SYNC_MASTER, "anchors:a1:ANCHOR_SYNC_MASTER:data"),
        with_subject<ce::event_record_of<orv::events::SCHEDULE_DIFFERS>>("a1", ev::SCHEDULE_DIFFERS, "anchors:a1:SCHEDULE_DIFFERS:data"),
        with_subject<ev::bridge_eth_down_record>("a1", ev::BRIDGE_ETH_DOWN, "anchors:a1:BRIDGE_ETH_DOWN:data"),
        with_subject<ev::node_report_record>("a1", ev::NODE_REPORT, "anchors:a1:NODE_REPORT:data"),
        with_subject<ev::bridge_link_high_latency_record>("a1", ev::BRIDGE_LINK_HIGH_LATENCY,
                                                        "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_key);
        // Each case starts from an empty database and a new connection, so after one set() the
        // only key present must be that case's data key; a record that also wrote some other key
        // would fail the raw_keys check.
        redis().flushall();
        reconnect();
        auto info = c.make(redis_context(), ctx());
        EXPECT_EQ(info->get_type(), c.type);
        // The id carries the type name, so a record that wrote under another kind's key would fail
        // the field check as well as the key check.
        info->set("id-" + ev::to_string(c.type), t1);
        EXPECT_THAT(raw_keys(server()), ElementsAre(c.data_key));
        EXPECT_EQ(raw_field(server(), c.data_key, "id"), "id-" + ev::to_string(c.type));
    }
    // The static key helpers: prefix() has no ":data" suffix, and data() returns a key object that
    // is turned into text with as_string().
    EXPECT_EQ(ce::event_record::keys::prefix("a9", ev::NODE_REPORT), "anchors:a9:NODE_REPORT");
    EXPECT_EQ(ce::event_record::keys::data("m9", ev::MODULE_INFO).as_string(), "modules:m9:MODULE_INFO:data");
    // A record class with a fixed kind has a prefix() that takes only the subject.
    EXPECT_EQ(ev::lsb_started_record::keys::prefix("s9"), "sublocations:s9:LSB_STARTED");
}

TEST_F(rule_records_test, module_info_is_a_compact_json_pair) {
    ev::module_info_record info("m1", redis_context(), ctx());
    // With no stored field, the record reads as an empty state and an empty version instead of
    // failing.
    EXPECT_EQ(info.get_current_info(), (ev::module_info_record::module_info{"", ""}));

    info.set_current_info({"active", "1.2-3"});
    // The pair is stored as compact JSON with the keys "state" and "version" and no spaces, so raw
    // readers must match this exact text.
    EXPECT_EQ(raw_field(server(), "modules:m1:MODULE_INFO:data", "current_info"),
              R"({"state":"active","version":"1.2-3"})");
    EXPECT_EQ(info.get_current_info(), (ev::module_info_record::module_info{"active", "1.2-3"}));
    EXPECT_NE(info.get_current_info(), (ev::module_info_record::module_info{"active", "1.2-4"}));

    // Text that is not valid JSON makes the read throw orv::exception; it does not fall back to
    // the empty pair.
    redis().command("HSET modules:m1:MODULE_INFO:data current_info {broken");
    reconnect();
    ev::module_info_record broken("m1", redis_context(), ctx());
    EXPECT_THROW(broken.get_current_info(), orv::exception);
}

TEST_F(rule_records_test, lsb_records_mark_a_deleting_site) {
    ev::lsb_started_record started("s1", redis_context(), ctx());
    ev::lsb_stopped_record stopped("s1", redis_context(), ctx());
    EXPECT_FALSE(started.get_site_is_deleting());
    stopped.set_site_is_deleting(true);
    // The flag is stored as the text "true". Started and stopped records have separate hashes, so
    // setting the flag on one leaves the field absent in the other; raw_field reports an absent
    // field as "".
    EXPECT_EQ(raw_field(server(), "sublocations:s1:LSB_STOPPED:data", "site_is_deleting"), "true");
    EXPECT_EQ(raw_field(server(), "sublocations:s1:LSB_STARTED:data", "site_is_deleting"), "");
    EXPECT_TRUE(stopped.get_site_is_deleting());
}

TEST_F(rule_records_test, bridge_eth_down_pending_time_is_a_timestamp_or_empty) {
    ev::bridge_eth_down_record info("a1", redis_context(), ctx());
    // An absent field reads as boost::none, not as the epoch.
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
    info.set_pending_set_time(t1);
    // A set time is stored in timestamp's serialized form.
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_ETH_DOWN:data", "pending_set_time"), t1.serialize());
    EXPECT_EQ(info.get_pending_set_time(), boost::optional<timestamp>(t1));
    info.clear_pending_set_time();
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_ETH_DOWN:data", "pending_set_time"), "");
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
    info.set_pending_set_time(t2);
    // Setting boost::none has the same effect as clear_pending_set_time(): the field is emptied
    // and the time reads back as none.
    info.set_pending_set_time(boost::none);
    EXPECT_EQ(info.get_pending_set_time(), boost::none);
}

TEST_F(rule_records_test, unresponsive_times_default_to_the_epoch) {
    ev::unresponsive_node_record node("a1", redis_context(), ctx());
    EXPECT_FALSE(node.get_is_anchor_unresponsive());
    // Defaults: a missing flag reads false, and a missing time reads as a default-built timestamp.
    EXPECT_EQ(node.get_anchor_became_unresponsive_time(), timestamp());
    node.set_is_anchor_unresponsive(true);
    node.set_anchor_became_unresponsive_time(t2);
    // Exactly these two fields are stored, and the time is in serialized form.
    EXPECT_THAT(fields("anchors:a1:UNRESPONSIVE_NODE:data"),
                UnorderedElementsAre(Pair("is_anchor_unresponsive", "true"),
                                     Pair("anchor_became_unresponsive_time", t2.serialize())));
    EXPECT_TRUE(node.get_is_anchor_unresponsive());
    EXPECT_EQ(node.get_anchor_became_unresponsive_time(), t2);
}

TEST_F(rule_records_test, tdoa_bias_references_are_decimal_fields_per_address) {
    ev::tdoa_bias_change_record info("a1", redis_context(), ctx());
    EXPECT_FALSE(info.has_bias("0A01"));
    // Each address is a field of the separate biases hash, and the signed value is stored in
    // decimal; for example, -3 is stored as "-3".
    info.set_bias("0A01", 250);
    info.set_bias("0A02", -3);
    EXPECT_THAT(fields("anchors:a1:TDOA_BIAS_CHANGE:biases"),
                ElementsAre(Pair("0A01", "250"), Pair("0A02", "-3")));
    EXPECT_TRUE(info.has_bias("0A02"));
    EXPECT_EQ(info.get_bias("0A02"), -3);

    // A value that is not a number makes get_bias throw std::invalid_argument for that address
    // only; the other addresses still read back normally.
    redis().command("HSET anchors:a1:TDOA_BIAS_CHANGE:biases 0A03 abc");
    reconnect();
    ev::tdoa_bias_change_record again("a1", redis_context(), ctx());
    EXPECT_EQ(again.get_bias("0A01"), 250);
    EXPECT_THROW(again.get_bias("0A03"), std::invalid_argument);
}

TEST_F(rule_records_test, node_report_and_latency_fields) {
    ev::node_report_record report("a1", redis_context(), ctx());
    EXPECT_EQ(report.get_last_hw(), "");
    report.set_last_hw("hw 2");
    report.set_last_sw("sw 7");
    EXPECT_EQ(raw_field(server(), "anchors:a1:NODE_REPORT:data", "last_hw"), "hw 2");
    EXPECT_EQ(report.get_last_sw(), "sw 7");

    ev::bridge_link_high_latency_record latency("a1", redis_context(), ctx());
    // Defaults for a fresh hash: zero sends and a default-built timestamp.
    EXPECT_EQ(latency.get_number_of_sends(), 0);
    EXPECT_EQ(latency.get_send_time(), timestamp());
    latency.set_number_of_sends(3);
    latency.set_send_time(t1);
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data", "number_of_sends"), "3");
    EXPECT_EQ(raw_field(server(), "anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data", "send_time"), t1.serialize());
    EXPECT_EQ(latency.get_number_of_sends(), 3);
    EXPECT_EQ(latency.get_send_time(), t1);

    // Unlike get_bias, an unreadable send count does not throw; it reads back as 0.
    redis().command("HSET anchors:a1:BRIDGE_LINK_HIGH_LATENCY:data number_of_sends many");
    reconnect();
    ev::bridge_link_high_latency_record unreadable("a1", redis_context(), ctx());
    EXPECT_EQ(unreadable.get_number_of_sends(), 0);
}

} // namespace
} // namespace orv::test::rule_records
