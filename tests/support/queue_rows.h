#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

namespace orv::test {

// The raw values of a queue table ("events", "updates", ...), oldest first (by
// "index"), straight from SQLite; none when the table does not exist.
std::vector<std::string> queue_rows(const SQLite::Database& database, const std::string& table);
// The same from a queue database file, on a read-only connection of its own.
// Throws SQLite::Exception when the file cannot be opened or read (a daemon that
// runs may hold a lock: its own handle does not wait for one).
std::vector<std::string> queue_rows(const std::string& database_file, const std::string& table);

} // namespace orv::test
