#include "sqlite/queues_database.h"

#include "constants/constants.h"
#include "utils/exceptions.h"
#include "utils/interruptible_sleep.h"
#include "utils/syslog_sink.h"
#include "utils/user_names.h"

#include <SQLiteCpp/Statement.h>
#include <boost/algorithm/string/replace.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace orv::sqlite {

std::string quote_name(const std::string& name) { return boost::replace_all_copy(name, "\"", "\"\""); }

std::string with_database_name(const std::string& message, const std::string& path) {
    return message + " (queue database " + path + ")";
}

const std::set<std::string>& agent_tables() {
    // The two queues towards the monitor server, the items taken off them, and
    // the version stamp of the file (written by the migrations).
    static const std::set<std::string> tables{"events", "updates", "quarantine", "orv"};
    return tables;
}

std::vector<std::string> foreign_tables(SQLite::Database& database) {
    std::vector<std::string> foreign;
    // SQLite's own tables (sqlite_sequence of the queues' AUTOINCREMENT,
    // sqlite_stat1 of an ANALYZE) belong to every file.
    SQLite::Statement select(database, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                       "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name;");
    while (select.executeStep()) {
        std::string name = select.getColumn(0).getString();
        if (agent_tables().count(name) == 0) {
            foreign.push_back(std::move(name));
        }
    }
    return foreign;
}

namespace {

// A file that holds tables of another program is not the agent's to change:
// refused before the switch to the write-ahead log (which rewrites its header)
// and before the agent's tables are added.
void refuse_foreign_file(SQLite::Database& database, const std::string& path) {
    const auto foreign = foreign_tables(database);
    if (foreign.empty()) {
        return;
    }
    std::string names;
    for (const auto& name : foreign) {
        names += (names.empty() ? "" : ", ") + name;
    }
    ORV_THROW_MSG("Queue database " + path + " belongs to another program: it holds tables that are not the agent's (" +
                  names + "); the agent leaves it untouched");
}

// Opens the file and sets it up; `set_up` runs the statements that may have to
// wait for another process's lock (the switch to the write-ahead log).
template <typename SetUp>
SQLite::Database open_and_set_up(const std::string& path, SetUp set_up) try {
    check_queue_files_writable(path);
    // Another process may hold a lock for a moment (an operator's sqlite3 session, a
    // backup): writes wait for it rather than fail at once.
    SQLite::Database database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                              static_cast<int>(constants::queue_database::busy_timeout.count()));
    // Every queued message is one autocommit INSERT. With a write-ahead log a commit
    // is one append and one fsync of the log instead of the journal's several
    // syncs; synchronous=FULL keeps each committed row through a power loss.
    // journal_mode answers the mode in force; a file system without WAL support
    // leaves the default rollback journal, which is just as durable. Leaving the
    // rollback journal needs the file to itself: a read transaction of another
    // process on a file still in that mode (a new file, one of an older version)
    // holds it up.
    set_up(database, [&database, &path] {
        refuse_foreign_file(database, path);
        database.execAndGet("PRAGMA journal_mode=WAL;");
    });
    database.exec("PRAGMA synchronous=FULL;");
    // Rows live in the log until a checkpoint copies them into the file; a short
    // log bounds what a checkpoint adds to the file (see keep_reserve).
    database.exec("PRAGMA wal_autocheckpoint=" + std::to_string(constants::queue_database::wal_autocheckpoint_pages) +
                  ";");
    keep_reserve(path);
    return database;
} catch (const SQLite::Exception& e) {
    throw SQLite::Exception(with_database_name(e.what(), path), e.getErrorCode());
}

} // namespace

void check_queue_files_writable(const std::string& database_path) {
    const std::string directory = std::filesystem::path(database_path).parent_path().string();
    const std::string files[] = {directory.empty() ? std::string(".") : directory, database_path,
                                 database_path + "-wal", database_path + "-shm", reserve_path(database_path)};
    for (const auto& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0 || ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ||
            errno != EACCES) {
            continue; // missing (created later), writable, or a fault SQLite reports itself
        }
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
        const std::string runs_as = utils::user_name(::geteuid());
        ORV_THROW_MSG(with_database_name(file + " belongs to " + utils::user_name(status.st_uid) + ":" +
                                             utils::group_name(status.st_gid) + " (mode " + mode +
                                             ") and the agent, running as " + runs_as + ", cannot write it",
                                         database_path) +
                      "; give " + (file == files[0] ? "it" : "the files") + " to " + runs_as + " (chown " + runs_as +
                      ": " + (file == files[0] ? file : database_path + "*") +
                      ") or start the agent through its unit, which does so at every start");
    }
}

bool is_locked(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

SQLite::Database open_queues_database(const std::string& path) {
    return open_and_set_up(path, [](SQLite::Database&, const auto& step) { step(); });
}

SQLite::Database open_queues_database(const std::string& path, const std::atomic<bool>& should_stop) {
    return open_and_set_up(path, [&should_stop](SQLite::Database& database, const auto& step) {
        waiting_for_locks(database, should_stop, step);
    });
}

void waiting_for_locks(SQLite::Database& database, const std::atomic<bool>& should_stop,
                       const std::function<void()>& step) {
    using clock = std::chrono::steady_clock;
    namespace queue_database = constants::queue_database;
    const auto& path = database.getFilename();
    const auto started = clock::now();
    bool logged = false;
    // Short attempts, so that a stop request is seen between two of them; the
    // addition's time-out again afterwards, whatever happens.
    database.setBusyTimeout(static_cast<int>(queue_database::start_lock_attempt.count()));
    struct restore_time_out {
        SQLite::Database& database;
        ~restore_time_out() {
            try {
                database.setBusyTimeout(static_cast<int>(queue_database::busy_timeout.count()));
            } catch (...) {
            }
        }
    } restore{database};
    for (;;) {
        const auto attempt = clock::now();
        try {
            step();
            break;
        } catch (const SQLite::Exception& e) {
            if (!is_locked(e)) {
                throw;
            }
            // Like an addition, the start waits the busy time-out without a word.
            if (!logged && clock::now() - started >= queue_database::busy_timeout) {
                utils::write_syslog(LOG_WARNING, with_database_name(e.what(), path) +
                                                     ": another process holds a transaction on the file; "
                                                     "the start waits until it ends");
                logged = true;
            }
        }
        // An attempt that failed without waiting (SQLite does not wait where
        // waiting could not help) must not turn into a busy loop.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - attempt);
        if (should_stop.load() ||
            (spent < queue_database::start_lock_attempt &&
             !utils::sleep_unless_stopped(queue_database::start_lock_attempt - spent, should_stop))) {
            ORV_THROW_STOPPED(with_database_name("Stopped while another process held a lock on the file", path));
        }
    }
    if (logged) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - started);
        utils::write_syslog(LOG_NOTICE, with_database_name("the lock of another process has ended after " +
                                                               std::to_string(waited.count()) + " s", path) +
                                            ": the start goes on");
    }
}

std::string reserve_path(const std::string& database_path) { return database_path + ".reserve"; }

bool keep_reserve(const std::string& database_path) {
    const auto path = reserve_path(database_path);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && status.st_size >= constants::queue_database::reserve_size) {
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Allocates the blocks (unlike a sparse file, which would keep no room).
    const bool allocated = ::posix_fallocate(fd, 0, constants::queue_database::reserve_size) == 0;
    const bool closed = ::close(fd) == 0;
    if (!allocated || !closed) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

namespace detail {

bool is_disk_full(const SQLite::Exception& e) { return (e.getErrorCode() & 0xff) == SQLITE_FULL; }

void make_room(SQLite::Database& database, const std::string& error) {
    const auto& path = database.getFilename();
    const bool released = ::unlink(reserve_path(path).c_str()) == 0;
    utils::write_syslog(LOG_ERR, with_database_name(error, path) + (released ? "; reserve released" : "; no reserve") +
                                     ", removing delivered items after a checkpoint");
    // A passive checkpoint does not wait for readers; when one of them keeps it
    // from finishing, the removal fails again and is retried later.
    database.execAndGet("PRAGMA wal_checkpoint(PASSIVE);");
}

} // namespace detail

synchronized_database& get_queues_database(const std::string& path, const std::atomic<bool>& should_stop) {
    static synchronized_database database{open_queues_database(path, should_stop)};
    return database;
}

synchronized_database& get_queues_database(const std::string& path) {
    static const std::atomic<bool> never_stopped{false};
    return get_queues_database(path, never_stopped);
}

} // namespace orv::sqlite
