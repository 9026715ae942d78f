/*
 * Tests the quarantine class, which moves a queued value, identified by queue, position and
 * content, into a quarantine table along with a reason and a time. The fixture opens a fresh queue
 * database for each test and reads raw queue rows through queue_rows. A move returns false and
 * changes nothing when the value at the position differs or the position is past the end. A
 * failing delete inside a move throws and leaves both tables as they were.
 */
#include "sqlite/quarantine.h"
#include "sqlite/queue.h"
#include "sqlite/queues_database.h"
#include "support/queue_rows.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv::sqlite::quarantine;
using orv::sqlite::queue;
using strings = std::vector<std::string>;

class quarantine_test : public ::testing::Test {
protected:
    orv::test::temp_dir m_dir;
    // m_dir is declared before m_db, so the directory exists by the time the database file is
    // opened inside it.
    SQLite::Database m_db = orv::sqlite::open_queues_database(m_dir.file("queues.db"));

    strings raw_values(const std::string& table) { return orv::test::queue_rows(m_db, table); }
};

TEST_F(quarantine_test, moves_the_item_at_a_position_with_its_origin_reason_and_time) {
    queue q("events", m_db);
    for (const auto* value : {"a", "it's \"b\"", "c"}) {
        q.add(value);
    }
    quarantine table(m_db);
    EXPECT_TRUE(table.move("events", 1, "it's \"b\"", "Event is not JSON", "2026-01-02T03:04:05.006Z"));
    // Entries come back in the order of the moves, so "it's \"b\"" is first and "a" second.
    EXPECT_TRUE(table.move("events", 0, "a", "another reason", "2026-01-02T03:04:05.007Z"));

    EXPECT_EQ(raw_values("events"), strings{"c"});
    const auto entries = table.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].queue, "events");
    EXPECT_EQ(entries[0].value, "it's \"b\"");
    EXPECT_EQ(entries[0].reason, "Event is not JSON");
    EXPECT_EQ(entries[0].time, "2026-01-02T03:04:05.006Z");
    EXPECT_EQ(entries[1].value, "a");
}

TEST_F(quarantine_test, an_item_that_is_no_longer_there_is_left_alone) {
    queue q("updates", m_db);
    q.add("x");
    quarantine table(m_db);
    // Position 0 holds "x", not "y", and position 1 is past the only row, so both moves are
    // refused.
    EXPECT_FALSE(table.move("updates", 0, "y", "reason", "t"));
    EXPECT_FALSE(table.move("updates", 1, "x", "reason", "t"));
    EXPECT_EQ(raw_values("updates"), strings{"x"});
    EXPECT_TRUE(table.entries().empty());
    // The table survives a second construction with its rows.
    EXPECT_TRUE(table.move("updates", 0, "x", "reason", "t"));
    // A new quarantine object on the same database still sees the earlier row, so construction
    // keeps an existing table.
    EXPECT_EQ(quarantine(m_db).entries().size(), 1u);
}

TEST_F(quarantine_test, a_failed_delete_leaves_the_item_queued_and_nothing_quarantined) {
    queue q("events", m_db);
    q.add("a");
    quarantine table(m_db);
    // A trigger makes the delete from the queue fail after the insert succeeded.
    m_db.exec(R"(CREATE TRIGGER "refuse" BEFORE DELETE ON "events" BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
    EXPECT_THROW(table.move("events", 0, "a", "reason", "t"), SQLite::Exception);
    EXPECT_EQ(raw_values("events"), strings{"a"});
    // Nothing quarantined after the refused delete shows that the insert was undone together with
    // it.
    EXPECT_TRUE(table.entries().empty());
}

} // namespace
