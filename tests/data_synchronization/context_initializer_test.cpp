#include "data_synchronization/context_initializer.h"

#include "context/node.h"
#include "context/objects_repository.h"
#include "context/tdoa_schedule.h"
#include "data_synchronization/context_updates_distributor.h"
#include "localserver_impl.h"
#include "standins/local_server.h"
#include "standins/site.h"
#include "support/context_fixture.h"
#include "support/curl_environment.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// What the load announces for a site, in order: settings, schedules, network
// settings, trackables, then per sublocation its anchors and itself, and each
// location after its sublocations.
std::vector<std::string> announced_updates(const Json::Value& site) {
    std::vector<std::string> lines;
    for (const auto& s : site["tdoa_settings"]) {
        lines.push_back("tdoa_settings_update_after " + s["project_uid"].asString());
    }
    for (const auto& s : site["tdoa_schedules"]) {
        lines.push_back("tdoa_schedule_update_after " + s["uid"].asString());
    }
    for (const auto& s : site["network_settings"]) {
        lines.push_back("network_settings_update_after " + s["project_uid"].asString());
    }
    for (const auto& t : site["trackableObjects"]) {
        lines.push_back("trackable_update_after " + t["uid"].asString());
    }
    for (const auto& c : site["companies"]) {
        for (const auto& p : c["projects"]) {
            for (const auto& l : p["locations"]) {
                for (const auto& s : l["sublocations"]) {
                    for (const auto& a : s["win_anchors"]) {
                        lines.push_back("anchor_update_after " + a["uid"].asString());
                    }
                    lines.push_back("sublocation_update_after " + s["uid"].asString());
                }
                lines.push_back("location_update_after " + l["uid"].asString());
            }
        }
    }
    return lines;
}

std::vector<std::string> uids(const Json::Value& list, const char* member = "uid") {
    std::vector<std::string> result;
    for (const auto& element : list) {
        result.push_back(element[member].asString());
    }
    return result;
}

class context_initializer_test : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        m_distributor.add_subscriber(m_heard);
    }

    // The snapshots value the data synchronizer hands over: every company of the
    // companies list with its snapshot answer.
    Json::Value snapshots() {
        Json::Value result(Json::objectValue);
        result["companies"] = Json::Value(Json::arrayValue);
        const auto companies = m_client.get_companies();
        for (const auto& company : companies["companies"]) {
            Json::Value entry(Json::objectValue);
            entry["uid"] = company["uid"];
            entry["snapshot"] = m_client.get_company_snapshot(company["uid"].asString());
            result["companies"].append(entry);
        }
        return result;
    }

    void load() {
        initializer().initialize(context(), snapshots());
    }

    data_synchronization::context_initializer& initializer() { return m_initializer; }

    // Changes of the site between two loads, applied to the stand-in.
    void change_site(const std::function<void(Json::Value&)>& change) {
        auto site = m_local.site();
        change(site);
        m_local.set_site(site);
    }

    utils::logger m_logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                           utils::logger::log_exceptions{true}};
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    syslog_capture m_syslog;
    standins::local_server m_local{standins::load_site(standins::sample_site_path())};
    localserver_impl m_client{"http", m_local.address(), "", "", 0, m_logger, nullptr, false,
                              server::timeout{5}, m_should_stop, [](std::chrono::milliseconds) {}};
    data_synchronization::context_initializer m_initializer{m_client, m_logger, m_distributor};
};

TEST_F(context_initializer_test, full_load_of_the_sample_site) {
    const auto site = m_local.site();
    load();

    // The six lists, fetched in their order after the snapshots.
    std::vector<std::string> paths;
    for (const auto& request : m_local.requests()) {
        paths.push_back(request.path.substr(0, request.path.find('?')));
    }
    const std::vector<std::string> fetched(paths.end() - 6, paths.end());
    EXPECT_THAT(fetched, ElementsAre(standins::local_server::nodes_path, standins::local_server::node_parameters_path,
                                     standins::local_server::tdoa_settings_path,
                                     standins::local_server::tdoa_schedules_path,
                                     standins::local_server::network_settings_path,
                                     standins::local_server::trackables_path));
    EXPECT_THAT(m_local.requests()[m_local.requests().size() - 5].target,
                HasSubstr("fields[]=hw_info&fields[]=fw_str&fields[]=sf&fields[]=al_bs&fields[]=tdoa_schedule&"
                          "fields[]=bat"));

    EXPECT_THAT(m_heard.heard, ElementsAreArray(announced_updates(site)));

    // Every kind registered as the site lists it.
    EXPECT_THAT(members("companies:set"), UnorderedElementsAreArray(uids(site["companies"])));
    EXPECT_THAT(members("nodes:set"), UnorderedElementsAreArray(uids(site["nodes"], "mac_address")));
    EXPECT_THAT(members("trackables:set"), UnorderedElementsAreArray(uids(site["trackableObjects"])));
    EXPECT_THAT(members("tdoa_settings:set"), UnorderedElementsAreArray(uids(site["tdoa_settings"], "project_uid")));
    EXPECT_THAT(members("tdoa_schedules:set"), UnorderedElementsAreArray(uids(site["tdoa_schedules"])));
    EXPECT_THAT(members("network_settings:set"),
                UnorderedElementsAreArray(uids(site["network_settings"], "project_uid")));
    std::vector<std::string> anchors;
    for (const auto& a : standins::site_anchors(site)) {
        anchors.push_back(a.uid);
        EXPECT_EQ(field("anchors:" + a.uid + ":data", "sublocation_uid"), a.sublocation_uid);
        EXPECT_EQ(field("anchors:" + a.uid + ":data", "mac"), a.mac);
        EXPECT_EQ(field("anchors:" + a.uid + ":data", "is_responsive"), a.responsive ? "true" : "false");
        EXPECT_EQ(field("nodes:" + a.mac + ":data", "anchor_uid"), a.uid);
    }
    EXPECT_THAT(members("anchors:set"), UnorderedElementsAreArray(anchors));
    EXPECT_THAT(members("sublocations:sub-wh-ground:anchors"), ElementsAre("anc-01", "anc-02", "anc-03", "anc-04"));
    EXPECT_THAT(members("locations:loc-office-b1:sublocations"), ElementsAre("sub-office-l2", "sub-office-l3"));
    EXPECT_THAT(members("companies:cmp-northwind:projects"), ElementsAre("prj-warehouse"));

    // A bridge node with its parameters, and a tag with its battery.
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "uid"), "node-01");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "name"), "Bridge gate A ");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "parent"), "00A1B2C30001");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "node_id"), "1");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "hw"), "2.1");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "sw"), "3.4.0");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "battery_powered"), "false");
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:sf", "addr"), "0001");
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:sf", "sfd"), "17");
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:al_bs", "0002"), "20");
    EXPECT_THAT(members("nodes:00A1B2C30001:parameters:tdoa_schedule"),
                ElementsAre(R"({"dimention":2,"edg_type":0,"margin":10,"node_id":1,"section":0,"slot":1,"x":100,"y":50,"z":300})"));
    EXPECT_EQ(field("nodes:00D4E5F60001:data", "battery_powered"), "true");
    EXPECT_EQ(field("nodes:00D4E5F60001:parameters:bat", "mv"), "3310 ");
    EXPECT_EQ(field("nodes:00D4E5F60001:parameters:bat", "pr"), "81 ");
    EXPECT_EQ(field("trackables:trk-forklift-1:data", "mac"), "00D4E5F60001");
    EXPECT_EQ(field("trackables:trk-forklift-1:data", "sublocation_uid"), "sub-wh-ground ");
    EXPECT_EQ(field("nodes:00D4E5F60001:data", "trackable_uid"), "trk-forklift-1");

    // Settings, schedules and network settings.
    EXPECT_EQ(field("tdoa_settings:prj-warehouse:data", "autostart"), "true");
    EXPECT_EQ(field("tdoa_settings:prj-warehouse:data", "active_schedule"), "sch-warehouse");
    EXPECT_THAT(members("tdoa_settings:prj-warehouse:masters"), ElementsAre("anc-01", "anc-05"));
    EXPECT_EQ(members("tdoa_schedules:sch-warehouse:items").size(), 9u);
    EXPECT_EQ(field("network_settings:prj-warehouse:data", "enabled"), "false");
    EXPECT_EQ(field("network_settings:prj-warehouse:data", "enabled_at"), "");
    EXPECT_EQ(field("network_settings:prj-office:data", "enabled"), "true");
    EXPECT_THAT(field("network_settings:prj-office:data", "enabled_at"), ::testing::StartsWith("1767600000 0 "));
    EXPECT_EQ(field("network_settings:prj-office:data", "duration"), "3600 ");
    EXPECT_THAT(m_syslog.lines(LOG_ERR), IsEmpty());
}

Json::Value without(const Json::Value& list, const char* member, const std::string& value) {
    Json::Value result(Json::arrayValue);
    for (const auto& element : list) {
        if (element[member].asString() != value) {
            result.append(element);
        }
    }
    return result;
}

TEST_F(context_initializer_test, second_load_follows_the_changed_site) {
    load();
    change_site([](Json::Value& site) {
        // The company cmp-brightlab goes with its whole tree.
        site["companies"] = without(site["companies"], "uid", "cmp-brightlab");
        auto& warehouse = site["companies"][0]["projects"][0]["locations"][0];
        // anc-04 moves from the ground floor to the mezzanine, which gains a new anchor too.
        Json::Value moved;
        warehouse["sublocations"][0]["win_anchors"].removeIndex(3, &moved);
        auto& mezzanine = warehouse["sublocations"][1]["win_anchors"];
        mezzanine.append(moved);
        mezzanine.append(utils::json_parse(
            R"({"uid": "anc-13", "name": "New anchor", "type": "ANCHOR", "mac": "00A1B2C300FF", "responsive": true})"));
        // The yard keeps no sublocation: sub-wh-docks goes with anc-08 and anc-09.
        site["companies"][0]["projects"][0]["locations"][1]["sublocations"] = Json::Value(Json::arrayValue);
        site["nodes"].append(utils::json_parse(
            R"({"mac_address": "00A1B2C300FF", "node_id": 255, "uid": "node-ff",
                "parent_mac_address": "00A1B2C30001", "status": {"low_bat": true}})"));
        // The tag of trk-forklift-2 and the trackable itself go, and so do the
        // TDOA settings of prj-office.
        site["nodes"] = without(site["nodes"], "mac_address", "00D4E5F60002");
        site["trackableObjects"] = without(site["trackableObjects"], "uid", "trk-forklift-2");
        site["tdoa_settings"] = without(site["tdoa_settings"], "project_uid", "prj-office");
    });
    const auto site = m_local.site();
    m_heard.clear();
    reconnect();
    load();

    // Each kind's deletions follow its updates; nodes announce deletions only.
    auto expected = announced_updates(site);
    auto at = [&expected](const std::string& line) { return std::find(expected.begin(), expected.end(), line); };
    expected.insert(at("tdoa_schedule_update_after sch-warehouse"), "tdoa_settings_delete_before prj-office");
    expected.insert(at("trackable_update_after trk-forklift-1"), "node_delete_before 00D4E5F60002");
    expected.insert(at("anchor_update_after anc-01"), "trackable_delete_before trk-forklift-2");
    for (const auto* line : {"location_delete_before loc-office-b1", "sublocation_delete_before sub-office-l2",
                             "anchor_delete_before anc-10", "anchor_delete_before anc-11",
                             "anchor_delete_before anc-12", "sublocation_delete_after sub-office-l2",
                             "sublocation_delete_before sub-office-l3", "sublocation_delete_after sub-office-l3",
                             "location_delete_after loc-office-b1", "sublocation_delete_before sub-wh-docks",
                             "anchor_delete_before anc-08", "anchor_delete_before anc-09",
                             "sublocation_delete_after sub-wh-docks"}) {
        expected.push_back(line);
    }
    EXPECT_THAT(m_heard.heard, ElementsAreArray(expected));

    EXPECT_THAT(members("companies:set"), ElementsAre("cmp-northwind"));
    EXPECT_THAT(members("projects:set"), ElementsAre("prj-warehouse"));
    EXPECT_THAT(members("locations:set"), ElementsAre("loc-wh-main", "loc-wh-yard"));
    EXPECT_THAT(members("locations:loc-wh-yard:sublocations"), IsEmpty());
    EXPECT_THAT(members("sublocations:set"), ElementsAre("sub-wh-ground", "sub-wh-mezzanine"));
    EXPECT_THAT(members("anchors:set"),
                ElementsAre("anc-01", "anc-02", "anc-03", "anc-04", "anc-05", "anc-06", "anc-07", "anc-13"));
    EXPECT_THAT(members("sublocations:sub-wh-ground:anchors"), ElementsAre("anc-01", "anc-02", "anc-03"));
    EXPECT_THAT(members("sublocations:sub-wh-mezzanine:anchors"),
                ElementsAre("anc-04", "anc-05", "anc-06", "anc-07", "anc-13"));
    EXPECT_EQ(field("anchors:anc-04:data", "sublocation_uid"), "sub-wh-mezzanine");
    EXPECT_EQ(field("anchors:anc-13:data", "mac"), "00A1B2C300FF");
    EXPECT_EQ(field("nodes:00A1B2C300FF:data", "anchor_uid"), "anc-13");
    EXPECT_EQ(field("nodes:00A1B2C300FF:data", "low_bat"), "true");
    EXPECT_EQ(field("nodes:00A1B2C300FF:data", "name"), "");
    EXPECT_THAT(members("tdoa_settings:set"), ElementsAre("prj-lab", "prj-warehouse"));
    EXPECT_THAT(members("trackables:set"), Not(Contains("trk-forklift-2")));
    for (const auto* gone : {"anc-10", "anc-08", "sub-wh-docks", "cmp-brightlab", "projects:prj-office", "00D4E5F60002",
                             "trk-forklift-2", "tdoa_settings:prj-office"}) {
        EXPECT_THAT(all_keys(), Not(Contains(HasSubstr(gone)))) << gone;
    }
    // Nodes of deleted anchors stay, released by their anchors.
    EXPECT_THAT(members("nodes:set"), Contains("00A1B2C3000A"));
    EXPECT_EQ(field("nodes:00A1B2C3000A:data", "anchor_uid"), "");
    // The local server still reports the parameters of the tag it no longer lists:
    // they are skipped, and the rest of the load goes on.
    EXPECT_THAT(m_syslog.lines(LOG_ERR), Contains("Node parameters of an unknown node skipped, MAC: 00D4E5F60002"));
}

} // namespace
} // namespace orv::test
