/*
 * Checks the objects creator against the raw store: each create call adds its id to its own kind's
 * id set and returns a record bound to that id. The second test also checks that the registration
 * is the last write of the call. It runs each create through a recording context whose recorder
 * reports every write, and snapshots the store at the moment the registration is reported.
 */
#include "support/context_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orv::test {
namespace {

using ::testing::Contains;

class objects_creator_test : public context_fixture {};

// Each operation reaches its own kind's create: the new id lands in that
// kind's id set and the returned record is bound to it.
TEST_F(objects_creator_test, each_operation_creates_and_registers_its_own_kind) {
    struct step {
        std::string id_set;
        std::string id;
        // Runs one create and returns the id that the new record reports.
        std::function<std::string(context::objects_creator&)> create;
    };
    // Each step names parents created by an earlier step: p1 under c1, l1 under p1, s1 under l1,
    // and the anchor under all four.
    const std::vector<step> steps = {
        {"companies:set", "c1", [](auto& c) { return c.create_company("c1").get_uid(); }},
        {"projects:set", "p1", [](auto& c) { return c.create_project("p1", "c1").get_uid(); }},
        {"locations:set", "l1", [](auto& c) { return c.create_location("l1", "p1").get_uid(); }},
        {"sublocations:set", "s1", [](auto& c) { return c.create_sublocation("s1", "l1").get_uid(); }},
        {"anchors:set", "a1",
         [](auto& c) { return c.create_anchor("a1", "A", "BRIDGE", "s1", "l1", "p1", "c1").get_uid(); }},
        {"trackables:set", "t1", [](auto& c) { return c.create_trackable("t1", "T", "p1", "c1").get_uid(); }},
        {"nodes:set", "00:aa", [](auto& c) { return c.create_node("00:aa").get_mac(); }},
        {"modules:set", "m1",
         [](auto& c) { return c.create_module("m1", "n", "s", utils::timestamp(), "v").get_uid(); }},
        {"tdoa_settings:set", "p1", [](auto& c) { return c.create_tdoa_settings("p1").get_uid(); }},
        {"tdoa_schedules:set", "sc1", [](auto& c) { return c.create_tdoa_schedule("sc1").get_uid(); }},
        {"network_settings:set", "p1", [](auto& c) { return c.create_network_settings("p1").get_uid(); }},
        {"anchors:set_shm_status", "a2", [](auto& c) { return c.create_shm_status("a2").get_uid(); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.id_set);
        // The expected set is the previous members plus the new id, sorted, matching the sorted
        // list that members returns.
        auto expected = members(s.id_set);
        expected.push_back(s.id);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(s.create(creator()), s.id);
        EXPECT_EQ(members(s.id_set), expected);
    }
    // The anchor brought its shm status record along.
    EXPECT_THAT(members("anchors:set_shm_status"), Contains("a1"));
    EXPECT_EQ(field("anchors:a1:data", "sublocation_uid"), "s1");
    EXPECT_EQ(field("projects:p1:data", "company_uid"), "c1");
}

// Every create registers the id last: when the id lands in its id set, every
// other key the create writes (fields, parent links, the anchor's shm status)
// already holds its final contents, so a create that fails half-way leaves
// nothing visible through the repository.
TEST_F(objects_creator_test, creates_register_the_id_after_everything_else) {
    // Parents are created beforehand with the plain creator, so their writes fall outside what
    // each step records.
    creator().create_company("c0");
    creator().create_project("p0", "c0");
    creator().create_location("l0", "p0");
    creator().create_sublocation("s0", "l0");
    struct step {
        std::string id_set;
        std::string id;
        std::function<void(context::objects_creator&)> create;
    };
    const std::vector<step> steps = {
        {"companies:set", "c1", [](auto& c) { c.create_company("c1"); }},
        {"projects:set", "p1", [](auto& c) { c.create_project("p1", "c0"); }},
        {"locations:set", "l1", [](auto& c) { c.create_location("l1", "p0"); }},
        {"sublocations:set", "s1", [](auto& c) { c.create_sublocation("s1", "l0"); }},
        {"anchors:set", "a1", [](auto& c) { c.create_anchor("a1", "North", "BRIDGE", "s0", "l0", "p0", "c0"); }},
        {"trackables:set", "t1", [](auto& c) { c.create_trackable("t1", "Cart", "p0", "c0"); }},
        {"nodes:set", "00:aa", [](auto& c) { c.create_node("00:aa"); }},
        {"modules:set", "m1", [](auto& c) { c.create_module("m1", "n", "s", utils::timestamp(), "v"); }},
        {"tdoa_settings:set", "p0", [](auto& c) { c.create_tdoa_settings("p0"); }},
        {"tdoa_schedules:set", "sc1", [](auto& c) { c.create_tdoa_schedule("sc1"); }},
        {"network_settings:set", "p0", [](auto& c) { c.create_network_settings("p0"); }},
        {"anchors:set_shm_status", "a2", [](auto& c) { c.create_shm_status("a2"); }},
    };
    auto& recording = recording_context();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.id_set);
        // The exact write text the recorder reports when the id is added to its set.
        const std::string registration = "SADD " + s.id_set + " " + s.id;
        std::map<std::string, std::string> at_registration;
        bool registered = false;
        // The callback runs as each write is reported, so raw_state here holds the store as it
        // stands at that moment; the check below requires that moment to come before the id is
        // added.
        recorder().watch_writes([&](const std::string& write) {
            if (write == registration) {
                at_registration = raw_state();
                registered = true;
            }
        });
        // Clears the previous step's writes so that back() below refers to this create.
        recorder().clear_writes();

        s.create(recording.get_objects_creator());

        ASSERT_TRUE(registered);
        // Registration must be the very last write of the create.
        EXPECT_EQ(recorder().writes().back(), registration);
        auto final_state = raw_state();
        EXPECT_THAT(members(s.id_set), Contains(s.id));
        const auto id_set_then = at_registration.find(s.id_set);
        if (id_set_then != at_registration.end()) {
            // Pads the set's space-separated text with spaces so the id matches only as a whole
            // word; the id must not be in the set yet.
            EXPECT_EQ((" " + id_set_then->second + " ").find(" " + s.id + " "), std::string::npos);
        }
        at_registration.erase(s.id_set);
        final_state.erase(s.id_set);
        // Apart from the id set, nothing changes after registration: the snapshot equals the final
        // state.
        EXPECT_EQ(at_registration, final_state);
    }
    // Detaches the callback so it no longer refers to this test's locals.
    recorder().watch_writes(nullptr);
}

} // namespace
} // namespace orv::test
