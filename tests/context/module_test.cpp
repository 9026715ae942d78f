/*
 * Checks that creating a module writes one hash holding its name, state, change time and version,
 * plus an entry in the module id set, and that a fresh connection reads the same values back. It
 * also checks that each setter updates its field in the store right away and that removal leaves
 * no key behind. The fixture's raw_state and field read the store directly rather than through the
 * record objects.
 */
#include "support/context_fixture.h"

#include "utils/timestamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;

class module_test : public context_fixture {};

TEST_F(module_test, create_writes_the_fields_and_registers) {
    // The time is stored as text that starts with the whole seconds and then the millisecond
    // remainder: 1614834367891 ms becomes "1614834367 891 (".
    const auto changed = utils::timestamp::from_milliseconds(1614834367891);

    creator().create_module("m1", "location-engine", "active", changed, "2.4.1");

    EXPECT_EQ(raw_state(), (std::map<std::string, std::string>{
                               {"modules:m1:data", "hash name=location-engine state=active state_change_time=" +
                                                       changed.serialize() + " version=2.4.1"},
                               {"modules:set", "set m1"}}));
    EXPECT_EQ(field("modules:m1:data", "state_change_time").rfind("1614834367 891 (", 0), 0u);

    // Read back on a fresh connection: nothing comes from the writer's cache.
    reconnect();
    auto module = context().get_modules().get("m1");
    EXPECT_EQ(module.get_name(), "location-engine");
    EXPECT_EQ(module.get_state(), "active");
    EXPECT_EQ(module.get_state_change_time(), changed);
    EXPECT_EQ(module.get_version(), "2.4.1");
}

TEST_F(module_test, setters_write_their_fields_and_remove_deletes_the_record) {
    auto module = creator().create_module("m1", "n", "inactive", utils::timestamp(), "1");
    module.set_state("failed");
    module.set_version("2");
    module.set_name("other");
    // A time before the epoch must round-trip too: -1500 ms reads back equal.
    module.set_state_change_time(utils::timestamp::from_milliseconds(-1500));
    EXPECT_EQ(field("modules:m1:data", "state"), "failed");
    EXPECT_EQ(field("modules:m1:data", "version"), "2");
    EXPECT_EQ(field("modules:m1:data", "name"), "other");
    EXPECT_EQ(module.get_state_change_time(), utils::timestamp::from_milliseconds(-1500));

    context().get_modules().remove("m1");
    // Removal deletes the data hash and empties the id set, so no key at all remains.
    EXPECT_THAT(all_keys(), ElementsAre());
}

} // namespace
} // namespace orv::test
