/*
 * Reads a queue table's values in "index" order, either from an open database or from a file
 * opened read-only for this one call.
 */
#include "support/queue_rows.h"

#include <SQLiteCpp/Statement.h>

namespace orv::test {

std::vector<std::string> queue_rows(const SQLite::Database& database, const std::string& table) {
    std::vector<std::string> values;
    if (!database.tableExists(table)) {
        return values;
    }
    // A missing table was answered above with no rows, so this statement is only prepared for a
    // table that exists.
    SQLite::Statement select(database, "SELECT \"value\" FROM \"" + table + "\" ORDER BY \"index\" ASC;");
    while (select.executeStep()) {
        values.push_back(select.getColumn(0).getString());
    }
    return values;
}

std::vector<std::string> queue_rows(const std::string& database_file, const std::string& table) {
    const SQLite::Database database(database_file, SQLite::OPEN_READONLY);
    return queue_rows(database, table);
}

} // namespace orv::test
