/*
 * Exercises the SQLite-backed queue against a real database file in a temporary directory; each
 * named queue is kept in a table of that same name. The fixture opens the database once per test.
 * Tests drive queue and disk_queue_impl through their methods and check the stored rows directly
 * with raw SQL, so order, content and commit counts are seen as SQLite holds them. Bad arguments
 * and an empty queue are expected to throw check_failed_exception, while database errors surface
 * as SQLite::Exception.
 */
#include "sqlite/disk_queue_impl.h"
#include "sqlite/queue.h"
#include "sqlite/queues_database.h"
#include "support/queue_rows.h"
#include "support/temp_dir.h"
#include "utils/exceptions.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

using orv::sqlite::queue;
using strings = std::vector<std::string>;

class queue_test : public ::testing::Test {
protected:
    orv::test::temp_dir m_dir;
    // Declared after m_dir because members are built in declaration order: the directory must
    // exist before the file is opened inside it.
    SQLite::Database m_db = orv::sqlite::open_queues_database(m_dir.file("queues.db"));

    // All values of a table, by "index", straight from SQLite.
    strings raw_values(const std::string& table) { return orv::test::queue_rows(m_db, table); }
    long long max_index(const std::string& table) {
        return m_db.execAndGet("SELECT MAX(\"index\") FROM \"" + table + "\";").getInt64();
    }
};

TEST_F(queue_test, values_round_trip_unchanged) {
    // Quotes, an SQL-like fragment, an empty string, control characters and UTF-8 bytes must come
    // back byte for byte and in add order. This holds for the raw table, for get_first_values and
    // for pop alike.
    const strings values = {
        "it's",
        "''",
        "'); DELETE FROM \"q\"; --",
        "",
        "double \" quote",
        "multi\nline\ttext",
        "\xc3\xbc\xe2\x82\xac unicode",
        R"({"type":"event","text":"anchor's reboot"})",
    };
    queue q("q", m_db);
    for (const auto& value : values) {
        q.add(value);
    }
    EXPECT_EQ(raw_values("q"), values);
    EXPECT_EQ(q.get_first_values(100), values);
    for (const auto& value : values) {
        EXPECT_EQ(q.pop(), value);
    }
    EXPECT_FALSE(q.has_values());
}

TEST_F(queue_test, add_all_commits_the_values_in_order_in_one_transaction) {
    const strings values = {"it's", "", "multi\nline", R"({"id":"a"})", "last"};
    queue q("q", m_db);
    q.add("first");
    // The hook runs on each commit on this connection, and returning 0 lets the commit go ahead.
    // It is installed after add("first"), so only add_all is counted: one commit for the five
    // values and none for the empty list.
    int commits = 0;
    ::sqlite3_commit_hook(
        m_db.getHandle(),
        [](void* count) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &commits);
    q.add_all(values);
    q.add_all({});
    ::sqlite3_commit_hook(m_db.getHandle(), nullptr, nullptr);

    EXPECT_EQ(commits, 1);
    strings expected = {"first"};
    expected.insert(expected.end(), values.begin(), values.end());
    EXPECT_EQ(raw_values("q"), expected);
}

// A full database (here bounded by max_page_count): the group fails as a whole,
// then each value is tried on its own, so the ones that fit are kept, in order.
TEST_F(queue_test, add_all_on_a_full_database_keeps_the_values_that_fit_in_order) {
    queue q("q", m_db);
    q.add("first");
    const int pages = m_db.execAndGet("PRAGMA page_count;").getInt();
    // Allows two pages beyond what the database uses now. Forty values of about 1000 bytes each
    // cannot all fit, so add_all must throw, yet some of the values do fit.
    m_db.exec("PRAGMA max_page_count = " + std::to_string(pages + 2) + ";");
    strings values;
    for (int i = 0; i < 40; ++i) {
        values.push_back(std::to_string(i) + std::string(1000, 'x'));
    }
    EXPECT_THROW(q.add_all(values), SQLite::Exception);

    const auto stored = raw_values("q");
    ASSERT_GT(stored.size(), 1u);
    ASSERT_LT(stored.size(), values.size() + 1);
    strings expected = {"first"};
    // If, say, 3 rows are stored, the expected rows are first plus values 0 and 1: the kept values
    // are always a prefix of the list.
    expected.insert(expected.end(), values.begin(), values.begin() + static_cast<long>(stored.size() - 1));
    EXPECT_EQ(stored, expected);
}

TEST_F(queue_test, queue_names_are_table_names_verbatim) {
    // Names holding quotes and spaces must each create a table with exactly that name, found
    // through sqlite_master with a bound parameter.
    for (const std::string name : {"a\"b", "\"", "with space", "it's", "updates"}) {
        SCOPED_TRACE(name);
        queue q(name, m_db);
        EXPECT_EQ(q.get_name(), name);
        SQLite::Statement select(m_db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?;");
        select.bind(1, name);
        ASSERT_TRUE(select.executeStep());
        EXPECT_EQ(select.getColumn(0).getInt(), 1);

        q.add("x-" + name);
        EXPECT_EQ(q.front(), "x-" + name);
    }
}

TEST_F(queue_test, constructor_keeps_an_existing_table) {
    // A second queue on the same name reads the earlier row, so construction does not empty an
    // existing table.
    queue("events", m_db).add("kept");
    queue again("events", m_db);
    EXPECT_EQ(again.front(), "kept");
}

TEST_F(queue_test, queues_are_independent) {
    queue events("events", m_db);
    queue updates("updates", m_db);
    events.add("e1");
    updates.add("u1");
    events.add("e2");
    EXPECT_EQ(events.get_first_values(10), (strings{"e1", "e2"}));
    updates.clear();
    EXPECT_FALSE(updates.has_values());
    EXPECT_EQ(events.pop(), "e1");
}

TEST_F(queue_test, first_values_and_deletes_at_and_past_the_end) {
    queue q("q", m_db);
    // Both calls on an empty queue succeed: the read returns nothing and the delete removes
    // nothing.
    EXPECT_TRUE(q.get_first_values(5).empty());
    q.delete_first_values(5); // nothing to delete is fine

    for (const char* value : {"a", "b", "c"}) {
        q.add(value);
    }
    EXPECT_EQ(q.get_first_values(0), strings{});
    EXPECT_EQ(q.get_first_values(2), (strings{"a", "b"}));
    EXPECT_EQ(q.get_first_values(5), (strings{"a", "b", "c"}));

    q.delete_first_values(0);
    EXPECT_EQ(raw_values("q"), (strings{"a", "b", "c"}));
    // Deletes go from the front: of a, b and c only c remains, and d, added later, queues behind
    // it.
    q.delete_first_values(2);
    EXPECT_EQ(raw_values("q"), strings{"c"});
    q.add("d");
    EXPECT_EQ(q.front(), "c");
    q.delete_first_values(5);
    EXPECT_TRUE(raw_values("q").empty());
    EXPECT_FALSE(q.has_values());
}

TEST_F(queue_test, negative_counts_are_rejected) {
    queue q("q", m_db);
    q.add("a");
    // SQLite would read LIMIT -1 as "everything".
    EXPECT_THROW(q.get_first_values(-1), orv::check_failed_exception);
    EXPECT_THROW(q.delete_first_values(-1), orv::check_failed_exception);
    EXPECT_EQ(raw_values("q"), strings{"a"});
}

TEST_F(queue_test, order_survives_deletes_and_clear) {
    queue q("q", m_db);
    q.add("1");
    q.add("2");
    q.add("3");
    const auto before_clear = max_index("q");
    q.clear();
    EXPECT_FALSE(q.has_values());
    q.add("4");
    // AUTOINCREMENT: an index is never handed out twice, even once its row is gone.
    EXPECT_GT(max_index("q"), before_clear);

    // Popping 4 empties the queue again; 5 and 6 then come out in the order they were added.
    q.pop();
    q.add("5");
    q.add("6");
    EXPECT_EQ(q.get_first_values(10), (strings{"5", "6"}));
}

TEST_F(queue_test, empty_queue_front_and_pop_fail_the_check) {
    queue q("q", m_db);
    EXPECT_FALSE(q.has_values());
    // Unary + turns each capture-free lambda into a plain function pointer, so both lambdas share
    // one type in the list. Each must fail the check named ret.
    for (auto op : {+[](queue& q) { q.front(); }, +[](queue& q) { q.pop(); }}) {
        try {
            op(q);
            ADD_FAILURE() << "no exception";
        } catch (const orv::check_failed_exception& e) {
            EXPECT_EQ(e.get_condition(), "ret");
        }
    }
    q.add("v");
    EXPECT_TRUE(q.has_values());
}

TEST_F(queue_test, value_with_nul_is_rejected_and_nothing_is_stored) {
    queue q("q", m_db);
    // Four bytes with a NUL inside: the add throws and no row is written.
    EXPECT_THROW(q.add(std::string("ab\0c", 4)), orv::check_failed_exception);
    EXPECT_FALSE(q.has_values());
}

TEST_F(queue_test, sqlite_errors_surface_from_the_operation) {
    queue q("q", m_db);
    q.add("a");
    // Dropping the table out from under the queue makes each later call fail inside SQLite.
    m_db.exec("DROP TABLE \"q\";");
    EXPECT_THROW(q.add("b"), SQLite::Exception);
    EXPECT_THROW(q.get_first_values(1), SQLite::Exception);
    EXPECT_THROW(q.has_values(), SQLite::Exception);
    // The message names the database file after SQLite's own text.
    try {
        q.clear();
        FAIL() << "no exception";
    } catch (const SQLite::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "no such table: q (queue database " + m_db.getFilename() + ")");
    }
}

TEST_F(queue_test, disk_queue_impl_forwards_to_the_table) {
    orv::sqlite::disk_queue_impl impl("events", m_db);
    // Used through the disk_queue base reference, so every call goes through that interface, and
    // each result is checked against the events table.
    orv::sqlite::disk_queue& q = impl;
    EXPECT_EQ(q.get_name(), "events");
    EXPECT_FALSE(q.has_values());
    q.add("a'1");
    q.add("a2");
    q.add("a3");
    EXPECT_EQ(raw_values("events"), (strings{"a'1", "a2", "a3"}));
    EXPECT_EQ(q.front(), "a'1");
    EXPECT_EQ(q.pop(), "a'1");
    EXPECT_EQ(q.get_first_values(1), strings{"a2"});
    q.delete_first_values(1);
    EXPECT_EQ(raw_values("events"), strings{"a3"});
    q.clear();
    EXPECT_TRUE(raw_values("events").empty());
}

} // namespace
