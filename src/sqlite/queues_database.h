#pragma once

#include "utils/strong_typedef.h"
#include "utils/synchronized_value.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <mutex>
#include <string>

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

// Opens (creating it if missing) a queue database file, read-write, with no busy
// time-out, in WAL journal mode with synchronous=FULL: every committed row is on
// stable storage when the statement returns.
SQLite::Database open_queues_database(const std::string& path);

// The process-wide queue database. The first call opens the file at `path`; every
// later call returns the same handle, whatever path it passes.
synchronized_database& get_queues_database(const std::string& path);

} // namespace orv::sqlite

namespace orv::utils {
// The name under which the module environment hands out the queue database.
using synchronized_value_shared = orv::sqlite::synchronized_database;
} // namespace orv::utils
