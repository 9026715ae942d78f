/*
 * Exercises context_updater against a small site built in the fixture, checking what each message
 * writes to the redis-backed context and what it announces to a recording subscriber through the
 * distributor. Three tables of cases are instantiated on one parameterised fixture, and each case
 * runs through two tests: on_notify or on_param_p on the parsed tree, and take_WIN_notify on the
 * raw text. Check tests catch check_failed_exception and compare its text, while snapshot tests
 * compare every key of the database before and after refused messages. The last tests hold
 * is_ignored_notify, the skip of ranging reports before any parse, to what a full parse followed
 * by on_notify would do.
 */
#include "data_synchronization/context_updater.h"

#include "context/node_parameters.h"
#include "context/objects_creator.h"
#include "context/tdoa_schedule.h"
#include "core/exceptions.h"
#include "data_synchronization/context_updates_distributor.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Every message of the tables is sent at this time: "ts" 1600000000, "ms" 5.
constexpr std::int64_t s_message_ms = 1600000000005;
// Each table body is spliced after this text: body.substr(1) drops the body's own opening brace,
// so {"object":"WIN"} becomes {"ts":1600000000,"ms":5,"object":"WIN"}. Because of the trailing
// comma, every body needs at least one member of its own, which all cases have.
const std::string s_stamp = R"("ts":1600000000,"ms":5,)";
// Placeholder for the serialized message time in expected field values.
const std::string s_ts = "$TS";

// These macs reappear as literals inside the table bodies and in the key names s_node, s_tag_node
// and s_params, so changing one means changing all of them.
const std::string s_anchor_mac = "0123456789AB";
const std::string s_tag_mac = "AABBCCDDEEFF";

// The site every test starts from: company c1 with project p1, location l1,
// sublocations s1 and s2; anchor a1 in s1 bound to node 0123456789AB;
// trackable t1 in s1 bound to node AABBCCDDEEFF; TDOA settings, network
// settings and a TDOA schedule sch1 of project p1.
class context_updater_fixture : public context_fixture {
protected:
    // The whole site exists before the updater is built, and the subscriber is added before the
    // updater too, so every announcement the updater makes lands in m_heard.
    void SetUp() override {
        context_fixture::SetUp();
        auto& c = creator();
        create_small_site(c);
        // s2 gives anchor moves and creations a second sublocation of l1, and gives the location,
        // project and company deletions a sublocation with no anchors, announced with nothing
        // between its before and after.
        c.create_sublocation("s2", "l1");
        c.create_node(s_anchor_mac);
        c.create_node(s_tag_mac);
        auto anchor = c.create_anchor("a1", "A1", "ANCHOR", "s1", "l1", "p1", "c1");
        anchor.set_mac(s_anchor_mac);
        anchor.set_responsive(true);
        auto trackable = c.create_trackable("t1", "T1", "p1", "c1");
        trackable.set_mac(s_tag_mac);
        trackable.set_sublocation_uid(std::string("s1"));
        c.create_tdoa_settings("p1");
        c.create_network_settings("p1");
        // Schedule sch1 starts with this single item. The rebuild case expects it gone, and the
        // snapshot test counts it among its four.
        c.create_tdoa_schedule("sch1").add_item({9, "x", "y", 1, 1, 1, 1, 1});
        m_distributor.add_subscriber(m_heard);
        // Held by pointer because a test that reconnects builds a new updater in its place.
        m_updater = std::make_unique<data_synchronization::context_updater>(context(), m_distributor, m_logger);
    }

    // Raw field with the message time placeholder expanded.
    static std::string expand(const std::string& value) {
        // Only a value equal to the placeholder is replaced. Every other expected value is
        // compared as written, "(nil)" included.
        return value == s_ts ? utils::timestamp::from_milliseconds(s_message_ms).serialize() : value;
    }

    // The condition text of the check that the message fails.
    std::string failed_check(const std::string& topic, const std::string& body) {
        // Dispatch follows the topic as in the table test. Only check_failed_exception is caught,
        // so any other exception escapes and fails the calling test. A message that passes every
        // check returns the sentinel text, which the skipped-report test expects.
        const Json::Value json = utils::json_parse(body);
        try {
            if (topic == "#param_p") {
                m_updater->on_param_p(json);
            } else {
                m_updater->on_notify(json);
            }
        } catch (const libs::core::check_failed_exception& e) {
            // This is the "check failed: <condition>" text that the check tests compare against.
            return e.get_string_error();
        }
        return "(no check failed)";
    }

    // Members are initialised in declaration order and the distributor takes m_logger, so the
    // logger has to stay declared first.
    utils::logger m_logger = make_quiet_logger();
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    std::unique_ptr<data_synchronization::context_updater> m_updater;
};

// One expected hash field. Its value goes through expand, so s_ts stands for the serialized
// message time.
struct raw_field {
    std::string key;
    std::string field;
    std::string value; // "(nil)": absent
};

// One expected set membership: present true asserts that the member is in the set, false that it
// is absent.
struct raw_member {
    std::string set;
    std::string member;
    bool present;
};

// heard is compared element by element, in order, with what the subscriber recorded. An empty list
// asserts that nothing was announced.
struct update_case {
    std::string name;
    std::string topic; // "#notify" or "#param_p"
    std::string body;  // without "ts" and "ms", which are added
    std::vector<std::string> heard;
    std::vector<raw_field> fields;
    std::vector<raw_member> members;
};

// Lets gtest print a case by its name wherever it prints the parameter.
std::ostream& operator<<(std::ostream& out, const update_case& c) { return out << c.name; }

// Same site as the fixture, with one update_case per instantiated test.
class context_updater_table : public context_updater_fixture,
                              public ::testing::WithParamInterface<update_case> {};

TEST_P(context_updater_table, message_changes_the_context_and_announces_it) {
    const update_case& c = GetParam();
    // See s_stamp: the case body gains the shared message time before it is parsed.
    const Json::Value json = utils::json_parse("{" + s_stamp + c.body.substr(1));
    if (c.topic == "#param_p") {
        m_updater->on_param_p(json);
    } else {
        m_updater->on_notify(json);
    }

    // The exact order matters, for example a battery announcement before the anchor's, or the
    // nested before and after of a cascade.
    EXPECT_THAT(m_heard.heard, ElementsAreArray(c.heard));
    // Cases that expect no announcement pass this trivially, since Each holds over an empty list.
    EXPECT_THAT(m_heard.stamps, Each(Eq(s_message_ms)));
    for (const auto& f : c.fields) {
        EXPECT_EQ(field(f.key, f.field), expand(f.value)) << f.key << " " << f.field;
    }
    // Membership is looked up in the full member list of the set, so members the case does not
    // name are left unchecked.
    for (const auto& m : c.members) {
        const auto all = members(m.set);
        EXPECT_EQ(std::find(all.begin(), all.end(), m.member) != all.end(), m.present)
            << m.set << " " << m.member;
    }
}

// Declared here because the text-taking test below uses it before its definition further down.
std::map<std::string, std::string> database_snapshot(redis_server& server);

// The same messages taken from their text: a radio message changes and
// announces the very same; any other is not taken and changes nothing.
TEST_P(context_updater_table, radio_message_taken_from_its_text_does_what_its_tree_does) {
    const update_case& c = GetParam();
    // The param_p table has no text path, and returning here counts those cases as passed.
    if (c.topic == "#param_p") {
        return;
    }
    const std::string text = "{" + s_stamp + c.body.substr(1);
    // Only a WIN object should be taken from its text. Every configuration case, and the unknown
    // object among the radio cases, must be refused with the database untouched and nothing
    // announced.
    const bool radio = utils::json_parse(text)["object"] == "WIN";
    const auto before = database_snapshot(redis());
    // ASSERT ends the case here when the text path disagrees, so the checks below never run on the
    // wrong branch.
    ASSERT_EQ(m_updater->take_WIN_notify(text), radio);
    if (!radio) {
        EXPECT_EQ(database_snapshot(redis()), before);
        EXPECT_THAT(m_heard.heard, ElementsAre());
        return;
    }
    // For example "HB" for a heartbeat and "RNG_RPT" for the ranging report, which is taken from
    // its text but changes and announces nothing.
    EXPECT_EQ(m_updater->taken_WIN_action(), utils::json_parse(text)["action"].asString());
    EXPECT_THAT(m_heard.heard, ElementsAreArray(c.heard));
    EXPECT_THAT(m_heard.stamps, Each(Eq(s_message_ms)));
    // Only fields are rechecked on this path. Set memberships are left to the tree test above.
    for (const auto& f : c.fields) {
        EXPECT_EQ(field(f.key, f.field), expand(f.value)) << f.key << " " << f.field;
    }
}

// s_params is a prefix: parameter cases append ":sf", ":bat" and so on to name the hash of one
// parameter.
const std::string s_node = "nodes:0123456789AB:data";
const std::string s_tag_node = "nodes:AABBCCDDEEFF:data";
const std::string s_params = "nodes:0123456789AB:parameters";

// The anchor node starts with an empty parent, no last_WIN_notify_time and low_bat false, as the
// ranging-report case shows by expecting those values unchanged. A heartbeat is announced
// "synchronised" only when plist sync is true, and a missing sync gives "not synchronised". Only
// NA writes anounce_time. Nodes without an anchor, whether new or bound to a trackable, are
// written but announce nothing.
const std::vector<update_case> s_radio_cases{
    {"heartbeat_of_an_anchor_node",
     "#notify",
     R"({"object":"WIN","action":"HB","mac":"0123456789AB","plist":{"parent":"A0B0C0D0E0F0","batlow":true,"sync":true}})",
     {"anchor_update_after a1", "heartbeat a1 synchronised"},
     {{s_node, "parent", "A0B0C0D0E0F0"}, {s_node, "last_WIN_notify_time", s_ts}, {s_node, "low_bat", "true"},
      {s_node, "anounce_time", "(nil)"}},
     {}},
    {"unsynchronised_heartbeat",
     "#notify",
     R"({"object":"WIN","action":"HB","mac":"0123456789AB","plist":{"parent":"","batlow":false}})",
     {"anchor_update_after a1", "heartbeat a1 not synchronised"},
     {{s_node, "low_bat", "false"}, {s_node, "last_WIN_notify_time", s_ts}},
     {}},
    {"node_announce_sets_the_announce_time",
     "#notify",
     R"({"object":"WIN","action":"NA","mac":"0123456789AB","plist":{"parent":"0123456789AB","batlow":false}})",
     {"anchor_update_after a1", "node_announce a1"},
     {{s_node, "anounce_time", s_ts}, {s_node, "last_WIN_notify_time", s_ts}, {s_node, "parent", "0123456789AB"}},
     {}},
    {"ranging_report_changes_nothing",
     "#notify",
     R"({"object":"WIN","action":"RNG_RPT","mac":"0123456789AB","plist":{"parent":"A0B0C0D0E0F0","batlow":true}})",
     {},
     {{s_node, "parent", ""}, {s_node, "last_WIN_notify_time", "(nil)"}, {s_node, "low_bat", "false"}},
     {}},
    {"other_radio_message_announces_only_the_anchor",
     "#notify",
     R"({"object":"WIN","action":"STATUS","mac":"0123456789AB","plist":{"parent":"","batlow":false,"sync":true}})",
     {"anchor_update_after a1"},
     {{s_node, "last_WIN_notify_time", s_ts}},
     {}},
    {"heartbeat_of_an_unknown_node_creates_it_silently",
     "#notify",
     R"({"object":"WIN","action":"HB","mac":"111111111111","plist":{"parent":"0123456789AB","batlow":false,"sync":true}})",
     {},
     {{"nodes:111111111111:data", "parent", "0123456789AB"}, {"nodes:111111111111:data", "anchor_uid", ""}},
     {{"nodes:set", "111111111111", true}}},
    {"heartbeat_of_a_trackable_node_announces_nothing",
     "#notify",
     R"({"object":"WIN","action":"HB","mac":"AABBCCDDEEFF","plist":{"parent":"0123456789AB","batlow":true,"sync":true}})",
     {},
     {{s_tag_node, "low_bat", "true"}},
     {}},
    {"unknown_object_is_ignored",
     "#notify",
     R"({"object":"SOMETHING","action":"deleted","plist":{"uid":"a1"}})",
     {},
     {},
     {{"anchors:set", "a1", true}}},
};

// Anchor updates keep the stored project and company and take location_uid from the sublocation,
// so px and cx are dropped. Trackables keep their project too. Deletions cascade with nested
// before and after pairs: a location announces s1 and then s2, and each sublocation announces its
// anchors in between. A project deletion leaves its tdoa_settings. A company is created from
// plist.company.uid but deleted by plist.uid. Disabling service mode clears enabled_at and
// duration.
const std::vector<update_case> s_configuration_cases{
    {"anchor_update_renames_moves_and_rebinds",
     "#notify",
     R"({"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"North","type":"BRIDGE","position":{"sublocation_uid":"s2"},"node":{"mac_address":"0123456789AB","responsive":false},"project_uid":"px","company_uid":"cx"}})",
     {"anchor_update_after a1"},
     {{"anchors:a1:data", "name", "North"}, {"anchors:a1:data", "type", "BRIDGE"},
      {"anchors:a1:data", "sublocation_uid", "s2"}, {"anchors:a1:data", "is_responsive", "false"},
      {"anchors:a1:data", "project_uid", "p1"}, {"anchors:a1:data", "location_uid", "l1"}},
     {{"sublocations:s2:anchors", "a1", true}, {"sublocations:s1:anchors", "a1", false}}},
    {"anchor_created_in_a_known_sublocation",
     "#notify",
     R"({"object":"WIN_ANCHOR","action":"created","plist":{"uid":"a9","name":"New","type":"ANCHOR","position":{"sublocation_uid":"s2"},"node":{"mac_address":"111111111111","responsive":true},"project_uid":"p1","company_uid":"c1"}})",
     {"anchor_update_after a9"},
     {{"anchors:a9:data", "name", "New"}, {"anchors:a9:data", "location_uid", "l1"},
      {"anchors:a9:data", "project_uid", "p1"}, {"anchors:a9:data", "company_uid", "c1"},
      {"anchors:a9:data", "sublocation_uid", "s2"}},
     {{"anchors:set", "a9", true}, {"sublocations:s2:anchors", "a9", true}}},
    {"anchor_without_node_keeps_its_responsiveness",
     "#notify",
     R"({"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"A1","type":"ANCHOR","position":{"sublocation_uid":"s1"},"node":{"responsive":false}}})",
     {"anchor_update_after a1"},
     {{"anchors:a1:data", "mac", ""}, {"anchors:a1:data", "is_responsive", "true"}, {s_node, "anchor_uid", ""}},
     {}},
    {"anchor_with_an_empty_mac_and_a_responsive_of_the_wrong_type",
     "#notify",
     R"({"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"A1","type":"ANCHOR","position":{"sublocation_uid":"s1"},"node":{"mac_address":"","responsive":"yes"}}})",
     {"anchor_update_after a1"},
     {{"anchors:a1:data", "mac", ""}, {"anchors:a1:data", "is_responsive", "true"}, {s_node, "anchor_uid", ""}},
     {}},
    {"anchor_deleted",
     "#notify",
     R"({"object":"WIN_ANCHOR","action":"deleted","plist":{"uid":"a1"}})",
     {"anchor_delete_before a1"},
     {},
     {{"anchors:set", "a1", false}, {"sublocations:s1:anchors", "a1", false}}},
    {"trackable_update_without_position_or_node",
     "#notify",
     R"({"object":"TRACKABLE_OBJECT","action":"updated","plist":{"uid":"t1","name":"Renamed","project_uid":"px"}})",
     {"trackable_update_after t1"},
     {{"trackables:t1:data", "name", "Renamed"}, {"trackables:t1:data", "mac", ""},
      {"trackables:t1:data", "sublocation_uid", "s1 "}, {"trackables:t1:data", "project_uid", "p1"}},
     {}},
    {"trackable_created_with_node_and_position",
     "#notify",
     R"({"object":"TRACKABLE_OBJECT","action":"created","plist":{"uid":"t9","name":"Tag","project_uid":"p1","company_uid":"c1","node":{"mac_address":"AABBCCDDEEFF"},"position":{"sl_id":"s2"}}})",
     {"trackable_update_after t9"},
     {{"trackables:t9:data", "name", "Tag"}, {"trackables:t9:data", "mac", "AABBCCDDEEFF"},
      {"trackables:t9:data", "sublocation_uid", "s2 "}, {"trackables:t9:data", "company_uid", "c1"}},
     {{"trackables:set", "t9", true}}},
    {"trackable_deleted",
     "#notify",
     R"({"object":"TRACKABLE_OBJECT","action":"deleted","plist":{"uid":"t1"}})",
     {"trackable_delete_before t1"},
     {},
     {{"trackables:set", "t1", false}}},
    {"node_update_writes_its_fields_and_announces_its_anchor",
     "#notify",
     R"({"object":"NODE","action":"updated","project_uid":"p1","plist":{"mac_address":"0123456789AB","uid":"n1","name":"Node 1","node_id":7,"parent_mac_address":"A0B0C0D0E0F0","status":{"low_bat":true},"hw_info":{"ver":"2","rev":"1"},"sw_version":{"sw_str":"3.0.1"}}})",
     {"anchor_update_after a1"},
     {{s_node, "uid", "n1"}, {s_node, "name", "Node 1 "}, {s_node, "project_uid", "p1 "},
      {s_node, "company_uid", ""}, {s_node, "node_id", "7"}, {s_node, "parent", "A0B0C0D0E0F0"},
      {s_node, "low_bat", "true"}, {s_node, "hw", "2.1"}, {s_node, "sw", "3.0.1"}},
     {}},
    {"node_update_without_versions_keeps_them",
     "#notify",
     R"({"object":"NODE","action":"updated","plist":{"mac_address":"AABBCCDDEEFF","node_id":3}})",
     {"trackable_update_after t1"},
     {{s_tag_node, "hw", ""}, {s_tag_node, "sw", ""}, {s_tag_node, "node_id", "3"}},
     {}},
    {"node_created",
     "#notify",
     R"({"object":"NODE","action":"created","plist":{"mac_address":"111111111111","node_id":4}})",
     {},
     {{"nodes:111111111111:data", "node_id", "4"}},
     {{"nodes:set", "111111111111", true}}},
    {"node_deleted_announces_its_trackable_after",
     "#notify",
     R"({"object":"NODE","action":"deleted","plist":{"mac_address":"AABBCCDDEEFF"}})",
     {"node_delete_before AABBCCDDEEFF", "trackable_update_after t1"},
     {{"trackables:t1:data", "mac", ""}},
     {{"nodes:set", "AABBCCDDEEFF", false}}},
    {"sublocation_update_of_an_unknown_one_creates_it",
     "#notify",
     R"({"object":"SUBLOCATION","action":"updated","plist":{"uid":"s9","location_uid":"l1"}})",
     {"sublocation_update_after s9"},
     {{"sublocations:s9:data", "location_uid", "l1"}},
     {{"sublocations:set", "s9", true}, {"locations:l1:sublocations", "s9", true}}},
    {"sublocation_update_of_a_known_one_only_announces",
     "#notify",
     R"({"object":"SUBLOCATION","action":"updated","plist":{"uid":"s1","location_uid":"elsewhere"}})",
     {"sublocation_update_after s1"},
     {{"sublocations:s1:data", "location_uid", "l1"}},
     {}},
    {"sublocation_deleted_with_its_anchors",
     "#notify",
     R"({"object":"SUBLOCATION","action":"deleted","plist":{"uid":"s1"}})",
     {"sublocation_delete_before s1", "anchor_delete_before a1", "sublocation_delete_after s1"},
     {},
     {{"sublocations:set", "s1", false}, {"anchors:set", "a1", false}, {"locations:l1:sublocations", "s1", false}}},
    {"location_update_of_an_unknown_one_creates_it",
     "#notify",
     R"({"object":"LOCATION","action":"updated","project_uid":"p1","plist":{"uid":"l9"}})",
     {"location_update_after l9"},
     {{"locations:l9:data", "project_uid", "p1"}},
     {{"locations:set", "l9", true}, {"projects:p1:locations", "l9", true}}},
    {"location_deleted_with_everything_below",
     "#notify",
     R"({"object":"LOCATION","action":"deleted","plist":{"uid":"l1"}})",
     {"location_delete_before l1", "sublocation_delete_before s1", "anchor_delete_before a1",
      "sublocation_delete_after s1", "sublocation_delete_before s2", "sublocation_delete_after s2",
      "location_delete_after l1"},
     {},
     {{"locations:set", "l1", false}, {"sublocations:set", "s2", false}, {"anchors:set", "a1", false}}},
    {"project_created_gets_empty_tdoa_settings",
     "#notify",
     R"({"object":"PROJECT","action":"created","company_uid":"c1","plist":{"uid":"p9"}})",
     {"tdoa_settings_update_after p9"},
     {{"projects:p9:data", "company_uid", "c1"}},
     {{"projects:set", "p9", true}, {"tdoa_settings:set", "p9", true}, {"companies:c1:projects", "p9", true}}},
    {"project_update_of_an_existing_one_does_nothing",
     "#notify",
     R"({"object":"PROJECT","action":"updated","company_uid":"c9","plist":{"uid":"p1"}})",
     {},
     {{"projects:p1:data", "company_uid", "c1"}},
     {}},
    {"project_deleted_with_its_locations",
     "#notify",
     R"({"object":"PROJECT","action":"deleted","plist":{"uid":"p1"}})",
     {"location_delete_before l1", "sublocation_delete_before s1", "anchor_delete_before a1",
      "sublocation_delete_after s1", "sublocation_delete_before s2", "sublocation_delete_after s2",
      "location_delete_after l1"},
     {},
     {{"projects:set", "p1", false}, {"tdoa_settings:set", "p1", true}}},
    {"company_created_reads_the_uid_under_company",
     "#notify",
     R"({"object":"COMPANY","action":"created","plist":{"uid":"wrong","company":{"uid":"c9"}}})",
     {},
     {},
     {{"companies:set", "c9", true}, {"companies:set", "wrong", false}}},
    {"company_update_does_nothing",
     "#notify",
     R"({"object":"COMPANY","action":"updated","plist":{"uid":"c1","company":{"uid":"c9"}}})",
     {},
     {},
     {{"companies:set", "c9", false}, {"companies:set", "c1", true}}},
    {"company_deleted_reads_the_uid_of_plist",
     "#notify",
     R"({"object":"COMPANY","action":"deleted","plist":{"uid":"c1"}})",
     {"location_delete_before l1", "sublocation_delete_before s1", "anchor_delete_before a1",
      "sublocation_delete_after s1", "sublocation_delete_before s2", "sublocation_delete_after s2",
      "location_delete_after l1"},
     {},
     {{"companies:set", "c1", false}, {"projects:set", "p1", false}}},
    {"tdoa_settings_update",
     "#notify",
     R"({"object":"TDOA_SETTINGS","action":"updated","plist":{"project_uid":"p1","values":{"autostart":true,"configured_state":true,"active_schedule_uid":"sch1","masters":[{"anchor_uid":"a1"},{"anchor_uid":"a7"}]}}})",
     {"tdoa_settings_update_after p1"},
     {{"tdoa_settings:p1:data", "autostart", "true"}, {"tdoa_settings:p1:data", "configured_state", "true"},
      {"tdoa_settings:p1:data", "active_schedule", "sch1"}},
     {{"tdoa_settings:p1:masters", "a1", true}, {"tdoa_settings:p1:masters", "a7", true}}},
    {"tdoa_settings_created_for_an_unknown_project_key",
     "#notify",
     R"({"object":"TDOA_SETTINGS","action":"created","plist":{"project_uid":"p9","values":{}}})",
     {"tdoa_settings_update_after p9"},
     {{"tdoa_settings:p9:data", "autostart", "false"}, {"tdoa_settings:p9:data", "active_schedule", ""}},
     {{"tdoa_settings:set", "p9", true}}},
    {"tdoa_settings_deleted",
     "#notify",
     R"({"object":"TDOA_SETTINGS","action":"deleted","plist":{"project_uid":"p1"}})",
     {"tdoa_settings_delete_before p1"},
     {},
     {{"tdoa_settings:set", "p1", false}}},
    {"tdoa_schedule_rebuilt_from_its_content",
     "#notify",
     R"({"object":"TDOA_SCHEDULE","action":"updated","plist":{"uid":"sch1","content":"1,a,b,2,3,4,5,6\r\n# comment\r\n\r\n2,c,d,1,1,1,1,1"}})",
     {"tdoa_schedule_update_after sch1"},
     {},
     {{"tdoa_schedules:sch1:items", context::tdoa_schedule::to_json_text({1, "a", "b", 2, 3, 4, 5, 6}), true},
      {"tdoa_schedules:sch1:items", context::tdoa_schedule::to_json_text({2, "c", "d", 1, 1, 1, 1, 1}), true},
      {"tdoa_schedules:sch1:items", context::tdoa_schedule::to_json_text({9, "x", "y", 1, 1, 1, 1, 1}), false}}},
    {"tdoa_schedule_created",
     "#notify",
     R"({"object":"TDOA_SCHEDULE","action":"created","plist":{"uid":"sch9","content":"3,a,b,2,3,4,5,6"}})",
     {"tdoa_schedule_update_after sch9"},
     {},
     {{"tdoa_schedules:set", "sch9", true},
      {"tdoa_schedules:sch9:items", context::tdoa_schedule::to_json_text({3, "a", "b", 2, 3, 4, 5, 6}), true}}},
    {"tdoa_schedule_deleted",
     "#notify",
     R"({"object":"TDOA_SCHEDULE","action":"deleted","plist":{"uid":"sch1"}})",
     {"tdoa_schedule_delete_before sch1"},
     {},
     {{"tdoa_schedules:set", "sch1", false}}},
    {"network_settings_enabled",
     "#notify",
     R"({"object":"NWK_SETTINGS","action":"updated","plist":{"project_uid":"p1","service_mode":{"enabled":true,"enabled_at":"2021-03-04T05:06:07.891Z","duration":30}}})",
     {"network_settings_update_after p1"},
     {{"network_settings:p1:data", "enabled", "true"},
      {"network_settings:p1:data", "enabled_at",
       utils::timestamp::from_milliseconds(1614834367891).serialize() + " "},
      {"network_settings:p1:data", "duration", "30 "}},
     {}},
    {"network_settings_disabled_clears_start_and_duration",
     "#notify",
     R"({"object":"NWK_SETTINGS","action":"updated","plist":{"project_uid":"p9","service_mode":{"enabled":false,"enabled_at":"2021-03-04T05:06:07.891Z","duration":30}}})",
     {"network_settings_update_after p9"},
     {{"network_settings:p9:data", "enabled", "false"}, {"network_settings:p9:data", "enabled_at", ""},
      {"network_settings:p9:data", "duration", ""}},
     {{"network_settings:set", "p9", true}}},
    {"network_settings_deleted",
     "#notify",
     R"({"object":"NWK_SETTINGS","action":"deleted","plist":{"project_uid":"p1"}})",
     {"network_settings_delete_before p1"},
     {},
     {{"network_settings:set", "p1", false}}},
};

// Each plist member is handled on its own. sf must be an object, or the stored hash is left alone.
// bat is announced by node mac before the anchor. nwk_rpl stores the message time whatever its
// content, and service_mode stores its value with the message time. hw_info ver and rev join as
// "2.1". A tdoa_schedule addr is read as hexadecimal, "1F" becoming 31 in the stored item. A plist
// with no known member still creates an unknown node, with node_id 0, yet announces nothing.
const std::vector<update_case> s_parameter_cases{
    {"sync_frame",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"sf":{"addr":"1A2B","sfd":7}}})",
     {"anchor_update_after a1"},
     {{s_params + ":sf", "addr", "1A2B"}, {s_params + ":sf", "sfd", "7"}},
     {}},
    {"sync_frame_that_is_not_an_object_keeps_the_stored_one",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"sf":0}})",
     {"anchor_update_after a1"},
     {{s_params + ":sf", "addr", "(nil)"}},
     {}},
    {"battery_is_announced_before_the_anchor",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"bat":{"mv":3012,"pr":81}}})",
     {"bat_parameter_received 0123456789AB", "anchor_update_after a1"},
     {{s_params + ":bat", "mv", "3012 "}, {s_params + ":bat", "pr", "81 "}},
     {}},
    {"network_reply_stores_the_message_time_whatever_its_value",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"nwk_rpl":{"mac":"whatever","ts":12}}})",
     {"anchor_update_after a1"},
     {{s_params + ":nwk_rpl", "ts", s_ts}},
     {}},
    {"hardware_info_and_firmware",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"hw_info":{"ver":"2","rev":"1","hw":"0x20","fw":"9.9"},"fw_str":"3.0"}})",
     {"anchor_update_after a1"},
     {{s_node, "hw", "2.1"}, {s_node, "battery_powered", "true"}, {s_node, "sw", "3.0"}},
     {}},
    {"hardware_word_without_the_battery_bit",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"hw_info":{"ver":"1","rev":"0","hw":"1F"}}})",
     {"anchor_update_after a1"},
     {{s_node, "hw", "1.0"}, {s_node, "battery_powered", "false"}, {s_node, "sw", ""}},
     {}},
    {"service_mode_with_the_message_time",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"service_mode":2}})",
     {"anchor_update_after a1"},
     {{s_params + ":service_mode", "value", "2"}, {s_params + ":service_mode", "ts", s_ts}},
     {}},
    {"biases_replace_the_stored_ones",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"al_bs":[{"addr":"0A0B","bias":-5},{"addr":"0C0D","bias":12}]}})",
     {"anchor_update_after a1"},
     {{s_params + ":al_bs", "0A0B", "-5"}, {s_params + ":al_bs", "0C0D", "12"}},
     {}},
    {"node_tdoa_schedule",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"tdoa_schedule":[{"slot":1,"dim":2,"et":3,"sect":4,"margin":5,"addr":"1F","x":6,"y":7,"z":8}]}})",
     {"anchor_update_after a1"},
     {},
     {{s_params + ":tdoa_schedule", context::node_parameters::to_json_text({1, 2, 3, 4, 5, 31, 6, 7, 8}), true}}},
    {"parameter_of_a_trackable_node",
     "#param_p",
     R"({"mac":"AABBCCDDEEFF","plist":{"bat":{"mv":2900,"pr":12}}})",
     {"bat_parameter_received AABBCCDDEEFF", "trackable_update_after t1"},
     {{"nodes:AABBCCDDEEFF:parameters:bat", "pr", "12 "}},
     {}},
    {"no_known_parameter_still_creates_the_node",
     "#param_p",
     R"({"mac":"111111111111","plist":{"temperature":21}})",
     {},
     {{"nodes:111111111111:data", "node_id", "0"}},
     {{"nodes:set", "111111111111", true}}},
    {"no_known_parameter_announces_nothing",
     "#param_p",
     R"({"mac":"0123456789AB","plist":{"temperature":21}})",
     {},
     {},
     {}},
};

// gtest uses this as the test name suffix and accepts only unique names of letters, digits and
// underscores, which the snake_case case names keep.
std::string case_name(const ::testing::TestParamInfo<update_case>& info) { return info.param.name; }

// All three tables feed the same two TEST_Ps, so each case runs once with its tree and once from
// its text.
INSTANTIATE_TEST_SUITE_P(radio, context_updater_table, ::testing::ValuesIn(s_radio_cases), case_name);
INSTANTIATE_TEST_SUITE_P(configuration, context_updater_table, ::testing::ValuesIn(s_configuration_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(parameters, context_updater_table, ::testing::ValuesIn(s_parameter_cases), case_name);

// Malformed members: the message fails the check whose text is given.
struct check_case {
    // condition is compared after the prefix "check failed: ", and topic selects on_param_p for
    // "#param_p" and on_notify for anything else.
    std::string topic;
    std::string body;
    std::string condition;
};

// Same site and updater as the tables. The separate name only groups the tests on checks and
// refusals.
class context_updater_checks : public context_updater_fixture {};

TEST_F(context_updater_checks, each_malformed_member_fails_its_check) {
    // All cases run in turn on one updater and one database, and each must fail its check before
    // any announcement, which is checked once after the loop. Kind matters as well as value:
    // "1600000000" as text and -1 both fail j_ts.isUInt(). A WIN message with action but no mac
    // fails on mac, and one with mac but no action fails on action, so both are checked.
    const std::vector<check_case> cases{
        {"#notify", R"({"ts":"1600000000","ms":5,"object":"WIN"})", "j_ts.isUInt()"},
        {"#notify", R"({"ts":-1,"ms":5,"object":"WIN"})", "j_ts.isUInt()"},
        {"#notify", R"({"ts":1600000000,"object":"WIN"})", "j_ms.isUInt()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":7})", "j_value.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB"})", "j_mac.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN","mac":"0123456789AB"})", "j_action.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN","mac":"0123456789AB","action":"HB","plist":{"batlow":true}})",
         "j_parent.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN","mac":"0123456789AB","action":"HB","plist":{"parent":"","batlow":"yes"}})",
         "j_low_bat.isBool()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","plist":{"uid":"a1"}})", "j_action.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{}})", "j_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"deleted","plist":{"uid":"a9"}})",
         "anchors.is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","type":"A","position":{"sublocation_uid":"s1"}}})",
         "j_name.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"A","position":{"sublocation_uid":"s1"}}})",
         "j_type.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"A","type":"A"}})",
         "j_sublocation_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TRACKABLE_OBJECT","action":"deleted","plist":{"uid":"t9"}})",
         "trackables.is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TRACKABLE_OBJECT","action":"updated","plist":{"uid":"t1","name":5}})",
         "j_name.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"updated","plist":{"node_id":1}})", "j_mac.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","plist":{"mac_address":"0123456789AB"}})", "j_action.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"updated","plist":{"mac_address":"0123456789AB","node_id":"7"}})",
         "j_node_id.isInt()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"deleted","plist":{"mac_address":"999999999999"}})",
         "nodes.is_exists( mac )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"SUBLOCATION","action":"updated","plist":{}})", "j_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"SUBLOCATION","plist":{"uid":"s1"}})", "j_action.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"SUBLOCATION","action":"created","plist":{"uid":"s9"}})",
         "j_location_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"SUBLOCATION","action":"deleted","plist":{"uid":"s9"}})",
         "m_context.get_sublocations().is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"LOCATION","action":"updated","plist":{"uid":"l9"}})",
         "j_project_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"LOCATION","action":"deleted","plist":{"uid":"l9"}})",
         "m_context.get_locations().is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"PROJECT","action":"created","plist":{"uid":"p9"}})",
         "j_company_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"PROJECT","action":"deleted","plist":{"uid":"p9"}})",
         "m_context.get_projects().is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"COMPANY","plist":{"uid":"c1"}})", "j_action.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"COMPANY","action":"created","plist":{"uid":"c9"}})", "j_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"COMPANY","action":"deleted","plist":{"company":{"uid":"c1"}}})",
         "j_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"COMPANY","action":"deleted","plist":{"uid":"c9"}})",
         "m_context.get_companies().is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SETTINGS","action":"updated","plist":{"uid":"p1"}})",
         "j_project_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SETTINGS","action":"deleted","plist":{"project_uid":"p9"}})",
         "m_context.get_tdoa_settings().is_exists( project_uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SCHEDULE","action":"updated","plist":{"content":""}})",
         "j_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SCHEDULE","action":"deleted","plist":{"uid":"sch9"}})",
         "m_context.get_tdoa_schedules().is_exists( uid )"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NWK_SETTINGS","action":"updated","plist":{}})",
         "j_project_uid.isString()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NWK_SETTINGS","action":"deleted","plist":{"project_uid":"p9"}})",
         "settings.is_exists( project_uid )"},
        {"#param_p", R"({"ts":1.5,"ms":5,"mac":"0123456789AB","plist":{}})", "j_ts.isUInt()"},
        {"#param_p", R"({"ts":1600000000,"ms":"5","mac":"0123456789AB","plist":{}})", "j_ms.isUInt()"},
        {"#param_p", R"({"ts":1600000000,"ms":5,"plist":{"bat":{"mv":1,"pr":1}}})", "j_mac.isString()"},
    };
    for (const auto& c : cases) {
        // The body names the failing message, since all cases share one test.
        EXPECT_EQ(failed_check(c.topic, c.body), "check failed: " + c.condition) << c.body;
    }
    // Nothing was announced on the way.
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

TEST_F(context_updater_checks, a_new_anchor_with_a_node_of_the_wrong_shape_is_not_written_at_all) {
    // Each wrongly shaped node must be refused before anything of a9 is stored. Afterwards neither
    // its hash nor its membership of anchors:set exists, which raw redis commands confirm by
    // replying "0".
    const std::vector<check_case> cases{
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"created","plist":{"uid":"a9","name":"N","type":"ANCHOR","position":{"sublocation_uid":"s2"},"node":"111111111111"}})",
         "j_node.isNull() || j_node.isObject()"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"created","plist":{"uid":"a9","name":"N","type":"ANCHOR","position":{"sublocation_uid":"s2"},"node":{"mac_address":["1"]}}})",
         "j_mac.isConvertibleTo(Json::stringValue)"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"created","plist":{"uid":"a9","name":"N","type":"ANCHOR","position":{"sublocation_uid":"s2"},"node":{"mac_address":"111111111111","responsive":"yes"}}})",
         "j_responsive.isConvertibleTo(Json::booleanValue)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failed_check(c.topic, c.body), "check failed: " + c.condition) << c.body;
        EXPECT_EQ(redis().command("EXISTS anchors:a9:data"), "0") << c.body;
        EXPECT_EQ(redis().command("SISMEMBER anchors:set a9"), "0") << c.body;
    }
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

TEST_F(context_updater_checks, a_node_bound_to_an_unknown_anchor_fails_after_writing) {
    // Binds the anchor's node to an anchor that does not exist, writing the raw hash directly
    // instead of going through the context.
    redis().command("HSET nodes:%s:data anchor_uid ghost", s_anchor_mac.c_str());
    // Nothing served from what the previous connection cached.
    reconnect();
    // The updater is rebuilt on context() after the reconnect, so it works through the new
    // connection.
    m_updater = std::make_unique<data_synchronization::context_updater>(context(), m_distributor, m_logger);
    // A heartbeat stores parent before it looks up the node's anchor, which is why the expected
    // failure is the anchor check and why "X" is stored.
    EXPECT_EQ(failed_check("#notify", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB","plist":{"parent":"X","batlow":false}})"),
              "check failed: m_context.get_anchors().is_exists( anchor_uid )");
    // What was written before the check stays.
    EXPECT_EQ(field(s_node, "parent"), "X");
    // The failing lookup comes before any announcement, so the subscriber hears nothing.
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

TEST_F(context_updater_checks, anchor_in_an_unknown_sublocation_is_not_created) {
    const Json::Value json = utils::json_parse(
        R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"created","plist":{"uid":"a9","name":"A","type":"A","position":{"sublocation_uid":"s9"}}})");
    // This refusal is expected as orv::exception rather than as a check failure's text.
    // anchors:set still holds only a1, so a9 never reaches the set.
    EXPECT_THROW(m_updater->on_notify(json), orv::exception);
    EXPECT_THAT(members("anchors:set"), ElementsAre("a1"));
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

TEST_F(context_updater_checks, schedule_line_with_three_fields_is_logged_and_skipped) {
    syslog_capture log;
    // Content is split on "\r\n" and on a lone "\n". The comment line is skipped, "1,2,3" has two
    // commas and fails the count of seven, and "x,..." fails std::stoi. "7 ,a,b,1,2,3,4,5z" is
    // kept as 7 and 5, because std::stoi reads a leading number and stops at the first character
    // that cannot continue it.
    m_updater->on_notify(utils::json_parse(
        R"({"ts":1600000000,"ms":5,"object":"TDOA_SCHEDULE","action":"updated","plist":{"uid":"sch1","content":"1,a,b,2,3,4,5,6\r\n# comment\r\n1,2,3\nx,a,b,1,2,3,4,5\n7 ,a,b,1,2,3,4,5z"}})"));

    // Exactly the two good items remain. The unreadable lines are skipped instead of failing the
    // whole message, and the item 9 that sch1 held is gone.
    EXPECT_THAT(members("tdoa_schedules:sch1:items"),
                UnorderedElementsAre(context::tdoa_schedule::to_json_text({1, "a", "b", 2, 3, 4, 5, 6}),
                            context::tdoa_schedule::to_json_text({7, "a", "b", 1, 2, 3, 4, 5})));
    const auto errors = log.lines(LOG_ERR);
    // One error per skipped line, in line order, and the announcement still follows them.
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_THAT(errors[0], HasSubstr("check failed: std::count( line.begin(), line.end(), ',' ) == 7"));
    EXPECT_THAT(errors[1], HasSubstr("stoi"));
    EXPECT_THAT(m_heard.heard, ElementsAre("tdoa_schedule_update_after sch1"));
}

// Every key of the database with its content, as text.
std::map<std::string, std::string> database_snapshot(redis_server& server) {
    // Keyed by name, so the comparison does not depend on the order KEYS returns. Each reply line
    // of KEYS * is taken as one key name, and its TYPE picks the command that reads the content.
    // An empty database gives an empty map.
    std::map<std::string, std::string> snapshot;
    std::istringstream keys(server.command("KEYS *"));
    std::string key;
    while (std::getline(keys, key)) {
        const std::string type = server.command("TYPE %s", key.c_str());
        std::string content;
        if (type == "hash") {
            content = server.command("HGETALL %s", key.c_str());
        } else if (type == "set") {
            // Sorted because redis returns set members in no fixed order, so two equal sets give
            // equal text. Lists and sorted sets are read in their stored order instead.
            auto members = raw_members(server, key);
            std::sort(members.begin(), members.end());
            content = ::testing::PrintToString(members);
        } else if (type == "list") {
            content = server.command("LRANGE %s 0 -1", key.c_str());
        } else if (type == "zset") {
            content = server.command("ZRANGE %s 0 -1 WITHSCORES", key.c_str());
        } else {
            // Strings, and any type not listed above, are read with GET.
            content = server.command("GET %s", key.c_str());
        }
        // The type is part of the value, so a key that keeps its text but changes type still shows
        // up as different.
        snapshot[key] = type + " " + content;
    }
    return snapshot;
}

// A message of the wrong shape fails before it writes: what is stored stays as
// it was, byte for byte, and nothing is announced.
TEST_F(context_updater_checks, a_malformed_update_leaves_the_stored_records_as_they_were) {
    // Records that each refused message would disturb if it wrote anything: a node schedule item
    // and a bias, three more sch1 items and a master.
    auto node = context().get_nodes().get(s_anchor_mac);
    auto& parameters = node.get_parameters();
    parameters.add_tdoa_schedule_item({1, 2, 3, 4, 5, 0x1A, 6, 7, 8});
    parameters.set_bias("1A", 7);
    auto schedule = context().get_tdoa_schedules().get("sch1");
    schedule.add_item({10, "a", "b", 1, 1, 1, 1, 1});
    schedule.add_item({11, "a", "b", 1, 1, 1, 1, 1});
    schedule.add_item({12, "a", "b", 1, 1, 1, 1, 1});
    context().get_tdoa_settings().get("p1").add_master("a1");

    // Each body is well-formed JSON, but a member of the wrong kind sits behind members that would
    // be written. Examples are content as an object or an array, masters as plain texts instead of
    // objects with anchor_uid, values, service_mode, hw_info and status as texts, and a bad addr
    // or bias after good entries.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SCHEDULE","action":"updated","plist":{"uid":"sch1","content":{"1":"1,a,b,2,3,4,5,6"}}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SCHEDULE","action":"created","plist":{"uid":"sch9","content":["1,a,b,2,3,4,5,6"]}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SETTINGS","action":"updated","plist":{"project_uid":"p1","values":{"masters":["a1"]}}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"TDOA_SETTINGS","action":"created","plist":{"project_uid":"p9","values":"on"}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NWK_SETTINGS","action":"created","plist":{"project_uid":"p9","service_mode":"on"}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"updated","plist":{"mac_address":"0123456789AB","uid":"n9","name":"N9","node_id":7,"hw_info":"1.2"}})"},
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"updated","plist":{"mac_address":"0123456789AB","uid":"n9","node_id":7,"status":"low"}})"},
        {"#param_p", R"({"ts":1600000000,"ms":5,"mac":"0123456789AB","plist":{"tdoa_schedule":[{"slot":1,"addr":"zz"}]}})"},
        {"#param_p", R"({"ts":1600000000,"ms":5,"mac":"0123456789AB","plist":{"al_bs":[{"addr":"1B","bias":3},{"addr":"1C","bias":"x"}]}})"},
        // Refusals found by fuzzing that used to come after some writes: an
        // anchor moved to an unknown sublocation (after its name and type), a
        // report for an unknown node (after the node's creation), and a good
        // parameter ahead of a bad one (after the good one's write).
        {"#notify", R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"a1","name":"Moved","type":"BRIDGE","position":{"sublocation_uid":"s404"},"node":{"mac_address":"0123456789AB","responsive":false}}})"},
        {"#param_p", R"({"ts":1600000000,"ms":5,"mac":"FFFFFFFFFFFF","plist":{"tdoa_schedule":[{"slot":1,"addr":"zz"}]}})"},
        {"#param_p", R"({"ts":1600000000,"ms":5,"mac":"0123456789AB","plist":{"tdoa_schedule":[{"slot":1,"dim":2,"et":0,"sect":0,"margin":10,"addr":"0001","x":1,"y":2,"z":3}],"hw_info":{"ver":"2","rev":"1","hw":"zz"}}})"},
    };
    // Taken after the additions above, so the snapshot holds them.
    const auto before = database_snapshot(redis());
    // Four items: 9 from SetUp, and 10, 11 and 12 added above.
    ASSERT_EQ(members("tdoa_schedules:sch1:items").size(), 4u);
    // Refusals run in turn on the same data and are compared after each one, so a partial write is
    // blamed on the case that made it and not on a later one.
    for (const auto& [topic, body] : cases) {
        const Json::Value json = utils::json_parse(body);
        if (topic == "#param_p") {
            EXPECT_ANY_THROW(m_updater->on_param_p(json)) << body;
        } else {
            EXPECT_ANY_THROW(m_updater->on_notify(json)) << body;
        }
        EXPECT_EQ(database_snapshot(redis()), before) << body;
    }
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

// A radio message is taken from its text only when the parser surely reads it
// to the same members: anything else is left, untouched, to the parse and
// on_notify, which apply it or fail on it.
TEST_F(context_updater_checks, radio_messages_the_text_cannot_vouch_for_are_left_to_the_parse) {
    // head leaves plist to each case, and every case below differs from a readable heartbeat in a
    // single point.
    const std::string head = R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB",)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plist missing", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB"})"},
        {"plist twice", head + R"("plist":{"parent":"X","batlow":true},"plist":{"parent":"Y","batlow":false}})"},
        {"parent twice", head + R"("plist":{"parent":"X","parent":"Y","batlow":true}})"},
        {"parent not a text", head + R"("plist":{"parent":7,"batlow":true}})"},
        {"batlow a text", head + R"("plist":{"parent":"X","batlow":"yes"}})"},
        {"batlow missing", head + R"("plist":{"parent":"X"}})"},
        {"sync a number", head + R"("plist":{"parent":"X","batlow":true,"sync":1}})"},
        {"sync a text", head + R"("plist":{"parent":"X","batlow":true,"sync":"yes"}})"},
        {"mac twice", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB","mac":"AABBCCDDEEFF","plist":{"parent":"X","batlow":true}})"},
        {"ts written as a real", R"({"ts":1600000000.0,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB","plist":{"parent":"X","batlow":true}})"},
        {"another kind", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"HB","mac":"0123456789AB","plist":{"parent":"X","batlow":true}})"},
        {"a trailing comma", head + R"("plist":{"parent":"X","batlow":true},})"},
        {"half a surrogate pair", head + R"("plist":{"parent":"\ud800","batlow":true}})"},
    };
    // A refusal must be complete: take_WIN_notify returns false, writes nothing and announces
    // nothing, leaving the message to the parse.
    const auto before = database_snapshot(redis());
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(m_updater->take_WIN_notify(text));
        EXPECT_EQ(database_snapshot(redis()), before);
    }
    EXPECT_THAT(m_heard.heard, ElementsAre());
    // The members on_notify does not read may be anything, deeper ones too.
    EXPECT_TRUE(m_updater->take_WIN_notify(
        head + R"("extra":[{"plist":1}],"plist":{"parent":"X","batlow":true,"deep":{"sync":"no","parent":1}}})"));
    EXPECT_EQ(field(s_node, "parent"), "X");
    EXPECT_THAT(m_heard.heard, ElementsAre("anchor_update_after a1", "heartbeat a1 not synchronised"));
}

// Each radio message taken from its text is read on its own: a heartbeat
// without "sync" is not synchronised, whatever the one before it said.
TEST_F(context_updater_checks, a_radio_message_taken_from_its_text_keeps_nothing_of_the_one_before) {
    // Both heartbeats go to one updater, and the second is read fresh, so the first one's sync
    // does not carry over.
    const std::string head = R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"0123456789AB",)";
    ASSERT_TRUE(m_updater->take_WIN_notify(head + R"("plist":{"parent":"X","batlow":true,"sync":true}})"));
    ASSERT_TRUE(m_updater->take_WIN_notify(head + R"("plist":{"parent":"X","batlow":true}})"));
    EXPECT_THAT(m_heard.heard, ElementsAre("anchor_update_after a1", "heartbeat a1 synchronised",
                                           "anchor_update_after a1", "heartbeat a1 not synchronised"));
}

TEST_F(context_updater_checks, message_time_is_seconds_and_milliseconds) {
    // ts 1614834367 and ms 891 give 1614834367 * 1000 + 891 = 1614834367891 ms, both as the stored
    // nwk_rpl time and as the announcement stamp. nwk_rpl 0 is not an object, yet the time is
    // still recorded.
    m_updater->on_param_p(utils::json_parse(R"({"ts":1614834367,"ms":891,"mac":"0123456789AB","plist":{"nwk_rpl":0}})"));
    EXPECT_EQ(context().get_nodes().get(s_anchor_mac).get_parameters().get_nwk_rpl_ts().milliseconds_since_epoch(),
              1614834367891);
    EXPECT_THAT(m_heard.stamps, ElementsAre(1614834367891));
}

// What the parser and the updater make of a notification's text: true when
// jsoncpp, with the agent's settings, reads it and it is a ranging report that
// on_notify passes over (its checks before it does hold).
bool is_skipped_report(const std::string& text) {
    // ok is false for text the parser refuses. A top-level array parses but is not an object, so
    // it is excluded here.
    const auto parsed = utils::json_try_parse(text);
    if (!parsed.ok || !parsed.result.isObject()) {
        return false;
    }
    const Json::Value& json = parsed.result;
    // operator[] on a const value yields a null value for a missing member, so a missing member
    // fails its comparison or kind test instead of throwing.
    return json["object"] == "WIN" && json["action"] == "RNG_RPT" && json["ts"].isUInt() && json["ms"].isUInt() &&
           json["mac"].isString();
}

// Ranging reports are recognised on their text, before any parse, only where
// the parser reads them and on_notify would pass over them without a write or
// a failure; anything the strict reader cannot vouch for (half a surrogate
// pair, numbers near a double's limit, loose JSON, duplicates, integers written
// otherwise) is left to the parse, which refuses it or hands it to on_notify.
TEST_F(context_updater_fixture, ranging_reports_are_skipped_before_the_parse_only_where_the_parse_skips_them) {
    // head and tail use mac 111111111111, a node that is not in the site.
    const std::string head = R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"111111111111",)";
    const std::string tail =
        R"("mac":"111111111111","plist":{"tag":"AABBCCDDEEFF","dist":[1,2.5e3,-0.5],"ok":true,"n":null}})";
    // with_ts varies only ts. 4294967295, which is 2^32 - 1, is the largest value isUInt()
    // accepts, so 4294967296 fails the check and neither path skips it. "-0", "01", "5.0" and
    // "1e3" are read by the parser as unsigned values but refused by the strict reader, so only
    // the parse skips them.
    const auto with_ts = [](const std::string& ts) {
        return R"({"ts":)" + ts + R"(,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"x"})";
    };
    // with_plist puts one value under plist.v to test strings and numbers away from the members of
    // interest. Values the strict reader cannot vouch for, such as 1e308 or a raw tab, fall to the
    // parse, while values the parser cannot read at all, such as 1e999 or 400 digits, fail both.
    const auto with_plist = [&head](const std::string& value) { return head + R"("plist":{"v":)" + value + "}}"; };
    // fast comes from is_ignored_notify on the text and skipped from is_skipped_report on its
    // parse. fast must imply skipped, but skipped need not imply fast.
    const struct {
        const char* name;
        std::string text;
        bool fast;    // skipped on its text
        bool skipped; // read by the parser and passed over by on_notify
    } cases[] = {
        {"ranging report", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT",)" + tail, true, true},
        {"blanks and any member order", R"( { "plist" : {} , "mac" : "x" , "action" : "RNG_RPT" , "object" : "WIN" , "ms" : 0 , "ts" : 4294967295 } )", true, true},
        {"heartbeat", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB",)" + tail, false, false},
        {"another object", R"({"ts":1600000000,"ms":5,"object":"NODE","action":"RNG_RPT","mac":"x"})", false, false},
        {"ms missing", R"({"ts":1600000000,"object":"WIN","action":"RNG_RPT","mac":"x"})", false, false},
        {"mac not a text", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":7})", false, false},
        // "ts": the parser's Json::Value::isUInt() against the strict reader's integer kinds.
        {"ts 0", with_ts("0"), true, true},
        {"ts the largest unsigned", with_ts("4294967295"), true, true},
        {"ts too large", with_ts("4294967296"), false, false},
        {"ts much too large", with_ts("99999999999"), false, false},
        {"ts negative", with_ts("-1"), false, false},
        {"ts minus zero", with_ts("-0"), false, true},
        {"ts with a leading zero", with_ts("01"), false, true},
        {"ts written as a real", with_ts("5.0"), false, true},
        {"ts with an exponent", with_ts("1e3"), false, true},
        {"ts a fraction", with_ts("5.5"), false, false},
        {"ts beyond a double", with_ts("1e999"), false, false},
        // Other spellings of the members of interest.
        {"action escaped", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG\u005fRPT",)" + tail, true, true},
        {"action twice", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","action":"HB",)" + tail, false, false},
        {"escaped member name", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","\u0061ction":"HB",)" + tail, false, false},
        {"another member twice", head + R"("plist":{},"plist":{"a":1}})", true, true},
        // Strings elsewhere in the report.
        {"escapes", with_plist(R"("\" \\ \/ \b \f \n \r \t \u00e9 \u0000")"), true, true},
        {"bytes that are not UTF-8", with_plist("\"Caf\xE9 \xFF\""), true, true},
        {"half a surrogate pair", with_plist(R"("\ud800")"), false, false},
        {"half a pair before a text", with_plist(R"("\uD800 and more text")"), false, false},
        {"a surrogate pair", with_plist(R"("\ud83d\ude00")"), true, true},
        {"a lone low surrogate", with_plist(R"("\udc00")"), true, true},
        {"an unknown escape", with_plist(R"("\x41")"), false, false},
        {"a short unicode escape", with_plist(R"("\u00e")"), false, false},
        {"a control character", with_plist("\"a\tb\""), false, true},
        {"a zero byte", with_plist(std::string("\"a\0b\"", 5)), false, true},
        // Numbers elsewhere in the report.
        {"numbers", with_plist("[0,-0,1.5,-2.5e-3,1E+2,9.9e307,-9.9e307,1e-999,18446744073709551616]"), true, true},
        {"300 digits", with_plist(std::string(300, '9')), true, true},
        {"400 digits", with_plist(std::string(400, '9')), false, false},
        {"beyond a double", with_plist("1e999"), false, false},
        {"beyond a double, negative", with_plist("-1e999"), false, false},
        {"just beyond a double", with_plist("2e308"), false, false},
        {"within a double, near its limit", with_plist("1e308"), false, true},
        {"a number the parser cannot read", with_plist("1e"), false, false},
        {"a number with a plus sign", with_plist("+1"), false, true},
        // Loose JSON, which the parser reads or refuses.
        {"trailing comma", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"x",})", false, true},
        {"comment", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"x"} // c)", false, true},
        {"text after the object", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"x"} garbage)", false, true},
        {"a byte order mark", "\xEF\xBB\xBF" + with_plist("1"), false, true},
        {"broken nested value", R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"x","plist":{"a":}})", false, false},
        {"its last brace missing", with_plist("1").substr(0, with_plist("1").size() - 1), false, false},
        {"not an object", R"(["WIN","RNG_RPT"])", false, false},
    };
    // Taken once before the loop. Each skipped case must leave it unchanged after on_notify has
    // run.
    const auto before = database_snapshot(redis());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fast and skipped are computed separately for every case and each is compared with the
        // table before the implication is checked.
        const bool fast = data_synchronization::context_updater::is_ignored_notify(c.text);
        const bool skipped = is_skipped_report(c.text);
        EXPECT_EQ(fast, c.fast);
        EXPECT_EQ(skipped, c.skipped);
        // This implication is the rule the pre-parse check must keep. The table's rows with fast
        // false and skipped true show that it may still leave skippable reports to the parse.
        EXPECT_TRUE(!fast || skipped) << "skipped on its text, not by the parse";
        if (skipped) {
            // What on_notify does with it: nothing, and no failure.
            EXPECT_EQ(failed_check("#notify", c.text), "(no check failed)");
            EXPECT_EQ(database_snapshot(redis()), before);
        }
    }
    // No case announces anything, since on_notify only ever runs on reports it passes over.
    EXPECT_THAT(m_heard.heard, ElementsAre());
}

// Every report one byte away from a plain one (changed or removed) is skipped
// on its text only if the parse skips it too.
TEST_F(context_updater_fixture, reports_one_byte_from_a_plain_one_are_skipped_before_the_parse_only_where_the_parse_skips_them) {
    const std::string report =
        R"({"ts":1600000000,"ms":5,"object":"WIN","action":"RNG_RPT","mac":"111111111111",)"
        R"("plist":{"tag":"\ud7ff.\u00e9","dist":[1e307,-0.5,100],"ok":true}})";
    // The base text must itself be skipped on its text, so that every variant is one byte away
    // from a fast case.
    ASSERT_TRUE(data_synchronization::context_updater::is_ignored_notify(report));
    // The zero byte is appended separately because a C string literal would end at it. With it the
    // set has 24 bytes: digits, exponent and sign characters, JSON punctuation, a letter, a blank
    // and a tab, a control byte and a byte that is not valid UTF-8.
    const std::string replacements = std::string("0189dDeE-+.\\\"u,:}]x \t\x01\xE9") + std::string(1, '\0');
    std::vector<std::string> variants;
    // For a report of n bytes this yields n deletions plus up to 24 n substitutions, so up to 25 n
    // variants in all.
    for (std::size_t at = 0; at < report.size(); ++at) {
        variants.push_back(report.substr(0, at) + report.substr(at + 1));
        for (const char c : replacements) {
            // Replacing a byte with itself would give back the plain report, so that substitution
            // is left out.
            if (c != report[at]) {
                variants.push_back(report.substr(0, at) + c + report.substr(at + 1));
            }
        }
    }
    // Only fast variants are checked, since a variant the parse skips may still be left to it,
    // while one skipped on its text must be skipped by the parse too. The final expectation needs
    // more than a tenth of the variants to be fast, so a check that refused everything would not
    // pass.
    std::size_t fast = 0;
    for (const auto& text : variants) {
        if (data_synchronization::context_updater::is_ignored_notify(text)) {
            ++fast;
            // The failing variant is printed, since the sweep is a single test.
            EXPECT_TRUE(is_skipped_report(text)) << text;
        }
    }
    // Not an empty sweep: many variants are still plain reports.
    EXPECT_GT(fast, variants.size() / 10);
}

} // namespace
} // namespace orv::test
