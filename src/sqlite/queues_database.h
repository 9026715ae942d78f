#pragma once

#include "utils/strong_typedef.h"
#include "utils/synchronized_value.h"

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::sqlite {

// The queue database: one SQLite handle shared by every thread of the process,
// reachable only while its one mutex is held. Every disk queue on it carries a
// copy of the same mutex pointer.
using synchronized_database = orv::utils::synchronized_value<SQLite::Database, std::shared_ptr<std::mutex>>;

// Number of bytes a table occupies in the database file.
struct bytes_tag {};
using bytes = orv::utils::strong_typedef<int, bytes_tag>;

// An SQLite error text with the database file named after it: "database is
// locked (queue database /var/lib/agent/queues.db)".
std::string with_database_name(const std::string& message, const std::string& path);

// A table name for use inside double quotes: every double quote doubled.
std::string quote_name(const std::string& name);

// Runs `operation`; an SQLite error it raises is raised again with the database
// file named, so that the operator knows which file it is.
template <typename Operation>
auto naming_the_database(const SQLite::Database& database, Operation operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const SQLite::Exception& e) {
        throw SQLite::Exception(with_database_name(e.what(), database.getFilename()), e.getErrorCode());
    }
}

// True when `e` says that another connection holds a lock the operation needed
// (SQLITE_BUSY, SQLITE_LOCKED and their extended codes).
bool is_locked(const SQLite::Exception& e);

// The tables the agent keeps in its queue file: the queues "events" and
// "updates", "quarantine" and the version stamp "orv".
const std::set<std::string>& agent_tables();
// The tables and views of the file that are neither the agent's nor SQLite's
// own (sqlite_sequence, ...), by name.
std::vector<std::string> foreign_tables(SQLite::Database& database);

// Opens (creating it if missing) a queue database file, read-write, in WAL journal
// mode with synchronous=FULL (every committed row is on stable storage when the
// statement returns), waiting up to constants::queue_database::busy_timeout for
// locks held by other processes. Creates the reserve beside it when there is room.
// A file that holds tables of another program (foreign_tables) is refused with
// an error naming the file and those tables, and left as it was.
SQLite::Database open_queues_database(const std::string& path);
// The same for the start of the agent: while another process holds a lock that
// keeps the file from being opened so (a read transaction on a file still in
// rollback-journal mode, which the switch to the write-ahead log must wait for),
// it waits, however long that lasts, as an addition waits for a lock: silently for
// the busy time-out, then saying so in the log once ("...: the start waits until
// it ends") and once more when the file is free. A stop request ends the wait
// within constants::queue_database::start_lock_attempt, with an exception.
SQLite::Database open_queues_database(const std::string& path, const std::atomic<bool>& should_stop);

// Runs `step`, an operation of the start on the queue file, again and again while
// it fails because another process holds a lock on the file (see above).
void waiting_for_locks(SQLite::Database& database, const std::atomic<bool>& should_stop,
                       const std::function<void()>& step);

// Throws, before SQLite opens the file read-only and fails at the first write
// ("attempt to write a readonly database"), when this process may not write the
// queue database, its write-ahead log, its shared memory, its reserve or their
// directory: the message names the file, its owner and the user the process
// runs as (a run by hand as root leaves files that the service's user cannot
// write).
void check_queue_files_writable(const std::string& database_path);

// The file that keeps room for removals beside the queue database "<file>.reserve".
std::string reserve_path(const std::string& database_path);
// Creates the reserve of constants::queue_database::reserve_size bytes unless it is
// there; true when it is in place. On a file system without that much room nothing
// is left behind and the answer is false.
bool keep_reserve(const std::string& database_path);

namespace detail {
bool is_disk_full(const SQLite::Exception& e);
// Logs `error`, gives up the reserve and copies the write-ahead log into the file,
// so that the next write reuses the log from its start.
void make_room(SQLite::Database& database, const std::string& error);
} // namespace detail

// Runs `operation`, a removal of rows, even on a full file system. Removing rows
// needs new write-ahead log frames, and once the file system is full those exist
// only after a checkpoint (which may itself have to grow the file): when the
// operation fails with SQLITE_FULL the reserve is given up, the log is checkpointed
// and the operation is run once more. After success the reserve is made again when
// there is room for it.
template <typename Operation>
auto making_room(SQLite::Database& database, Operation operation) -> decltype(operation()) {
    const auto run = [&]() -> decltype(operation()) {
        try {
            return operation();
        } catch (const SQLite::Exception& e) {
            if (!detail::is_disk_full(e)) {
                throw;
            }
            detail::make_room(database, e.what());
        }
        return operation();
    };
    if constexpr (std::is_void_v<decltype(operation())>) {
        run();
        keep_reserve(database.getFilename());
    } else {
        auto result = run();
        keep_reserve(database.getFilename());
        return result;
    }
}

// The process-wide queue database. The first call opens the file at `path`,
// waiting for other processes' locks unless `should_stop` is set (see
// open_queues_database); every later call returns the same handle, whatever path
// it passes.
synchronized_database& get_queues_database(const std::string& path, const std::atomic<bool>& should_stop);
// The same without a stop flag: for tests and tools, which never ask for a stop.
synchronized_database& get_queues_database(const std::string& path);

} // namespace orv::sqlite

namespace orv::utils {
// The name under which the module environment hands out the queue database.
using synchronized_value_shared = orv::sqlite::synchronized_database;
} // namespace orv::utils
