/*
 * Tests the object repositories reached through the context accessor: get, try_get and is_exists
 * decide by the id set alone, and for_each walks ids in byte order and tolerates removals made
 * during the walk. remove checks registration, unregisters first and then deletes the record's
 * keys and its links from other records. The last test drives every kind of removal through a
 * recording context. It snapshots the store when the id leaves its set and compares that snapshot
 * with the earlier state and with the releases expected to come first.
 */
#include "support/context_fixture.h"

#include "utils/exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::Not;
using ::testing::HasSubstr;

class objects_repository_test : public context_fixture {};

TEST_F(objects_repository_test, get_of_an_unregistered_id_names_the_full_type_and_the_id) {
    // Data keys alone do not make a record: only the id set counts.
    redis().command("HSET anchors:a1:data name lobby");
    // a1 has anchor data but is registered only as a module, so every other kind must report it
    // missing.
    redis().command("SADD modules:set a1");
    reconnect();

    // Each case pairs the fully qualified type name expected in the message with a get for id a1.
    const std::vector<std::pair<std::string, std::function<void(context::accessor&)>>> cases = {
        {"orv::context::company", [](context::accessor& c) { c.get_companies().get("a1"); }},
        {"orv::context::project", [](context::accessor& c) { c.get_projects().get("a1"); }},
        {"orv::context::location", [](context::accessor& c) { c.get_locations().get("a1"); }},
        {"orv::context::sublocation", [](context::accessor& c) { c.get_sublocations().get("a1"); }},
        {"orv::context::anchor", [](context::accessor& c) { c.get_anchors().get("a1"); }},
        {"orv::context::trackable", [](context::accessor& c) { c.get_trackables().get("a1"); }},
        {"orv::context::node", [](context::accessor& c) { c.get_nodes().get("a1"); }},
        {"orv::context::tdoa_settings", [](context::accessor& c) { c.get_tdoa_settings().get("a1"); }},
        {"orv::context::tdoa_schedule", [](context::accessor& c) { c.get_tdoa_schedules().get("a1"); }},
        {"orv::context::network_settings", [](context::accessor& c) { c.get_network_settings().get("a1"); }},
        {"orv::context::shm_status", [](context::accessor& c) { c.get_shm_statuses().get("a1"); }},
    };
    for (const auto& [type_name, get] : cases) {
        SCOPED_TRACE(type_name);
        try {
            get(context());
            ADD_FAILURE() << "get did not throw";
        } catch (const exception& e) {
            EXPECT_EQ(std::string(e.what()), "The " + type_name + " with id 'a1' does not exist");
        }
    }
    // The module kind finds a1 because its id set holds it, even though no module data was
    // written.
    EXPECT_EQ(context().get_modules().get("a1").get_uid(), "a1");
    try {
        // A quote in the id appears in the message as is, without escaping.
        context().get_modules().get("m'2");
        ADD_FAILURE() << "get did not throw";
    } catch (const exception& e) {
        EXPECT_EQ(std::string(e.what()), "The orv::context::module with id 'm'2' does not exist");
    }
}

TEST_F(objects_repository_test, try_get_and_is_exists_follow_the_id_set) {
    creator().create_module("m1", "n", "s", utils::timestamp(), "v");
    auto& modules = context().get_modules();
    EXPECT_TRUE(modules.is_exists("m1"));
    EXPECT_FALSE(modules.is_exists("m2"));
    // try_get returns an empty result instead of throwing for an unregistered id.
    ASSERT_TRUE(modules.try_get("m1"));
    EXPECT_EQ(modules.try_get("m1")->get_name(), "n");
    EXPECT_FALSE(modules.try_get("m2"));

    // Registered by another connection: this connection's cached id set holds it too
    // only after a fresh load.
    redis().command("SADD modules:set m2");
    reconnect();
    // reconnect gives a new context whose id set is loaded afresh and so includes m2.
    EXPECT_TRUE(context().get_modules().try_get("m2"));
}

TEST_F(objects_repository_test, for_each_visits_every_id_in_byte_order_whatever_the_callback_answers) {
    // The ids make byte order visible: B (0x42) sorts before _ (0x5F), which sorts before all
    // lower-case letters, and a sorts before ab, which sorts before b.
    for (const auto* uid : {"b", "B", "ab", "a", "_"}) {
        creator().create_module(uid, std::string("name-") + uid, "s", utils::timestamp(), "v");
    }
    std::vector<std::string> visited;
    // The callback returns false for every record, yet each id is still visited and for_each
    // returns true.
    EXPECT_TRUE(context().get_modules().for_each([&](context::module& module) {
        visited.push_back(module.get_uid() + "=" + module.get_name());
        return false;
    }));
    EXPECT_THAT(visited, ElementsAre("B=name-B", "_=name-_", "a=name-a", "ab=name-ab", "b=name-b"));
}

TEST_F(objects_repository_test, for_each_survives_callbacks_that_remove_records) {
    for (const auto* uid : {"a", "b", "c", "d"}) {
        creator().create_module(uid, "n", "s", utils::timestamp(), "v");
    }
    std::vector<std::string> visited;
    auto& modules = context().get_modules();
    modules.for_each([&](context::module& module) {
        visited.push_back(module.get_uid());
        if (module.get_uid() == "a") {
            // Removing c while visiting a means c is never visited.
            modules.remove("c");
        }
        if (module.get_uid() == "b") {
            // A record removing itself mid-walk does not stop the walk, so d is still visited.
            module.remove();
        }
        return true;
    });
    EXPECT_THAT(visited, ElementsAre("a", "b", "d"));
    // Only a and d remain registered.
    EXPECT_THAT(members("modules:set"), ElementsAre("a", "d"));
}

TEST_F(objects_repository_test, remove_of_an_unregistered_id_fails_the_check_and_changes_nothing) {
    creator().create_company("c1");
    creator().create_project("p1", "c1");
    // p2 has data but no registration, so removing it must fail.
    redis().command("HSET projects:p2:data company_uid c1");
    const auto before = raw_state();
    auto& recording = recording_context();

    try {
        recording.get_projects().remove("p2");
        FAIL() << "remove did not throw";
    } catch (const check_failed_exception& e) {
        // The check failure records the condition text, the repository's remove function with the
        // project type in its signature, and the header that holds it.
        EXPECT_EQ(e.get_condition(), "is_exists( _id )");
        EXPECT_THAT(e.get_function(), HasSubstr("remove("));
        EXPECT_THAT(e.get_function(), HasSubstr("orv::context::project"));
        EXPECT_THAT(e.get_file(), HasSubstr("objects_repository.h"));
    }
    // The failed check comes before any write, so the store, including p2's stray data, is
    // unchanged.
    EXPECT_EQ(raw_state(), before);
    EXPECT_EQ(field("projects:p2:data", "company_uid"), "c1");
}

// Removal takes the id out of its id set before it changes anything else (a
// node first releases its anchor and trackable, while it is still registered),
// and ends with the record's own keys deleted and its links gone.
TEST_F(objects_repository_test, removes_unregister_first_and_delete_the_records_keys) {
    create_small_site(creator());
    for (const auto* uid : {"a1", "a2"}) {
        creator().create_anchor(uid, "A", "BRIDGE", "s1", "l1", "p1", "c1");
    }
    for (const auto* uid : {"t1", "t2"}) {
        creator().create_trackable(uid, "T", "p1", "c1");
    }
    for (const auto* mac : {"n1", "n2", "n3"}) {
        creator().create_node(mac);
    }
    // set_mac on the anchor and the trackable also fills the node's anchor_uid and trackable_uid,
    // as the checks made before unregistering require.
    context().get_anchors().get("a1").set_mac("n1");
    context().get_trackables().get("t1").set_mac(std::string("n2"));
    context().get_anchors().get("a2").set_mac("n3");
    context().get_trackables().get("t2").set_mac(std::string("n3"));
    auto n3 = context().get_nodes().get("n3");
    n3.get_parameters().set_bias("0a", 1);
    n3.get_parameters().set_bat(3600, 80);
    // a1's shm status record came with the anchor; adding an event gives it an events key.
    context().get_shm_statuses().get("a1").add_event(events::ANCHOR_REBOOT);
    auto settings = creator().create_tdoa_settings("p1");
    settings.add_master("a1");
    settings.set_autostart(true);
    creator().create_tdoa_schedule("sc1").add_item({});
    creator().create_network_settings("p1").set_enabled(true);
    creator().create_module("m1", "n", "s", utils::timestamp(), "v");
    creator().create_shm_status("x1").add_event(events::ANCHOR_REBOOT);
    creator().create_sublocation("s2", "l1");
    creator().create_location("l2", "p1");
    creator().create_project("p2", "c1");
    creator().create_company("c2");

    struct step {
        std::string id_set;
        std::string id;
        // Keys that belong to the record: all gone afterwards.
        std::vector<std::string> own_keys;
        std::function<void(context::accessor&)> remove;
        // Raw changes that must already have happened when the id is unregistered.
        std::map<std::string, std::string> before_unregistering = {};
    };
    // For the node, four fields must be emptied before it leaves nodes:set: the mac of the anchor
    // and trackable it serves, and its own two links. The company has no own keys, so only its id
    // set is checked.
    const std::vector<step> steps = {
        {"anchors:set", "a1", {"anchors:a1:data", "anchors:a1:events"},
         [](auto& c) { c.get_anchors().remove("a1"); }},
        {"trackables:set", "t1", {"trackables:t1:data"}, [](auto& c) { c.get_trackables().remove("t1"); }},
        {"nodes:set", "n3",
         {"nodes:n3:data", "nodes:n3:parameters:al_bs", "nodes:n3:parameters:bat"},
         [](auto& c) { c.get_nodes().remove("n3"); },
         {{"anchors:a2:data/mac", ""}, {"trackables:t2:data/mac", ""}, {"nodes:n3:data/anchor_uid", ""},
          {"nodes:n3:data/trackable_uid", ""}}},
        {"tdoa_settings:set", "p1", {"tdoa_settings:p1:data", "tdoa_settings:p1:masters"},
         [](auto& c) { c.get_tdoa_settings().remove("p1"); }},
        {"tdoa_schedules:set", "sc1", {"tdoa_schedules:sc1:items"},
         [](auto& c) { c.get_tdoa_schedules().remove("sc1"); }},
        {"network_settings:set", "p1", {"network_settings:p1:data"},
         [](auto& c) { c.get_network_settings().remove("p1"); }},
        {"modules:set", "m1", {"modules:m1:data"}, [](auto& c) { c.get_modules().remove("m1"); }},
        {"anchors:set_shm_status", "x1", {"anchors:x1:events"}, [](auto& c) { c.get_shm_statuses().remove("x1"); }},
        {"sublocations:set", "s2", {"sublocations:s2:data"}, [](auto& c) { c.get_sublocations().remove("s2"); }},
        {"locations:set", "l2", {"locations:l2:data"}, [](auto& c) { c.get_locations().remove("l2"); }},
        {"projects:set", "p2", {"projects:p2:data"}, [](auto& c) { c.get_projects().remove("p2"); }},
        {"companies:set", "c2", {}, [](auto& c) { c.get_companies().remove("c2"); }},
    };
    auto& recording = recording_context();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.id_set + " " + s.id);
        for (const auto& key : s.own_keys) {
            // Each own key must exist beforehand, or the later check that it is gone would prove
            // nothing.
            ASSERT_EQ(redis().command("EXISTS %s", key.c_str()), "1") << key;
        }
        auto before = raw_state();
        for (const auto& [where, value] : s.before_unregistering) {
            const auto slash = where.find('/');
            // Each listed field must not yet hold its target value, so that its change is seen to
            // happen during the removal.
            EXPECT_NE(field(where.substr(0, slash), where.substr(slash + 1)), value) << where;
        }
        // The exact write text reported when the id leaves its set.
        const std::string unregistration = "SREM " + s.id_set + " " + s.id;
        std::map<std::string, std::string> at_unregistration;
        bool unregistered = false;
        recorder().watch_writes([&](const std::string& write) {
            if (write == unregistration) {
                at_unregistration = raw_state();
                unregistered = true;
            }
        });
        recorder().clear_writes();

        s.remove(recording);

        ASSERT_TRUE(unregistered);
        if (s.before_unregistering.empty()) {
            // With no releases listed, unregistering is the first write and the store is still as
            // it was before.
            EXPECT_EQ(recorder().writes().front(), unregistration);
            EXPECT_EQ(at_unregistration, before);
        } else {
            // Only the listed releases came first; the record's own keys were untouched.
            for (const auto& [where, value] : s.before_unregistering) {
                const auto slash = where.find('/');
                const std::string key = where.substr(0, slash);
                const std::string name = where.substr(slash + 1);
                // raw_state renders a hash as space-separated name=value pairs, so the padded
                // search finds the field with exactly this value, an empty value included.
                EXPECT_NE((at_unregistration.at(key) + " ").find(" " + name + "=" + value + " "), std::string::npos)
                    << where;
            }
            for (const auto& key : s.own_keys) {
                const bool released = std::any_of(
                    s.before_unregistering.begin(), s.before_unregistering.end(),
                    [&key](const auto& change) { return change.first.compare(0, key.size() + 1, key + "/") == 0; });
                if (!released) {
                    EXPECT_EQ(at_unregistration.at(key), before.at(key)) << key;
                }
            }
        }
        EXPECT_THAT(members(s.id_set), Not(Contains(s.id)));
        for (const auto& key : s.own_keys) {
            // After removal, none of the record's own keys remains.
            EXPECT_EQ(redis().command("EXISTS %s", key.c_str()), "0") << key;
        }
    }
    recorder().watch_writes(nullptr);
    // Links from other records went with them.
    EXPECT_EQ(field("nodes:n1:data", "anchor_uid"), "");
    EXPECT_EQ(field("nodes:n2:data", "trackable_uid"), "");
    // Removed children are gone from their parents' sets: a1, s2, l2 and p2 no longer appear.
    EXPECT_THAT(members("sublocations:s1:anchors"), ElementsAre("a2"));
    EXPECT_THAT(members("locations:l1:sublocations"), ElementsAre("s1"));
    EXPECT_THAT(members("projects:p1:locations"), ElementsAre("l1"));
    EXPECT_THAT(members("companies:c1:projects"), ElementsAre("p1"));
    // a1's shm status left with the anchor and x1 was removed, which leaves only a2.
    EXPECT_THAT(members("anchors:set_shm_status"), ElementsAre("a2"));
}

} // namespace
} // namespace orv::test
