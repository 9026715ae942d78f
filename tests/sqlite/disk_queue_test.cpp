/*
 * Tests the queue database opener, the process-wide handle, mutex-wrapped queues and crash
 * durability. open_queues_database must switch the file to WAL with full sync, a busy timeout and
 * a checkpoint interval, create a reserve file, and add the path to open errors.
 * get_queues_database stays bound to the first path it is given. Queues made over one
 * synchronized_database share its mutex, and a concurrent producer and batch consumer see every
 * value once and in order. A forked child adding values until SIGKILL shows that each acknowledged
 * add survives, over four rounds on the same file.
 */
#include "constants/constants.h"
#include "sqlite/disk_queue_impl.h"
#include "sqlite/queues_database.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using orv::sqlite::make_synchronized_disk_queue;
using orv::sqlite::open_queues_database;
using orv::sqlite::synchronized_database;
using strings = std::vector<std::string>;

TEST(queues_database_test, opens_in_wal_mode_with_full_sync_a_busy_timeout_and_a_reserve) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    {
        // An existing file in the default rollback journal mode is switched over too.
        SQLite::Database plain(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        plain.exec("CREATE TABLE events (\"index\" INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT);");
        // A plain SQLite connection leaves the file in rollback mode "delete". The "wal" result
        // below therefore proves that open_queues_database switched an existing file.
        ASSERT_EQ(plain.execAndGet("PRAGMA journal_mode;").getString(), "delete");
    }
    auto db = open_queues_database(path);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode;").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA synchronous;").getInt(), 2); // FULL
    EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout;").getInt(), orv::constants::queue_database::busy_timeout.count());
    EXPECT_EQ(db.execAndGet("PRAGMA wal_autocheckpoint;").getInt(),
              orv::constants::queue_database::wal_autocheckpoint_pages);
    struct stat reserve {};
    ASSERT_EQ(stat(orv::sqlite::reserve_path(path).c_str(), &reserve), 0);
    EXPECT_EQ(reserve.st_size, orv::constants::queue_database::reserve_size);
    EXPECT_EQ(orv::sqlite::reserve_path(path), path + ".reserve");
    // The table made by the plain connection is still there after the reopen.
    EXPECT_TRUE(db.tableExists("events"));
}

TEST(queues_database_test, open_failures_throw) {
    orv::test::temp_dir dir;
    // 4096 'x' bytes carry no SQLite header and fail as "file is not a database". The path under a
    // missing directory fails as "unable to open database file".
    const std::string not_a_database = dir.write("garbage.db", std::string(4096, 'x'));
    for (const auto& path : {dir.file("missing/queues.db"), not_a_database}) {
        SCOPED_TRACE(path);
        try {
            open_queues_database(path);
            ADD_FAILURE() << "opened";
        } catch (const SQLite::Exception& e) {
            // SQLite's text first, then the file it is about.
            EXPECT_THAT(e.what(), ::testing::EndsWith(" (queue database " + path + ")"));
            EXPECT_THAT(e.what(), ::testing::AnyOf(::testing::StartsWith("unable to open database file"),
                                                   ::testing::StartsWith("file is not a database")));
        }
    }
}

TEST(queues_database_test, process_wide_handle_ignores_later_paths) {
    static orv::test::temp_dir dir; // outlives the handle, which stays open until exit
    auto& first = orv::sqlite::get_queues_database(dir.file("first.db"));
    // A second call with another path returns the first handle and never creates second.db, as the
    // access checks below confirm.
    auto& second = orv::sqlite::get_queues_database(dir.file("second.db"));
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(access(dir.file("first.db").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("second.db").c_str(), F_OK), 0);
    EXPECT_EQ(first.lock()->getFilename(), dir.file("first.db"));
}

TEST(synchronized_disk_queue_test, shares_the_database_mutex) {
    orv::test::temp_dir dir;
    synchronized_database db{open_queues_database(dir.file("queues.db"))};
    auto events = make_synchronized_disk_queue("events", db);
    auto updates = make_synchronized_disk_queue("updates", db);
    EXPECT_EQ(events.get_mutex_ptr(), db.get_mutex_ptr());
    EXPECT_EQ(updates.get_mutex_ptr(), db.get_mutex_ptr());
    EXPECT_TRUE(db.lock()->tableExists("events"));
    // Whether another thread could take the database mutex right now.
    const auto database_free = [&] {
        bool free = false;
        // The probe runs on a separate thread so that a lock held by this thread counts as taken,
        // rather than being tried by its own holder.
        std::thread([&] {
            free = db.get_mutex_ptr()->try_lock();
            if (free) {
                db.get_mutex_ptr()->unlock();
            }
        }).join();
        return free;
    };
    {
        auto guard = events.lock();
        guard->add("e");
        // While the events guard is alive, the database mutex itself is held.
        EXPECT_FALSE(database_free());
    }
    EXPECT_TRUE(database_free());
    EXPECT_EQ(updates->get_name(), "updates");
    EXPECT_EQ(events->pop(), "e");
}

TEST(synchronized_disk_queue_test, producer_and_batch_consumer_lose_duplicate_and_reorder_nothing) {
    orv::test::temp_dir dir;
    synchronized_database db{open_queues_database(dir.file("queues.db"))};
    // Locking and ordering are under test here, not the disk: skip the fsyncs.
    db.lock()->exec("PRAGMA synchronous=OFF;");
    auto producer_queue = make_synchronized_disk_queue("events", db);
    // Two queue objects over the same "events" table: what the producer adds through one, the
    // consumer reads through the other.
    auto consumer_queue = make_synchronized_disk_queue("events", db);
    constexpr int count = 3000;

    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            producer_queue->add("value-" + std::to_string(i));
        }
        produced = true;
    });

    strings received;
    for (;;) {
        // The flag is read before the batch is taken. If it were read after, the producer could
        // add its last values and set the flag between an empty read and the check, and the loop
        // would stop with those values unread.
        const bool finished = produced.load();
        strings batch;
        {
            auto guard = consumer_queue.lock();
            // Reading and deleting happen under one guard, so no other holder of the mutex sees
            // the batch in between. With 37 per batch, 81 full batches take 2997 values and a last
            // batch of 3 follows.
            batch = guard->get_first_values(37);
            guard->delete_first_values(static_cast<int>(batch.size()));
        }
        received.insert(received.end(), batch.begin(), batch.end());
        if (batch.empty()) {
            if (finished) {
                break;
            }
            std::this_thread::yield();
        }
    }
    producer.join();

    ASSERT_EQ(received.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(received[i], "value-" + std::to_string(i));
    }
    EXPECT_FALSE(consumer_queue->has_values());
}

// Each value is unique per round and index and carries 280 padding bytes, so a lost, duplicated,
// reordered or stray row shows up in the comparison.
std::string durable_value(int round, int i) {
    return "round " + std::to_string(round) + " value " + std::to_string(i) + " '" + std::string(280, 'p') + "'";
}

// The child adds values until it is killed and reports, through the pipe, every
// add call that has returned.
[[noreturn]] void add_until_killed(const std::string& path, int round, int report_fd) {
    // Any exception exits with status 1 and a short pipe write with status 2. The parent then
    // fails on its check that the child died of SIGKILL.
    try {
        auto db = open_queues_database(path);
        orv::sqlite::disk_queue_impl queue("events", db);
        for (int i = 0;; ++i) {
            queue.add(durable_value(round, i));
            // The index is reported only after add has returned, so every reported index belongs
            // to a committed add.
            if (write(report_fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) {
                _exit(2);
            }
        }
    } catch (...) {
        _exit(1);
    }
}

TEST(disk_queue_durability_test, values_added_before_sigkill_survive_in_order) {
    orv::test::temp_dir dir;
    const auto path = dir.file("queues.db");
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    strings expected;
    // All rounds append to the same file and `expected` accumulates, so each round also checks
    // that earlier rounds' values are still first and in order.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            add_until_killed(path, round, fds[1]);
        }
        // The parent closes its write end so that read returns end of file once the child dies.
        close(fds[1]);

        // Kill at a random point of the stream of adds, most likely inside one.
        const int kill_after = std::uniform_int_distribution<int>(1, 150)(random);
        int acknowledged = 0;
        int i;
        ssize_t got;
        // The loop repeats on full int reads and retries on EINTR. Reports sent before the kill
        // takes effect are still read, so `acknowledged` can exceed kill_after.
        while ((got = read(fds[0], &i, sizeof i)) == static_cast<ssize_t>(sizeof i) || (got < 0 && errno == EINTR)) {
            if (got < 0) {
                continue;
            }
            // Reports must arrive as 0, 1, 2 and so on, each equal to the count acknowledged so
            // far.
            ASSERT_EQ(i, acknowledged);
            if (++acknowledged == kill_after) {
                kill(child, SIGKILL);
            }
        }
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
        // This rules out a child that stopped before the kill point.
        ASSERT_GE(acknowledged, kill_after);

        auto db = open_queues_database(path);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check;").getString(), "ok");
        orv::sqlite::disk_queue_impl queue("events", db);
        // One million is far above any count this test writes, so the read returns every stored
        // value.
        const auto stored = queue.get_first_values(1000000);
        for (int k = 0; k < acknowledged; ++k) {
            expected.push_back(durable_value(round, k));
        }
        // An add whose commit was done but whose report was not may have survived too.
        ASSERT_GE(stored.size(), expected.size());
        ASSERT_LE(stored.size(), expected.size() + 1);
        ASSERT_EQ(strings(stored.begin(), stored.begin() + static_cast<long>(expected.size())), expected);
        if (stored.size() > expected.size()) {
            // The one extra row must be the next index. For example, with 37 acknowledged it is
            // value 37. It joins `expected` so that later rounds count it too.
            EXPECT_EQ(stored.back(), durable_value(round, acknowledged));
            expected.push_back(stored.back());
        }
    }
}

} // namespace
