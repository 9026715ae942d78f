// The queue file under two faults from outside the agent: another process holding
// a lock on it, and its file system running full.

#include "constants/constants.h"
#include "sqlite/queue.h"
#include "sqlite/queues_database.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orv::sqlite::open_queues_database;
using orv::sqlite::queue;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using strings = std::vector<std::string>;
namespace queue_database = orv::constants::queue_database;

std::string value(int i) { return "value " + std::to_string(i) + " " + std::string(500, 'v'); }

off_t file_size(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Another process's connection to the queue file holding the write lock, as an
// operator's `sqlite3` session inside BEGIN IMMEDIATE does.
class outside_writer {
public:
    explicit outside_writer(const std::string& path) : m_db(path, SQLite::OPEN_READWRITE) {
        m_db.exec("BEGIN IMMEDIATE;");
    }
    void release() { m_db.exec("COMMIT;"); }

private:
    SQLite::Database m_db;
};

TEST(queue_file_lock_test, an_add_waits_for_a_short_outside_lock) {
    orv::test::temp_dir dir;
    auto db = open_queues_database(dir.file("queues.db"));
    queue events("events", db);
    outside_writer writer(dir.file("queues.db"));
    const auto hold = queue_database::busy_timeout / 4;
    std::thread releaser([&] {
        std::this_thread::sleep_for(hold);
        writer.release();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(events.add(value(1)));
    const auto waited = std::chrono::steady_clock::now() - start;
    releaser.join();
    EXPECT_GE(waited, hold);
    EXPECT_EQ(events.get_first_values(10), strings{value(1)});
}

TEST(queue_file_lock_test, an_add_past_the_time_out_is_kept_in_memory_and_queued_before_the_next) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    auto db = open_queues_database(path);
    queue events("events", db);
    events.add(value(1));
    orv::test::syslog_capture log;
    {
        outside_writer writer(path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(events.add(value(2)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, queue_database::busy_timeout);
        EXPECT_EQ(events.get_backlog(), std::deque<std::string>{value(2)});
        // Values are kept already: the next addition does not wait the time-out again.
        const auto again = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(events.add(value(3)));
        EXPECT_LT(std::chrono::steady_clock::now() - again, queue_database::busy_timeout / 2);
        EXPECT_EQ(events.get_backlog(), (std::deque<std::string>{value(2), value(3)}));
        EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout;").getInt(), queue_database::busy_timeout.count());
        // Reads do not wait for a writer.
        EXPECT_EQ(events.get_first_values(10), strings{value(1)});
        writer.release();
    }
    EXPECT_THAT(log.lines(LOG_ERR), Contains("database is locked (queue database " + path +
                                             "): values of queue 'events' are kept in memory until it is free"));
    events.add(value(4));
    EXPECT_TRUE(events.get_backlog().empty());
    EXPECT_EQ(events.get_first_values(10), (strings{value(1), value(2), value(3), value(4)}));
    EXPECT_THAT(log.lines(LOG_NOTICE), Contains(HasSubstr("2 value(s) of queue 'events' kept in memory are queued now")));
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check;").getString(), "ok");
}

std::string first_drop_line(int dropped, const std::string& path) {
    return std::to_string(dropped) + " value(s) of queue 'events' dropped: the file is locked and " +
           std::to_string(queue_database::backlog_size) +
           " values are kept in memory already; further drops are counted until it is free (queue database " + path +
           ")";
}

std::string drop_total_line(int dropped, const std::string& path) {
    return std::to_string(dropped) + " value(s) of queue 'events' dropped in all while the file was locked (queue "
                                     "database " + path + ")";
}

// Past the bound an addition drops its value instead of throwing, so that its
// caller goes on. One line when dropping starts, the total when it ends: when the
// lock is gone (the kept values are written then) or when the queue goes.
TEST(queue_file_lock_test, additions_past_the_memory_bound_are_dropped_and_counted_in_the_log) {
    constexpr int bound = queue_database::backlog_size;
    for (const bool lock_ends_first : {true, false}) {
        SCOPED_TRACE(lock_ends_first ? "the lock ends first" : "the queue goes first");
        orv::test::temp_dir dir;
        const auto path = dir.file("queues.db");
        auto db = open_queues_database(path);
        db.setBusyTimeout(0); // every attempt fails at once: the bound is under test, not the wait
        queue("events", db); // the table, before the file is locked
        auto writer = std::make_unique<outside_writer>(path);
        auto events = std::make_unique<queue>("events", db);
        for (int i = 0; i < bound; ++i) {
            ASSERT_NO_THROW(events->add(value(i)));
        }
        orv::test::syslog_capture log;
        EXPECT_NO_THROW(events->add("one too many"));
        EXPECT_NO_THROW(events->add("two too many"));
        EXPECT_EQ(events->get_backlog().size(), static_cast<std::size_t>(bound));
        EXPECT_EQ(events->get_backlog().front(), value(0));
        EXPECT_EQ(events->get_backlog().back(), value(bound - 1));
        EXPECT_EQ(log.lines(LOG_ERR), strings{first_drop_line(1, path)});
        EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout;").getInt(), 0) << "the caller's time-out is kept";

        if (lock_ends_first) {
            writer->release();
            events->add("after");
            EXPECT_TRUE(events->get_backlog().empty());
            const auto queued = events->get_first_values(bound + 10);
            ASSERT_EQ(queued.size(), static_cast<std::size_t>(bound + 1));
            EXPECT_EQ(queued.front(), value(0));
            EXPECT_EQ(queued[bound - 1], value(bound - 1));
            EXPECT_EQ(queued.back(), "after");
            EXPECT_EQ(log.lines(LOG_ERR), (strings{first_drop_line(1, path), drop_total_line(2, path)}));
        } else {
            events.reset();
            EXPECT_EQ(log.lines(LOG_ERR),
                      (strings{first_drop_line(1, path),
                               std::to_string(bound) + " value(s) of queue 'events' kept in memory while the file was "
                                                       "locked are lost (queue database " + path + ")",
                               drop_total_line(2, path)}));
        }
    }
}

// A batch under an outside lock keeps what the same values added one by one keep:
// the oldest, in order, up to the bound. The rest is logged, not thrown.
TEST(queue_file_lock_test, a_batch_keeps_in_memory_what_additions_one_by_one_keep) {
    constexpr int bound = queue_database::backlog_size;
    struct row {
        const char* description;
        int kept_before; // values already kept in memory when the batch comes
        int batch;
        int dropped;
    };
    const row rows[] = {
        {"smaller than the room left", bound - 9, 5, 0},
        {"equal to the room left", bound - 9, 9, 0},
        {"larger than the room left", bound - 9, 16, 7},
        {"backlog already full", bound, 3, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.description);
        orv::test::temp_dir dir;
        // The same history on two files: one gets the batch, the other its values one by one.
        const auto batch_path = dir.file("batch.db");
        const auto single_path = dir.file("single.db");
        auto batch_db = open_queues_database(batch_path);
        auto single_db = open_queues_database(single_path);
        batch_db.setBusyTimeout(0); // the bound is under test, not the wait
        single_db.setBusyTimeout(0);
        queue("events", batch_db); // the tables, before the files are locked
        queue("events", single_db);
        // Created before the queues, gone after them: their last attempts fail at
        // once instead of writing a thousand values each.
        outside_writer batch_writer(batch_path);
        outside_writer single_writer(single_path);
        queue batch_queue("events", batch_db);
        queue single_queue("events", single_db);
        for (int i = 0; i < r.kept_before; ++i) {
            ASSERT_NO_THROW(batch_queue.add(value(i)));
            ASSERT_NO_THROW(single_queue.add(value(i)));
        }
        strings values;
        for (int i = 0; i < r.batch; ++i) {
            values.push_back("batch " + std::to_string(i));
        }

        orv::test::syslog_capture log;
        EXPECT_NO_THROW(batch_queue.add_all(values));
        for (const auto& v : values) {
            EXPECT_NO_THROW(single_queue.add(v));
        }

        EXPECT_TRUE(batch_queue.get_backlog() == single_queue.get_backlog());
        EXPECT_EQ(batch_queue.get_backlog().size(), static_cast<std::size_t>(r.kept_before + r.batch - r.dropped));
        if (r.dropped > 0) {
            EXPECT_THAT(log.lines(LOG_ERR), Contains(first_drop_line(r.dropped, batch_path)));
        } else {
            EXPECT_THAT(log.lines(LOG_ERR), Not(Contains(HasSubstr("dropped"))));
        }
    }
}

TEST(queue_file_lock_test, values_kept_in_memory_are_written_when_the_queue_goes_after_the_lock) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    auto db = open_queues_database(path);
    db.setBusyTimeout(0);
    {
        queue events("events", db);
        outside_writer writer(path);
        ASSERT_NO_THROW(events.add(value(1)));
        ASSERT_EQ(events.get_backlog(), std::deque<std::string>{value(1)});
        writer.release();
    }
    EXPECT_EQ(queue("events", db).get_first_values(10), strings{value(1)});
}

// A tmpfs of `size` mounted on a fresh directory for the test's lifetime.
class small_file_system {
public:
    explicit small_file_system(const std::string& size) : m_path(m_dir.file("fs")) {
        ::mkdir(m_path.c_str(), 0755);
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        m_error = m_mounted ? "" : std::strerror(errno);
    }
    ~small_file_system() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Takes every free block with a file named "filler".
    void fill() {
        const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, '\0');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void free_filler() { ::unlink(file("filler").c_str()); }

private:
    orv::test::temp_dir m_dir;
    std::string m_path;
    bool m_mounted = false;
    std::string m_error;
};

TEST(queue_file_full_test, delivered_items_are_removed_while_the_file_system_is_full) {
    small_file_system fs("2m");
    if (!fs.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs (" << fs.error() << "): needs root";
    }
    const auto path = fs.file("queues.db");
    auto db = open_queues_database(path);
    const auto reserve = orv::sqlite::reserve_path(path);
    ASSERT_EQ(file_size(reserve), queue_database::reserve_size);
    queue events("events", db);
    constexpr int queued = 40;
    for (int i = 0; i < queued; ++i) {
        events.add(value(i));
    }

    fs.fill();
    orv::test::syslog_capture log;
    try {
        events.add(value(queued));
        ADD_FAILURE() << "added on a full file system";
    } catch (const SQLite::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "database or disk is full (queue database " + path + ")");
    }

    // The worker's cycle: read a package, remove it; new items keep coming and may
    // or may not find room. Every queued item comes out once and in order.
    int next = 0;
    while (next < queued) {
        const auto package = events.get_first_values(5);
        ASSERT_FALSE(package.empty());
        for (const auto& item : package) {
            ASSERT_EQ(item, value(next));
            ++next;
        }
        ASSERT_NO_THROW(events.delete_first_values(static_cast<int>(package.size())));
        try {
            events.add("later");
        } catch (const SQLite::Exception&) {
        }
    }
    EXPECT_EQ(file_size(reserve), -1) << "the reserve was given up";
    EXPECT_THAT(log.lines(LOG_ERR),
                Contains(AllOf(HasSubstr("database or disk is full (queue database " + path + ")"),
                               HasSubstr("reserve released"))));
    for (const auto& item : events.get_first_values(1000)) {
        EXPECT_EQ(item, "later");
    }

    // With room again, the next removal makes the reserve anew.
    fs.free_filler();
    events.add("after");
    events.clear();
    EXPECT_EQ(file_size(reserve), queue_database::reserve_size);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check;").getString(), "ok");
}

} // namespace

namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace

// A file of another program is refused, naming the file and its foreign tables,
// and left byte for byte as it was (no write-ahead log, no agent table, no reserve).
TEST(queue_file_owner_test, a_file_with_tables_of_another_program_is_refused_untouched) {
    orv::test::temp_dir dir;
    const struct {
        const char* schema;
        const char* foreign;
    } cases[] = {
        {"CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT); INSERT INTO accounts VALUES (1, 'kept');",
         "accounts"},
        // Beside the agent's own tables, and a view.
        {"CREATE TABLE events (\"index\" INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT);"
         "INSERT INTO events VALUES (1, 'kept'); CREATE TABLE zz_settings (k, v);"
         "CREATE VIEW all_events AS SELECT * FROM events;",
         "all_events, zz_settings"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir.file("foreign-" + std::to_string(n++) + ".db");
        {
            SQLite::Database other(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            other.exec(c.schema);
        }
        const auto before = file_bytes(path);
        for (const bool at_start : {false, true}) {
            const std::atomic<bool> never_stopped{false};
            try {
                if (at_start) {
                    open_queues_database(path, never_stopped);
                } else {
                    open_queues_database(path);
                }
                ADD_FAILURE() << "opened " << path;
            } catch (const std::exception& e) {
                EXPECT_EQ("Queue database " + path +
                              " belongs to another program: it holds tables that are not the agent's (" + c.foreign +
                              "); the agent leaves it untouched",
                          e.what());
            }
        }
        EXPECT_EQ(before, file_bytes(path)) << path;
        EXPECT_EQ(-1, file_size(path + "-wal")) << path;
        EXPECT_EQ(-1, file_size(orv::sqlite::reserve_path(path))) << path;
    }
}

// The agent's own file, with every table it makes and SQLite's own, opens.
TEST(queue_file_owner_test, the_agents_own_tables_and_sqlites_are_not_foreign) {
    orv::test::temp_dir dir;
    const auto path = dir.file("own.db");
    {
        SQLite::Database own(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        own.exec(R"(CREATE TABLE events ("index" INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT);
                    CREATE TABLE updates ("index" INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT);
                    CREATE TABLE quarantine ("index" INTEGER PRIMARY KEY AUTOINCREMENT, queue, value, reason, time);
                    CREATE TABLE orv (key UNIQUE, value);
                    INSERT INTO events (value) VALUES ('kept'); ANALYZE;)");
    }
    auto database = open_queues_database(path);
    EXPECT_THAT(orv::sqlite::foreign_tables(database), ::testing::IsEmpty());
    EXPECT_EQ("kept", queue("events", database).front());
}
