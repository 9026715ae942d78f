#include "data_synchronization/context_initializer.h"

#include "context/node.h"
#include "context/objects_repository.h"
#include "context/tdoa_schedule.h"
#include "data_synchronization/context_updates_distributor.h"
#include "clients/localserver_impl.h"
#include "standins/local_server.h"
#include "standins/site.h"
#include "support/context_fixture.h"
#include "support/curl_environment.h"
#include "support/quiet_logger.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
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
    // Companies and projects get no lines. Anchors come before their sublocation, and sublocations
    // before their location, with nesting walked in list order.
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

// Pulls one member out of each element. Nodes are keyed by "mac_address", and settings and network
// settings by "project_uid".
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
        // Subscribed after the fixture is set up, so every announcement made during the test is
        // recorded in m_heard.
        m_distributor.add_subscriber(m_heard);
    }

    // The snapshots value the data synchronizer hands over: every company of the
    // companies list with its snapshot answer.
    Json::Value snapshots() {
        // Both the companies list and each snapshot are requested through the client, so these
        // requests come before the six list fetches checked in full_load_of_the_sample_site.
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
        // Snapshots are gathered first; initialize then fetches nodes, node parameters, settings,
        // schedules, network settings and trackables itself.
        initializer().initialize(context(), snapshots());
    }

    data_synchronization::context_initializer& initializer() { return m_initializer; }

    // Changes of the site between two loads, applied to the stand-in.
    void change_site(const std::function<void(Json::Value&)>& change) {
        auto site = m_local.site();
        change(site);
        m_local.set_site(site);
    }

    utils::logger m_logger = make_quiet_logger();
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    syslog_capture m_syslog;
    standins::local_server m_local{standins::load_site(standins::sample_site_path())};
    // The last argument ignores the milliseconds it is handed, so no wait the client asks for
    // passes in the test.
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
        // The query string is cut off, so only paths are compared.
        paths.push_back(request.path.substr(0, request.path.find('?')));
    }
    // Takes the last six requests. Everything before them belongs to the snapshot fetches.
    const std::vector<std::string> fetched(paths.end() - 6, paths.end());
    EXPECT_THAT(fetched, ElementsAre(standins::local_server::nodes_path, standins::local_server::node_parameters_path,
                                     standins::local_server::tdoa_settings_path,
                                     standins::local_server::tdoa_schedules_path,
                                     standins::local_server::network_settings_path,
                                     standins::local_server::trackables_path));
    // The fifth from last request is the node parameters fetch; its query must ask for these six
    // parameter groups.
    EXPECT_THAT(m_local.requests()[m_local.requests().size() - 5].target,
                HasSubstr("fields[]=hw_info&fields[]=fw_str&fields[]=sf&fields[]=al_bs&fields[]=tdoa_schedule&"
                          "fields[]=bat"));

    // The order is checked, not just the content: settings, schedules, network settings,
    // trackables, then the organisation tree.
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
        // Booleans are stored as the texts "true" and "false".
        EXPECT_EQ(field("anchors:" + a.uid + ":data", "is_responsive"), a.responsive ? "true" : "false");
        // The anchor's node must name the anchor back, the same two-sided link trackables keep
        // with nodes.
        EXPECT_EQ(field("nodes:" + a.mac + ":data", "anchor_uid"), a.uid);
    }
    EXPECT_THAT(members("anchors:set"), UnorderedElementsAreArray(anchors));
    EXPECT_THAT(members("sublocations:sub-wh-ground:anchors"), ElementsAre("anc-01", "anc-02", "anc-03", "anc-04"));
    EXPECT_THAT(members("locations:loc-office-b1:sublocations"), ElementsAre("sub-office-l2", "sub-office-l3"));
    EXPECT_THAT(members("companies:cmp-northwind:projects"), ElementsAre("prj-warehouse"));

    // A bridge node with its parameters, and a tag with its battery.
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "uid"), "node-01");
    // The trailing space marks a present optional text, as with a trackable's sublocation_uid. A
    // node without a name stores an empty field instead, as the second load shows.
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "name"), "Bridge gate A ");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "parent"), "00A1B2C30001");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "node_id"), "1");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "hw"), "2.1");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "sw"), "3.4.0");
    EXPECT_EQ(field("nodes:00A1B2C30001:data", "battery_powered"), "false");
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:sf", "addr"), "0001");
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:sf", "sfd"), "17");
    // al_bs is a hash from a neighbour's address to its bias.
    EXPECT_EQ(field("nodes:00A1B2C30001:parameters:al_bs", "0002"), "20");
    // Each schedule entry of a node is stored as one JSON text in a set.
    EXPECT_THAT(members("nodes:00A1B2C30001:parameters:tdoa_schedule"),
                ElementsAre(R"({"dimention":2,"edg_type":0,"margin":10,"node_id":1,"section":0,"slot":1,"x":100,"y":50,"z":300})"));
    EXPECT_EQ(field("nodes:00D4E5F60001:data", "battery_powered"), "true");
    // Present optional numbers carry the same trailing space as optional texts.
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
    // A disabled service mode stores no enabling time.
    EXPECT_EQ(field("network_settings:prj-warehouse:data", "enabled_at"), "");
    EXPECT_EQ(field("network_settings:prj-office:data", "enabled"), "true");
    // The time is stored as seconds, then milliseconds, then more text, so only its start is
    // compared.
    EXPECT_THAT(field("network_settings:prj-office:data", "enabled_at"), ::testing::StartsWith("1767600000 0 "));
    EXPECT_EQ(field("network_settings:prj-office:data", "duration"), "3600 ");
    // A clean sample site logs no error.
    EXPECT_THAT(m_syslog.lines(LOG_ERR), IsEmpty());
}

// Copies an array without the elements whose member equals value. Other elements keep their order,
// and an array with no match is copied whole.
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
        // Index 3 is the fourth anchor of the ground floor, anc-04. removeIndex hands the removed
        // element to moved, so it can be appended elsewhere.
        warehouse["sublocations"][0]["win_anchors"].removeIndex(3, &moved);
        auto& mezzanine = warehouse["sublocations"][1]["win_anchors"];
        mezzanine.append(moved);
        mezzanine.append(utils::json_parse(
            R"({"uid": "anc-13", "name": "New anchor", "type": "ANCHOR", "mac": "00A1B2C300FF", "responsive": true})"));
        // The yard keeps no sublocation: sub-wh-docks goes with anc-08 and anc-09.
        site["companies"][0]["projects"][0]["locations"][1]["sublocations"] = Json::Value(Json::arrayValue);
        // The node for anc-13's MAC has no name, which the checks below expect to be stored as an
        // empty field.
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
    // Cleared so that only the second load's announcements are compared.
    m_heard.clear();
    // A new connection, so the second load reads the state from Redis rather than from anything
    // the first load kept.
    reconnect();
    load();

    // Each kind's deletions follow its updates; nodes announce deletions only.
    auto expected = announced_updates(site);
    auto at = [&expected](const std::string& line) { return std::find(expected.begin(), expected.end(), line); };
    // The prj-office settings deletion follows the remaining settings updates and precedes the
    // first schedule update.
    expected.insert(at("tdoa_schedule_update_after sch-warehouse"), "tdoa_settings_delete_before prj-office");
    // The node deletion falls after network settings and before the trackables.
    expected.insert(at("trackable_update_after trk-forklift-1"), "node_delete_before 00D4E5F60002");
    // The trackable deletion follows the trackable updates and precedes the organisation tree.
    expected.insert(at("anchor_update_after anc-01"), "trackable_delete_before trk-forklift-2");
    // Organisation deletions come last. Each sublocation's delete_before and delete_after enclose
    // its anchors, and the location's pair encloses its sublocations. The yard's sub-wh-docks
    // follows. No company or project deletion is announced.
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
    // Each substring must appear in no key at all, so no data hash or child set of a deleted
    // record is left.
    for (const auto* gone : {"anc-10", "anc-08", "sub-wh-docks", "cmp-brightlab", "projects:prj-office", "00D4E5F60002",
                             "trk-forklift-2", "tdoa_settings:prj-office"}) {
        EXPECT_THAT(all_keys(), Not(Contains(HasSubstr(gone)))) << gone;
    }
    // Nodes of deleted anchors stay, released by their anchors.
    EXPECT_THAT(members("nodes:set"), Contains("00A1B2C3000A"));
    // The anchor link is cleared even though the node itself stays registered.
    EXPECT_EQ(field("nodes:00A1B2C3000A:data", "anchor_uid"), "");
    // The local server still reports the parameters of the tag it no longer lists:
    // they are skipped, and the rest of the load goes on.
    EXPECT_THAT(m_syslog.lines(LOG_ERR), Contains("Node parameters of an unknown node skipped, MAC: 00D4E5F60002"));
}

TEST_F(context_initializer_test, reloading_an_unchanged_site_writes_nothing) {
    load();
    m_heard.clear();
    // A new connection, as a new run has: everything is read from Redis again.
    reconnect();
    // Counts commands by name while the second load runs.
    const auto calls = count_commands([this] { load(); });

    std::map<std::string, long> writes;
    for (const auto& [name, count] : calls) {
        // Any command of these names counts as a write. Reads are allowed, since the load must
        // compare against Redis.
        if (name == "hset" || name == "hdel" || name == "del" || name == "sadd" || name == "srem" ||
            name == "set" || name == "unlink") {
            writes[name] = count;
        }
    }
    EXPECT_THAT(writes, IsEmpty());
    // Updates are still announced, so that every watcher sees the site.
    EXPECT_THAT(m_heard.heard, ElementsAreArray(announced_updates(m_local.site())));
}

// What a kill in the middle of a create leaves: the record's fields and its place
// in its parent's child set, but not its registration.
void write_half_created(const redis_server& server, const std::string& kind, const std::string& uid,
                        const std::string& parent_field, const std::string& parent_kind,
                        const std::string& parent_uid, const std::string& child_set) {
    // Only the parent field is written to the data hash. The record joins its parent's child set
    // but not "<kind>:set".
    server.command("HSET %s:%s:data %s %s", kind.c_str(), uid.c_str(), parent_field.c_str(), parent_uid.c_str());
    server.command("SADD %s:%s:%s %s", parent_kind.c_str(), parent_uid.c_str(), child_set.c_str(), uid.c_str());
}

TEST_F(context_initializer_test, a_load_stopped_by_a_kill_is_repaired_by_the_next) {
    // anc-13, new on the local server, was half created when the agent was
    // killed; so were four records that the site no longer lists.
    change_site([](Json::Value& site) {
        // Listed under the ground floor with an empty MAC, so it has no node to bind.
        site["companies"][0]["projects"][0]["locations"][0]["sublocations"][0]["win_anchors"].append(
            utils::json_parse(R"({"uid": "anc-13", "name": "New anchor", "type": "BRIDGE", "mac": "",
                                  "responsive": true})"));
    });
    load();
    // Unregistering anc-13 after a full load leaves its data and its place under sub-wh-ground, as
    // a stopped create would.
    redis().command("SREM anchors:set anc-13");
    write_half_created(redis(), "anchors", "anc-gone", "sublocation_uid", "sublocations", "sub-wh-ground", "anchors");
    // anc-gone also sits in anchors:set_shm_status, which the checks below expect to stay free of
    // it.
    redis().command("SADD anchors:set_shm_status anc-gone");
    write_half_created(redis(), "sublocations", "sub-gone", "location_uid", "locations", "loc-wh-main",
                       "sublocations");
    write_half_created(redis(), "locations", "loc-gone", "project_uid", "projects", "prj-warehouse", "locations");
    write_half_created(redis(), "projects", "prj-gone", "company_uid", "companies", "cmp-northwind", "projects");
    m_heard.clear();
    m_syslog.clear();
    reconnect();
    load();

    // The listed anchor is created in full; the others leave their parents' sets.
    EXPECT_THAT(members("anchors:set"), Contains("anc-13"));
    // The repair of anc-13 includes adding it back to set_shm_status.
    EXPECT_THAT(members("anchors:set_shm_status"), Contains("anc-13"));
    EXPECT_EQ(field("anchors:anc-13:data", "name"), "New anchor");
    EXPECT_EQ(field("anchors:anc-13:data", "is_responsive"), "true");
    EXPECT_THAT(members("sublocations:sub-wh-ground:anchors"),
                ElementsAre("anc-01", "anc-02", "anc-03", "anc-04", "anc-13"));
    EXPECT_THAT(members("locations:loc-wh-main:sublocations"), ElementsAre("sub-wh-ground", "sub-wh-mezzanine"));
    EXPECT_THAT(members("projects:prj-warehouse:locations"), ElementsAre("loc-wh-main", "loc-wh-yard"));
    EXPECT_THAT(members("companies:cmp-northwind:projects"), ElementsAre("prj-warehouse"));
    // No "-gone" record ends up registered.
    for (const auto* set : {"anchors:set", "sublocations:set", "locations:set", "projects:set"}) {
        EXPECT_THAT(members(set), Not(Contains(HasSubstr("-gone")))) << set;
    }
    // Announced as any load announces the site, each parent after its repair.
    EXPECT_THAT(m_heard.heard, ElementsAreArray(announced_updates(m_local.site())));
    // One warning per parent holding unregistered children, from the sublocation up to the
    // company. Each warning names the dropped children.
    EXPECT_THAT(m_syslog.lines(LOG_WARNING),
                ElementsAre("Initial load: sublocation 'sub-wh-ground' listed unregistered children, dropped: "
                            "'anc-gone'",
                            "Initial load: location 'loc-wh-main' listed unregistered children, dropped: 'sub-gone'",
                            "Initial load: project 'prj-warehouse' listed unregistered children, dropped: "
                            "'loc-gone'",
                            "Initial load: company 'cmp-northwind' listed unregistered children, dropped: "
                            "'prj-gone'"));
    EXPECT_THAT(m_syslog.lines(LOG_ERR), IsEmpty());
}

TEST_F(context_initializer_test, nodes_naming_an_anchor_whose_remove_was_stopped_are_released) {
    load();
    // The site drops anc-10 with its node and anc-11 alone; the agent was killed
    // in both removals right after the unregistration, so the nodes still name
    // them and sub-office-l2 still lists them.
    change_site([](Json::Value& site) {
        // The second company holds sub-office-l2 with anc-10, anc-11 and anc-12.
        auto& anchors = site["companies"][1]["projects"][0]["locations"][0]["sublocations"][0]["win_anchors"];
        anchors = without(without(anchors, "uid", "anc-10"), "uid", "anc-11");
        // anc-10's node and its parameters leave the site, but anc-11's node 00A1B2C3000B stays
        // listed.
        site["nodes"] = without(site["nodes"], "mac_address", "00A1B2C3000A");
        site["node_parameters"] = without(site["node_parameters"], "mac_address", "00A1B2C3000A");
    });
    // Unregistering the anchors while keeping their data and sublocation entries is the state a
    // stopped removal leaves.
    redis().command("SREM anchors:set anc-10 anc-11");
    m_syslog.clear();
    reconnect();
    load();

    // The unlisted node is removed, while 00A1B2C3000B stays with its link cleared.
    EXPECT_THAT(members("nodes:set"), Not(Contains("00A1B2C3000A")));
    EXPECT_EQ(field("nodes:00A1B2C3000B:data", "anchor_uid"), "");
    EXPECT_THAT(members("sublocations:sub-office-l2:anchors"), ElementsAre("anc-12"));
    // Each node is warned about before the sublocation, in the order shown.
    EXPECT_THAT(m_syslog.lines(LOG_WARNING),
                ElementsAre("Initial load: node '00A1B2C3000B' named the unregistered anchor 'anc-11', link cleared",
                            "Initial load: node '00A1B2C3000A' named the unregistered anchor 'anc-10', link cleared",
                            "Initial load: sublocation 'sub-office-l2' listed unregistered children, dropped: "
                            "'anc-10', 'anc-11'"));
    EXPECT_THAT(m_syslog.lines(LOG_ERR), IsEmpty());
}

// What a kill inside a node's removal leaves, between the node's release of its
// holder and the holder's release of the node: the node no longer names the
// holder, which still names the node. The next load unregisters the node (the
// site no longer lists it) and would leave the holder naming an unregistered node.
void stop_removal_of(const redis_server& server, const std::string& mac, const char* holder_field) {
    // Only the node's side is emptied. The holder still names the node's MAC.
    server.command("HSET nodes:%s:data %s %s", mac.c_str(), holder_field, "");
}

Json::Value& sublocation_anchors(Json::Value& site, const std::string& sublocation_uid) {
    for (auto& company : site["companies"]) {
        for (auto& project : company["projects"]) {
            for (auto& location : project["locations"]) {
                for (auto& sublocation : location["sublocations"]) {
                    if (sublocation["uid"].asString() == sublocation_uid) {
                        return sublocation["win_anchors"];
                    }
                }
            }
        }
    }
    // A missing sublocation throws instead of returning a reference into nothing.
    throw std::runtime_error("no sublocation " + sublocation_uid);
}

TEST_F(context_initializer_test, an_anchor_naming_a_node_whose_remove_was_stopped_is_released) {
    // The site drops anc-10's node; anc-10 itself is listed with that MAC still,
    // without a MAC, or not at all.
    const std::string mac = "00A1B2C3000A";
    struct row {
        const char* name;
        std::function<void(Json::Value& anchors)> change;
    };
    // Three states of anc-10 after its node leaves: still naming the MAC, listed without one, or
    // dropped from the site.
    const std::vector<row> rows{
        {"listed with the same MAC", [](Json::Value&) {}},
        {"listed without a MAC",
         [](Json::Value& anchors) {
             for (auto& anchor : anchors) {
                 if (anchor["uid"].asString() == "anc-10") {
                     anchor["mac"] = "";
                 }
             }
         }},
        {"no longer listed", [](Json::Value& anchors) { anchors = without(anchors, "uid", "anc-10"); }},
    };
    const auto original = m_local.site();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty Redis and the original site, so the rows do not affect
        // each other.
        redis().command("FLUSHDB");
        m_local.set_site(original);
        reconnect();
        load();
        change_site([&](Json::Value& site) {
            r.change(sublocation_anchors(site, "sub-office-l2"));
            site["nodes"] = without(site["nodes"], "mac_address", mac);
            site["node_parameters"] = without(site["node_parameters"], "mac_address", mac);
        });
        stop_removal_of(redis(), mac, "anchor_uid");
        m_syslog.clear();
        reconnect();
        // The load must finish even though anc-10 names a node it is about to unregister.
        ASSERT_NO_THROW(load());

        EXPECT_THAT(members("nodes:set"), Not(Contains(mac)));
        // In all three rows, exactly one warning names anc-10 and the cleared link.
        EXPECT_THAT(m_syslog.lines(LOG_WARNING),
                    ElementsAre("Initial load: anchor 'anc-10' named the unregistered node '" + mac +
                                "', link cleared"));
        EXPECT_THAT(m_syslog.lines(LOG_ERR), IsEmpty());
        // try_get yields the anchor only while it is still registered, which is the case in the
        // first two rows.
        if (auto anchor = context().get_anchors().try_get("anc-10")) {
            EXPECT_EQ(field("anchors:anc-10:data", "mac"), "");
            // Its next MAC change binds the new node.
            ASSERT_NO_THROW(anchor->set_mac("00A1B2C3000C"));
            EXPECT_EQ(field("nodes:00A1B2C3000C:data", "anchor_uid"), "anc-10");
            // anc-10 takes 00A1B2C3000C over, and anc-12's mac is cleared.
            EXPECT_EQ(field("anchors:anc-12:data", "mac"), "");
        } else {
            // In the third row anc-10 is deleted, so only its siblings remain in the sublocation.
            EXPECT_THAT(members("sublocations:sub-office-l2:anchors"), ElementsAre("anc-11", "anc-12"));
        }
    }
}

TEST_F(context_initializer_test, a_trackable_naming_a_node_whose_remove_was_stopped_is_released) {
    const std::string mac = "00D4E5F60001";
    load();
    change_site([&](Json::Value& site) {
        site["nodes"] = without(site["nodes"], "mac_address", mac);
        site["node_parameters"] = without(site["node_parameters"], "mac_address", mac);
    });
    stop_removal_of(redis(), mac, "trackable_uid");
    m_syslog.clear();
    reconnect();
    // The stale link from trk-forklift-1 must not stop the load.
    ASSERT_NO_THROW(load());

    EXPECT_THAT(members("nodes:set"), Not(Contains(mac)));
    EXPECT_EQ(field("trackables:trk-forklift-1:data", "mac"), "");
    EXPECT_THAT(m_syslog.lines(LOG_WARNING),
                ElementsAre("Initial load: trackable 'trk-forklift-1' named the unregistered node '" + mac +
                            "', link cleared"));
    // Its next MAC change binds the new node.
    ASSERT_NO_THROW(context().get_trackables().get("trk-forklift-1").set_mac(std::string("00D4E5F60003")));
    EXPECT_EQ(field("nodes:00D4E5F60003:data", "trackable_uid"), "trk-forklift-1");
}

// Names reach Redis byte for byte as the parser reads the whole answer, text
// that is not UTF-8 included.
TEST_F(context_initializer_test, names_are_stored_as_the_whole_answer_reads) {
    Json::Value answer;
    answer["trackableObjects"] = m_local.site()["trackableObjects"];
    // A placeholder is put in the name and replaced in the serialized text below, so bytes the
    // serializer would escape can be injected.
    answer["trackableObjects"][0]["name"] = "@name@";
    const std::string uid = answer["trackableObjects"][0]["uid"].asString();
    std::string body = utils::json_to_string(answer);
    // Six characters replaced. The replacement carries one raw byte that is not valid UTF-8 by
    // itself, plus JSON escapes, including a surrogate pair.
    body.replace(body.find("@name@"), 6, "Caf\xE9 Bar \\u00e9\\ud83d\\ude00");
    standins::local_server::scripted_answer scripted;
    scripted.path = standins::local_server::trackables_path;
    scripted.body = body;
    m_local.script(scripted);
    load();
    const std::string expected = utils::json_parse(body)["trackableObjects"][0]["name"].asString();
    // The escapes become their UTF-8 bytes, while the raw byte passes through unchanged.
    EXPECT_EQ(expected, "Caf\xE9 Bar \xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(field("trackables:" + uid + ":data", "name"), expected);
}

// Answers handed in directly, one list at a time.
class context_initializer_answers_test : public context_initializer_test {
protected:
    // Feeds one schedule, "sc1", with the given content straight to the schedules initializer.
    void schedules(const std::string& content) {
        Json::Value answer;
        answer["tdoa_schedules"][0]["uid"] = "sc1";
        answer["tdoa_schedules"][0]["content"] = content;
        initializer().initialize_tdoa_schedules(context(), answer);
    }
    // Compared as a set, so the order of stored items does not matter.
    std::set<std::string> items() {
        const auto stored = members("tdoa_schedules:sc1:items");
        return {stored.begin(), stored.end()};
    }
    static std::string item(int number, const char* src, const char* dst, int slot, int section, int dimension,
                            int edg_type, int margin) {
        // Expected items are encoded with the same to_json_text the initializer stores with.
        return context::tdoa_schedule::to_json_text({number, src, dst, slot, section, dimension, edg_type, margin});
    }
};

TEST_F(context_initializer_answers_test, schedule_lines) {
    struct row {
        std::string content;
        std::set<std::string> items;
        std::vector<std::string> logged; // one error text per rejected line, in order
    };
    const std::string count_check = "check failed: std::count( line.begin(), line.end(), ',' ) == 7";
    // Rows trace each line rule. CRLF and lone CR endings, "#" comments and blank lines are
    // skipped. "1,2,3" has two commas and fails the count check. "x" fails stoi. "7 " and "5z"
    // parse as 7 and 5, since stoi stops at the first non-digit. Eight commas fail the count. An
    // empty last field and 99999999999, which is out of int range, fail stoi. Empty content yields
    // no items and no error.
    const std::vector<row> rows{
        {"1,a,b,2,3,4,5,6\r\n#1,c,d,2,3,4,5,6\r\n\r\n1,2,3", {item(1, "a", "b", 2, 3, 4, 5, 6)}, {count_check}},
        {"x,a,b,1,2,3,4,5\n2,a,b,1,2,3,4,5", {item(2, "a", "b", 1, 2, 3, 4, 5)}, {"stoi"}},
        {"7 ,a,b,1,2,3,4,5z", {item(7, "a", "b", 1, 2, 3, 4, 5)}, {}},
        {"1,a,b,1,2,3,4,5,6\n1,a,b,1,2,3,4,", {}, {count_check, "stoi"}},
        {"1,a,b,1,2,3,4,99999999999", {}, {"stoi"}},
        {"\r\r\n# only a comment\n", {}, {}},
        {"", {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        m_syslog.clear();
        m_heard.clear();
        schedules(r.content);
        EXPECT_EQ(items(), r.items);
        const auto errors = m_syslog.lines(LOG_ERR);
        // ASSERT stops a row whose error count differs, so the index loop below stays within both
        // vectors.
        ASSERT_EQ(errors.size(), r.logged.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_THAT(errors[i], HasSubstr("std::exception::what(): "));
            EXPECT_THAT(errors[i], HasSubstr(r.logged[i]));
        }
        // The schedule is announced once even when some of its lines were rejected.
        EXPECT_THAT(m_heard.heard, ElementsAre("tdoa_schedule_update_after sc1"));
    }
}

TEST_F(context_initializer_answers_test, hardware_parameters) {
    struct row {
        const char* parameters; // members of the element besides "mac_address"
        const char* hw;
        const char* sw;
        const char* battery_powered;
    };
    // hw is built as ver.rev from strings or numbers. sw comes from hw_info's fw, replaced by
    // fw_str's value when given, or by a plain string fw_str. A null hw_info value and a numeric
    // fw_str value leave both empty. battery_powered follows the hw code as the rows list.
    const std::vector<row> rows{
        {R"("hw_info": {"value": {"ver": "2", "rev": "1", "fw": "3.0", "hw": "0x20"}})", "2.1", "3.0", "true"},
        {R"("hw_info": {"value": {"ver": 2, "rev": 1, "fw": "3.0", "hw": "20"}})", "2.1", "3.0", "true"},
        {R"("hw_info": {"value": {"ver": "2", "rev": "1", "fw": "3.0", "hw": "1F"}})", "2.1", "3.0", "false"},
        {R"("hw_info": {"value": {"ver": "2", "rev": "1", "fw": "3.0", "hw": "0x21"}}, "fw_str": {"value": "3.1"})",
         "2.1", "3.1", "true"},
        {R"("fw_str": "4.0")", "", "4.0", "false"},
        {R"("hw_info": {"value": null}, "fw_str": {"value": 5})", "", "", "false"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.parameters);
        // The node is removed and created again each row, so no field from an earlier row carries
        // over.
        if (context().get_nodes().is_exists("N1")) {
            context().get_nodes().remove("N1");
        }
        creator().create_node("N1");
        initializer().initialize_node_parameters(
            context(), utils::json_parse(std::string(R"({"node_parameters": [{"mac_address": "N1", )") +
                                         r.parameters + "}]}"));
        EXPECT_EQ(field("nodes:N1:data", "hw"), r.hw);
        EXPECT_EQ(field("nodes:N1:data", "sw"), r.sw);
        EXPECT_EQ(field("nodes:N1:data", "battery_powered"), r.battery_powered);
    }
}

TEST_F(context_initializer_answers_test, live_parameters_replace_what_was_stored) {
    creator().create_node("N1");
    initializer().initialize_node_parameters(context(), utils::json_parse(R"({"node_parameters": [{
        "mac_address": "N1",
        "sf": {"value": {"addr": "00AB", "sfd": 7}},
        "al_bs": {"value": [{"addr": "0001", "bias": -3}, {"addr": "0002", "bias": 4}]},
        "tdoa_schedule": {"value": [{"slot": 1, "dim": 2, "et": 3, "sect": 4, "margin": 5, "addr": "0x1F",
                                     "x": 6, "y": 7, "z": 8}]},
        "bat": {"value": {"mv": 3300, "pr": 80}},
        "service_mode": {"value": 2, "elapsed": 30}}]})"));
    // Taken after the call. An elapsed of 30 seconds puts the service mode start about 30000 ms
    // before now, and a 2000 ms tolerance covers the run time.
    const auto now_ms = utils::timestamp::current_time().milliseconds_since_epoch();
    EXPECT_EQ(field("nodes:N1:parameters:sf", "addr"), "00AB");
    EXPECT_EQ(field("nodes:N1:parameters:sf", "sfd"), "7");
    EXPECT_EQ(field("nodes:N1:parameters:al_bs", "0001"), "-3");
    EXPECT_EQ(field("nodes:N1:parameters:al_bs", "0002"), "4");
    EXPECT_THAT(members("nodes:N1:parameters:tdoa_schedule"),
                ElementsAre(R"({"dimention":2,"edg_type":3,"margin":5,"node_id":31,"section":4,"slot":1,"x":6,"y":7,"z":8})"));
    EXPECT_EQ(field("nodes:N1:parameters:bat", "mv"), "3300 ");
    EXPECT_EQ(field("nodes:N1:parameters:service_mode", "value"), "2");
    const auto since = context().get_nodes().get("N1").get_parameters().get_service_mode_ts();
    EXPECT_NEAR(static_cast<double>(since.milliseconds_since_epoch()), static_cast<double>(now_ms - 30000), 2000.0);

    // The next answer lacks them or has them of another kind: each group is cleared.
    initializer().initialize_node_parameters(context(), utils::json_parse(R"({"node_parameters": [{
        "mac_address": "N1", "sf": {"value": 1}, "al_bs": {"value": {}}, "tdoa_schedule": null,
        "service_mode": {"value": "2", "elapsed": 30}}]})"));
    for (const auto* group : {"sf", "al_bs", "tdoa_schedule", "bat", "service_mode"}) {
        EXPECT_THAT(all_keys(), Not(Contains(std::string("nodes:N1:parameters:") + group))) << group;
    }
    // Node parameters are never announced.
    EXPECT_THAT(m_heard.heard, IsEmpty());
}

TEST_F(context_initializer_answers_test, parameters_of_an_unknown_node_are_skipped_and_the_rest_applied) {
    creator().create_node("N2");
    // An unknown MAC, an empty MAC and a missing MAC precede N2's element, which is still applied.
    initializer().initialize_node_parameters(context(), utils::json_parse(R"({"node_parameters": [
        {"mac_address": "N1", "fw_str": "1.0"},
        {"mac_address": "", "fw_str": "1.0"},
        {"fw_str": "1.0"},
        {"mac_address": "N2", "fw_str": "2.0"}]})"));
    EXPECT_EQ(field("nodes:N2:data", "sw"), "2.0");
    EXPECT_THAT(members("nodes:set"), ElementsAre("N2"));
    // The unknown N1 is not created by its parameters.
    EXPECT_THAT(all_keys(), Not(Contains(HasSubstr("N1"))));
    // Two errors are logged, in this order, the second naming the unknown MAC.
    EXPECT_THAT(m_syslog.lines(LOG_ERR), ElementsAre(HasSubstr("in "), "Node parameters of an unknown node skipped, MAC: N1"));
}

TEST_F(context_initializer_answers_test, network_settings) {
    struct row {
        const char* mode;
        const char* enabled;
        const char* enabled_at; // the stored text's start
        const char* duration;
    };
    // The first two rows store seconds and milliseconds from an ISO and a space-separated time; a
    // fraction of .5 becomes 500 ms. An unreadable or missing enabled_at stores empty. A disabled
    // or null mode stores neither enabled_at nor duration.
    const std::vector<row> rows{
        {R"({"enabled": true, "enabled_at": "2021-03-04T05:06:07.891Z", "duration": 60})", "true", "1614834367 891 ",
         "60 "},
        {R"({"enabled": true, "enabled_at": "2021-03-04 05:06:07.5", "duration": 60})", "true", "1614834367 500 ",
         "60 "},
        {R"({"enabled": true, "enabled_at": "yesterday", "duration": 60})", "true", "", "60 "},
        {R"({"enabled": true, "duration": 60})", "true", "", "60 "},
        {R"({"enabled": false, "enabled_at": "2021-03-04T05:06:07.891Z", "duration": 60})", "false", "", ""},
        {R"(null)", "false", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        m_heard.clear();
        initializer().initialize_network_settings(
            context(), utils::json_parse(std::string(R"({"network_settings": [{"project_uid": "P1", "service_mode": )") +
                                         r.mode + "}, {\"project_uid\": 5}]}"));
        EXPECT_EQ(field("network_settings:P1:data", "enabled"), r.enabled);
        EXPECT_THAT(field("network_settings:P1:data", "enabled_at"), ::testing::StartsWith(r.enabled_at));
        // StartsWith("") matches any text, so an expected empty start is checked as an exact empty
        // field.
        if (std::string(r.enabled_at).empty()) {
            EXPECT_EQ(field("network_settings:P1:data", "enabled_at"), "");
        }
        EXPECT_EQ(field("network_settings:P1:data", "duration"), r.duration);
        EXPECT_THAT(members("network_settings:set"), ElementsAre("P1"));
        EXPECT_THAT(m_heard.heard, ElementsAre("network_settings_update_after P1"));
    }
}

TEST_F(context_initializer_answers_test, trackables_missing_a_member_are_not_kept) {
    const char* complete = R"({"uid": "T1", "name": "Tag", "project_uid": "P1", "company_uid": "C1"})";
    // Each incomplete element lacks company_uid, has a numeric name, has a null project_uid, or
    // lacks uid.
    for (const auto* incomplete : {R"({"uid": "T1", "name": "Tag", "project_uid": "P1"})",
                                   R"({"uid": "T1", "name": 7, "project_uid": "P1", "company_uid": "C1"})",
                                   R"({"uid": "T1", "name": "Tag", "project_uid": null, "company_uid": "C1"})",
                                   R"({"name": "Tag", "project_uid": "P1", "company_uid": "C1"})"}) {
        SCOPED_TRACE(incomplete);
        // The complete element is loaded first, so T1 is registered before each incomplete answer.
        initializer().initialize_trackables(
            context(), utils::json_parse(std::string(R"({"trackableObjects": [)") + complete + "]}"));
        EXPECT_THAT(members("trackables:set"), ElementsAre("T1"));
        EXPECT_EQ(field("trackables:T1:data", "mac"), "");
        EXPECT_EQ(field("trackables:T1:data", "sublocation_uid"), "");
        m_heard.clear();
        initializer().initialize_trackables(
            context(), utils::json_parse(std::string(R"({"trackableObjects": [)") + incomplete + "]}"));
        // The incomplete element does not update T1. T1 is deleted as unlisted, with its
        // announcement.
        EXPECT_THAT(m_heard.heard, ElementsAre("trackable_delete_before T1"));
        EXPECT_THAT(members("trackables:set"), IsEmpty());
        EXPECT_THAT(all_keys(), Not(Contains(HasSubstr("T1"))));
    }
}

// An answer without its list deletes every record of the kind, each announced.
TEST_F(context_initializer_answers_test, an_answer_without_its_list_deletes_the_kind) {
    load();
    const auto site = m_local.site();
    struct row {
        std::function<void()> load_empty;
        const char* set;
        const char* notification;
    };
    // The schedules row passes an empty object rather than null; both count as an answer without
    // its list.
    const std::vector<row> rows{
        {[&] { initializer().initialize_tdoa_settings(context(), Json::Value()); }, "tdoa_settings:set",
         "tdoa_settings_delete_before"},
        {[&] { initializer().initialize_tdoa_schedules(context(), Json::Value(Json::objectValue)); },
         "tdoa_schedules:set", "tdoa_schedule_delete_before"},
        {[&] { initializer().initialize_network_settings(context(), Json::Value()); }, "network_settings:set",
         "network_settings_delete_before"},
        {[&] { initializer().initialize_trackables(context(), Json::Value()); }, "trackables:set",
         "trackable_delete_before"},
        {[&] { initializer().initialize_nodes(context(), Json::Value()); }, "nodes:set", "node_delete_before"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.set);
        const auto before = members(r.set);
        // A kind that was empty before would pass the checks below trivially, so this stops the
        // row.
        ASSERT_THAT(before, Not(IsEmpty()));
        m_heard.clear();
        r.load_empty();
        std::vector<std::string> expected;
        for (const auto& id : before) {
            // One deletion per member, announced in the order members returns them.
            expected.push_back(std::string(r.notification) + " " + id);
        }
        EXPECT_THAT(m_heard.heard, ElementsAreArray(expected));
        EXPECT_THAT(members(r.set), IsEmpty());
    }
    // Without companies the whole organisation tree goes.
    m_heard.clear();
    // A null snapshots value carries no companies.
    initializer().initialize_from_snapshots(context(), Json::Value());
    for (const auto* set : {"companies:set", "projects:set", "locations:set", "sublocations:set", "anchors:set"}) {
        EXPECT_THAT(members(set), IsEmpty()) << set;
    }
    EXPECT_THAT(m_heard.heard, Contains("location_delete_after loc-office-b1"));
    EXPECT_EQ(std::count_if(m_heard.heard.begin(), m_heard.heard.end(),
                            [](const std::string& line) { return line.rfind("anchor_delete_before", 0) == 0; }),
              12);
    // Every other kind was emptied by the rows above, so no key of any kind is left.
    EXPECT_THAT(all_keys(), IsEmpty());
}

TEST_F(context_initializer_answers_test, a_project_follows_its_company_a_location_keeps_its_project) {
    const char* l1 = R"({"uid": "L1", "sublocations": [{"uid": "S1", "win_anchors": [
                           {"uid": "A1", "name": "a", "type": "ANCHOR", "mac": "", "responsive": true}]}]})";
    // C1 holds P1 with L1, S1 and A1; C2 has no projects.
    initializer().initialize_from_snapshots(context(), utils::json_parse(std::string(R"({"companies": [
        {"uid": "C1", "snapshot": {"company": {"projects": [{"uid": "P1", "locations": [)") + l1 + R"(]}]}}},
        {"uid": "C2", "snapshot": {"company": {"projects": []}}}]})"));
    EXPECT_EQ(field("projects:P1:data", "company_uid"), "C1");
    EXPECT_EQ(field("locations:L1:data", "project_uid"), "P1");

    // P1 moves to C2; L1 is now listed under the new P2.
    m_heard.clear();
    // P1 is listed under C2 without locations, and L1 is listed under the new P2.
    initializer().initialize_from_snapshots(context(), utils::json_parse(std::string(R"({"companies": [
        {"uid": "C1", "snapshot": {"company": {"projects": []}}},
        {"uid": "C2", "snapshot": {"company": {"projects": [{"uid": "P1"}, {"uid": "P2", "locations": [)") + l1 +
                                                                         R"(]}]}}}]})"));
    EXPECT_EQ(field("projects:P1:data", "company_uid"), "C2");
    EXPECT_THAT(members("companies:C2:projects"), ElementsAre("P1", "P2"));
    EXPECT_THAT(members("companies:C1:projects"), IsEmpty());
    // L1 keeps P1 as its project, so P2's location set stays empty.
    EXPECT_EQ(field("locations:L1:data", "project_uid"), "P1");
    EXPECT_THAT(members("projects:P1:locations"), ElementsAre("L1"));
    EXPECT_THAT(members("projects:P2:locations"), IsEmpty());
    // Only the anchor, sublocation and location are announced; the moved project is not.
    EXPECT_THAT(m_heard.heard,
                ElementsAre("anchor_update_after A1", "sublocation_update_after S1", "location_update_after L1"));
}

} // namespace
} // namespace orv::test
