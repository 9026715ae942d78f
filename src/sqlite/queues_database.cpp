#include "sqlite/queues_database.h"

#include "constants/constants.h"
#include "utils/syslog_sink.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orv::sqlite {

std::string with_database_name(const std::string& message, const std::string& path) {
    return message + " (queue database " + path + ")";
}

SQLite::Database open_queues_database(const std::string& path) try {
    // Another process may hold a lock for a moment (an operator's sqlite3 session, a
    // backup): writes wait for it rather than fail at once.
    SQLite::Database database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                              static_cast<int>(constants::queue_database::busy_timeout.count()));
    // Every queued message is one autocommit INSERT. With a write-ahead log a commit
    // is one append and one fsync of the log instead of the journal's several
    // syncs; synchronous=FULL keeps each committed row through a power loss.
    // journal_mode answers the mode in force; a file system without WAL support
    // leaves the default rollback journal, which is just as durable.
    database.execAndGet("PRAGMA journal_mode=WAL;");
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

synchronized_database& get_queues_database(const std::string& path) {
    static synchronized_database database{open_queues_database(path)};
    return database;
}

} // namespace orv::sqlite
