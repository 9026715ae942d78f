/*
 * Fills two queues that share one synchronized database, moves one event into quarantine, then
 * reads the figures back with read_queues_statistics, which is given only the file's path. The
 * first test checks, for each queue, the item count, the bytes, the oldest index and the oldest
 * item's time, and it checks the quarantine count too. The second checks that a database without
 * queue tables reads as all zeros. It also checks that a missing file throws an SQLite error that
 * names the file.
 */
#include "sqlite/calculate_table_size.h"
#include "sqlite/disk_queue_impl.h"
#include "sqlite/quarantine.h"
#include "sqlite/queue_statistics.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using orv::sqlite::read_queues_statistics;

TEST(queue_statistics_test, counts_each_queue_its_bytes_and_its_oldest_item) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    // Both queues and the quarantine below go through this one wrapper; lock() hands out the
    // wrapped database for direct use while it is held.
    orv::sqlite::synchronized_database db{orv::sqlite::open_queues_database(path)};
    auto events = orv::sqlite::make_synchronized_disk_queue("events", db);
    auto updates = orv::sqlite::make_synchronized_disk_queue("updates", db);
    events->add(R"({"type":"A","timestamp":"2026-01-02T03:04:05.678Z"})");
    events->add(R"({"type":"B","timestamp":"2026-01-02T03:09:00.000Z"})");
    updates->add("snapshot {}");
    {
        auto database = db.lock();
        orv::sqlite::quarantine table(*database);
        // Moving the first event away leaves one item, the second one. Its index is 2, so the
        // first event added had index 1, as the updates queue also shows. Its timestamp becomes
        // the oldest time.
        ASSERT_TRUE(table.move("events", 0, R"({"type":"A","timestamp":"2026-01-02T03:04:05.678Z"})", "test",
                               "2026-01-02T03:10:00.000Z"));
    }

    const auto figures = read_queues_statistics(path);
    EXPECT_EQ(figures.events.items, 1);
    // The byte figure must match calculate_table_size run on the same table through the shared
    // database.
    EXPECT_EQ(figures.events.bytes, orv::sqlite::calculate_table_size("events", db).value);
    EXPECT_EQ(figures.events.oldest_index, 2);
    ASSERT_TRUE(figures.events.oldest_time.has_value());
    EXPECT_EQ(figures.events.oldest_time->to_json_string(), "2026-01-02T03:09:00.000Z");
    // Updates are no JSON objects: no time of their own.
    EXPECT_EQ(figures.updates.items, 1);
    EXPECT_EQ(figures.updates.oldest_index, 1);
    EXPECT_FALSE(figures.updates.oldest_time.has_value());
    EXPECT_EQ(figures.quarantined, 1);
}

TEST(queue_statistics_test, missing_tables_are_empty_and_a_missing_file_is_an_error_naming_it) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    { orv::sqlite::synchronized_database db{orv::sqlite::open_queues_database(path)}; }
    const auto figures = read_queues_statistics(path);
    EXPECT_EQ(figures.events.items, 0);
    EXPECT_EQ(figures.events.bytes, 0);
    EXPECT_FALSE(figures.events.oldest_index.has_value());
    EXPECT_EQ(figures.updates.items, 0);
    EXPECT_EQ(figures.quarantined, 0);

    const auto missing = dir.file("missing.db");
    try {
        read_queues_statistics(missing);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const SQLite::Exception& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

} // namespace
