/*
 * Checks that disk queues handed out by the context are views over one SQLite database that share
 * its mutex: two handles named "updates" see each other's writes, the "events" queue keeps its own
 * values, and each queue name becomes a table in that database.
 */
#include "support/context_fixture.h"

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
class accessor_impl_test : public context_fixture {};

TEST_F(accessor_impl_test, disk_queues_share_the_database_and_its_mutex) {
    auto writer = context().get_disk_queue("updates");
    auto reader = context().get_disk_queue("updates");
    auto other = context().get_disk_queue("events");
    EXPECT_EQ(writer.get_mutex_ptr(), queues_db().get_mutex_ptr());
    EXPECT_EQ(reader.get_mutex_ptr(), queues_db().get_mutex_ptr());

    writer->add("first");
    // A value holding a quote must come back unchanged.
    writer->add("it's second");
    other->add("event");
    EXPECT_EQ(reader->get_name(), "updates");
    EXPECT_THAT(reader->get_first_values(5), ElementsAre("first", "it's second"));
    EXPECT_EQ(other->pop(), "event");
    EXPECT_FALSE(other->has_values());

    // Locking the shared handle gives direct access to the database, so the test reads the schema
    // to confirm there is one table per queue name.
    auto database = queues_db().lock();
    SQLite::Statement tables(*database, "SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                                        "('updates', 'events') ORDER BY name;");
    std::vector<std::string> names;
    while (tables.executeStep()) {
        names.push_back(tables.getColumn(0).getString());
    }
    EXPECT_THAT(names, ElementsAre("events", "updates"));
}

} // namespace
} // namespace orv::test
