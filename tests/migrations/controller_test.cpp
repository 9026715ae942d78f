/*
 * Tests the migration controller, which brings the agent's Redis key layout to version 2 and
 * records a version row in the SQLite queue file. Each test starts from a flushed shared Redis
 * server and a new queue database in a temporary directory, seeds keys with raw commands and runs
 * migrate. It then compares the full Redis dump, the events disk queue and the orv table with what
 * is expected. Cases cover unversioned databases, versions 0 to 3, malformed versions, SQLite and
 * Redis failures part-way through, and a lock held by another process.
 */
#include "migrations/controller.h"

#include "redis/context_impl.h"
#include "sqlite/queue.h"
#include "sqlite/queues_database.h"
#include "support/raw_redis.h"
#include "support/redis_server.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "utils/exceptions.h"

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

class controller_test : public ::testing::Test {
public:
    // The Redis server is shared by all tests, so each one starts by emptying it; the SQLite file
    // is new for every fixture.
    void SetUp() override { server().flushall(); }

    static orv::test::redis_server& server() { return orv::test::shared_redis_server(); }
    // Passes one string argument to the server's printf-style command; formats without %s ignore
    // it.
    std::string redis(const char* format, const std::string& arg = "") { return server().command(format, arg.c_str()); }

    // Builds a new controller for each call, so a rerun sees only what earlier runs stored.
    void migrate() { orv::migrations::controller(m_redis, m_db).migrate(); }

    // The whole Redis database, key by key, as "type contents".
    std::map<std::string, std::string> redis_dump() { return orv::test::raw_state(server()); }

    // The "events" disk queue, oldest first; empty when its table does not exist.
    strings events() {
        auto db = m_db.lock();
        if (!db->tableExists("events")) {
            return {};
        }
        // Reads at most 1000 values, more than any test queues.
        return orv::sqlite::queue("events", *db).get_first_values(1000);
    }

    // Rows of the orv table, values as SQLite stores them ("integer 2").
    std::map<std::string, std::string> orv_rows() {
        auto db = m_db.lock();
        std::map<std::string, std::string> rows;
        if (!db->tableExists("orv")) {
            return rows;
        }
        // typeof(value) tells an integer 2 from the text "2", so the expected rows check the
        // stored type as well.
        SQLite::Statement select(*db, "SELECT key, typeof(value), value FROM orv;");
        while (select.executeStep()) {
            rows[select.getColumn(0).getString()] = select.getColumn(1).getString() + " " + select.getColumn(2).getString();
        }
        return rows;
    }

    // Seeds the legacy layout: the events list, one notification list, one snapshot list and a set
    // naming the events list, four keys in all.
    void add_legacy_queues(const strings& events) {
        for (const auto& event : events) {
            redis("RPUSH queues:events %s", event);
        }
        redis("RPUSH queues:notifications %s", "n1");
        redis("RPUSH queues:snapshots %s", "s1");
        redis("SADD queues:set %s", "queues:events");
    }

    // The only keys a migrated Redis holds when nothing else was kept: the agent name and layout
    // version 2, both strings, in raw_state's "type contents" form.
    const std::map<std::string, std::string> m_stamped = {{"name", "string zenk-monitor-agent"},
                                                          {"version", "string 2"}};
    const std::map<std::string, std::string> m_orv_version = {{"version", "integer 2"}};

    std::atomic<bool> m_stop{false};
    orv::redis::context_impl m_redis{server().host(), server().port(), 0, "", m_stop};
    orv::test::temp_dir m_dir;
    orv::sqlite::synchronized_database m_db{orv::sqlite::open_queues_database(m_dir.file("queues.db"))};
};

TEST_F(controller_test, unversioned_database_is_discarded_and_stamped) {
    struct unversioned {
        const char* name;
        void (*fill)(controller_test&);
    };
    const unversioned cases[] = {
        {"empty", [](controller_test&) {}},
        {"data without version",
         [](controller_test& t) {
             t.redis("HSET anchor:1 name %s", "a");
             t.add_legacy_queues({"e1"});
         }},
        {"version holding a list",
         [](controller_test& t) {
             t.redis("RPUSH version %s", "1");
             t.add_legacy_queues({"e1"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().flushall();
        c.fill(*this);
        // Counted before migrating. For example, the second case holds anchor:1 plus the four
        // legacy keys, so the warning names 5 keys; a version that is a list also counts as
        // unversioned.
        const auto keys = redis_dump().size();
        orv::test::syslog_capture syslog;
        migrate();
        // Keys that are flushed are counted in a warning first; an empty database is flushed silently.
        const auto warnings = syslog.lines(LOG_WARNING);
        if (keys == 0) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, strings{"Redis database without a layout version: flushing its " +
                                        std::to_string(keys) + " keys"});
        }
        EXPECT_EQ(redis_dump(), m_stamped);
        EXPECT_EQ(orv_rows(), m_orv_version);
        EXPECT_EQ(events(), strings{}); // discarded, not moved
    }
}

TEST_F(controller_test, layout_stamp_is_there_after_a_migration_and_gone_after_a_flush) {
    EXPECT_FALSE(orv::migrations::controller::has_layout_stamp(m_redis));
    migrate();
    EXPECT_TRUE(orv::migrations::controller::has_layout_stamp(m_redis));
    server().flushall();
    EXPECT_FALSE(orv::migrations::controller::has_layout_stamp(m_redis));
    // The stamp needs a string version key: after a flush, or with a list named version, there is
    // none.
    redis("RPUSH version %s", "2"); // not a string: no stamp either
    EXPECT_FALSE(orv::migrations::controller::has_layout_stamp(m_redis));
}

// The value queued before the migration stays first and the moved events follow in Redis list
// order; anchor:1 survives because the database had a version.
TEST_F(controller_test, version_1_moves_legacy_events_into_the_disk_queue) {
    {
        auto db = m_db.lock();
        orv::sqlite::queue("events", *db).add("already queued");
    }
    redis("SET version %s", "1");
    redis("HSET anchor:1 name %s", "a");
    add_legacy_queues({"{\"id\":1}", "it's the second", "{\"id\":3}"});

    migrate();

    EXPECT_EQ(events(), (strings{"already queued", "{\"id\":1}", "it's the second", "{\"id\":3}"}));
    auto expected = m_stamped;
    expected["anchor:1"] = "hash name=a"; // a versioned database keeps its data
    EXPECT_EQ(redis_dump(), expected);
    EXPECT_EQ(orv_rows(), m_orv_version);

    // A second run changes nothing.
    migrate();
    EXPECT_EQ(events(), (strings{"already queued", "{\"id\":1}", "it's the second", "{\"id\":3}"}));
    EXPECT_EQ(redis_dump(), expected);
    EXPECT_EQ(orv_rows(), m_orv_version);
}

TEST_F(controller_test, stored_version_selects_the_steps) {
    struct versioned {
        const char* version;
        bool moves;
    };
    for (const auto& c : {versioned{"0", true}, versioned{"1", true}, versioned{"2", false}, versioned{"3", false}}) {
        SCOPED_TRACE(c.version);
        server().flushall();
        // Dropping the table between cases keeps events moved in one case from showing in the
        // next.
        m_db.lock()->exec("DROP TABLE IF EXISTS events;");
        redis("SET version %s", c.version);
        add_legacy_queues({"e1", "e2"});

        migrate();

        // Versions 0 and 1 move the legacy queues and delete their keys; versions 2 and 3 leave
        // the lists in place, and 3 is rewritten to 2.
        EXPECT_EQ(redis("GET version"), "2"); // a newer version is stamped back
        EXPECT_EQ(redis("GET name"), "zenk-monitor-agent");
        EXPECT_EQ(orv_rows(), m_orv_version);
        if (c.moves) {
            EXPECT_EQ(events(), (strings{"e1", "e2"}));
            EXPECT_EQ(redis("EXISTS queues:events queues:notifications queues:snapshots queues:set"), "0");
        } else {
            EXPECT_EQ(events(), strings{});
            EXPECT_EQ(redis("LRANGE queues:events 0 -1"), "e1\ne2");
        }
    }
}

TEST_F(controller_test, non_numeric_version_fails_and_changes_nothing) {
    redis("SET version %s", "two");
    add_legacy_queues({"e1"});
    const auto before = redis_dump();
    try {
        migrate();
        FAIL() << "migrated";
    } catch (const orv::exception& e) {
        EXPECT_STREQ(e.what(), "Redis layout version (key \"version\") is not a number: 'two'");
    }
    // Each value is sent with an explicit length through %b. Empty text, trailing characters and a
    // number too large for the version all throw as well.
    for (const char* malformed : {"", "2x", "99999999999"}) {
        server().command("SET version %b", malformed, std::strlen(malformed));
        EXPECT_THROW(migrate(), orv::exception) << malformed;
    }
    // Restores the first bad value so the dump can be compared with the snapshot taken before any
    // run.
    server().command("SET version %s", "two");
    EXPECT_EQ(redis_dump(), before);
    // No version row is written when the Redis version cannot be read.
    EXPECT_EQ(orv_rows(), (std::map<std::string, std::string>{}));
}

TEST_F(controller_test, failing_append_rolls_back_and_keeps_the_redis_queues) {
    {
        // A real SQLite failure in the middle of the appends.
        auto db = m_db.lock();
        // Constructing the queue makes the events table exist, so the trigger can be created on
        // it.
        orv::sqlite::queue("events", *db);
        db->exec(R"(CREATE TRIGGER poison BEFORE INSERT ON events WHEN NEW.value = 'poison'
                    BEGIN SELECT RAISE(ABORT, 'poisoned value'); END;)");
    }
    redis("SET version %s", "1");
    // The trigger aborts the second of three inserts; the whole append rolls back, so the disk
    // queue stays empty and Redis keeps its legacy keys and version 1.
    add_legacy_queues({"e1", "poison", "e3"});
    const auto before = redis_dump();

    EXPECT_THROW(migrate(), SQLite::Exception);
    EXPECT_EQ(events(), strings{});
    EXPECT_EQ(redis_dump(), before);

    // Once the fault is gone the next start moves everything.
    m_db.lock()->exec("DROP TRIGGER poison;");
    migrate();
    EXPECT_EQ(events(), (strings{"e1", "poison", "e3"}));
    EXPECT_EQ(redis_dump(), m_stamped);
}

TEST_F(controller_test, rerun_after_failed_cleanup_does_not_append_twice) {
    redis("SET version %s", "1");
    add_legacy_queues({"e1", "e2", "e3"});
    // The moved events are committed, then deleting the legacy keys fails.
    redis("ACL SETUSER default -del");
    EXPECT_THROW(migrate(), orv::exception);
    redis("ACL SETUSER default +del");
    EXPECT_EQ(events(), (strings{"e1", "e2", "e3"}));
    EXPECT_EQ(redis("GET version"), "1");

    // The rerun still ends with each of the three events exactly once and the full stamp.
    migrate();
    EXPECT_EQ(events(), (strings{"e1", "e2", "e3"}));
    EXPECT_EQ(redis_dump(), m_stamped);
    EXPECT_EQ(orv_rows(), m_orv_version);
}

// Another process in a write transaction on the queue file (an operator's sqlite3
// session) does not fail the start: what needs the lock is logged and left to the
// next start, with the stored version; a start that needs no write does not log.
TEST_F(controller_test, a_lock_held_by_another_process_leaves_the_migration_to_the_next_start) {
    const auto path = m_dir.file("queues.db");
    m_db.lock()->setBusyTimeout(0); // the lock's handling is under test, not the wait
    redis("SET version %s", "1");
    add_legacy_queues({"e1", "e2"});
    // Redis as seeded plus the name key: the name is written, but version 1 and the legacy queues
    // remain.
    auto expected = redis_dump();
    expected["name"] = "string zenk-monitor-agent";
    orv::test::syslog_capture log;
    {
        SQLite::Database outside(path, SQLite::OPEN_READWRITE);
        outside.exec("BEGIN IMMEDIATE;");
        EXPECT_NO_THROW(migrate());
        EXPECT_EQ(redis_dump(), expected) << "the legacy queues and version 1 stay";
        EXPECT_EQ(events(), strings{});
        EXPECT_EQ(orv_rows(), (std::map<std::string, std::string>{}));
        // One warning for the deferred Redis layout migration and one for the version row of the
        // queue file, both naming the file.
        EXPECT_EQ(log.lines(LOG_WARNING),
                  (strings{"database is locked (queue database " + path +
                               "): the Redis layout stays at version 1; its migration runs again at the next start",
                           "database is locked (queue database " + path +
                               "): the queue file's version stamp is written at a later start"}));
        outside.exec("COMMIT;");
    }

    migrate();
    EXPECT_EQ(events(), (strings{"e1", "e2"}));
    EXPECT_EQ(redis_dump(), m_stamped);
    EXPECT_EQ(orv_rows(), m_orv_version);

    log.clear();
    SQLite::Database outside(path, SQLite::OPEN_READWRITE);
    outside.exec("BEGIN IMMEDIATE;");
    EXPECT_NO_THROW(migrate());
    EXPECT_EQ(redis_dump(), m_stamped);
    EXPECT_EQ(log.lines(LOG_WARNING), strings{}) << "a stamped file needs no write";
}

// A version table of another shape in the queue file: the error names the file.
TEST_F(controller_test, a_version_table_of_another_shape_is_an_error_naming_the_file) {
    // A table named orv without key and value columns makes the controller's query fail; the
    // SQLite message is kept and the file path appended to it.
    m_db.lock()->exec("CREATE TABLE orv (name TEXT, setting TEXT);");
    try {
        migrate();
        FAIL() << "migrated";
    } catch (const SQLite::Exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no such column"));
        EXPECT_THAT(e.what(), ::testing::EndsWith(" (queue database " + m_dir.file("queues.db") + ")"));
    }
}

} // namespace
