/*
 * Reads, through a read-only connection of its own, the item count, bytes in use, oldest index and
 * oldest timestamp of the "events" and "updates" tables, plus the quarantine count.
 * read_queues_statistics opens the file, runs one read transaction, and calls read_queue for each
 * queue table. A missing table leaves its figures at zero. Any SQLite error is thrown again with
 * the file path added.
 */
#include "sqlite/queue_statistics.h"

#include "sqlite/queues_database.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace orv::sqlite {

namespace {

// A reader of a file in WAL mode waits only while the file's log is recovered.
constexpr int read_busy_timeout_ms = 200;

queue_statistics read_queue(SQLite::Database& database, const std::string& name) {
    queue_statistics figures;
    if (!database.tableExists(name)) {
        return figures;
    }
    // The table name is one of two constants: quoted, not bound.
    SQLite::Statement count(database, "SELECT COUNT(*), MIN(\"index\") FROM \"" + name + "\"");
    count.executeStep();
    figures.items = count.getColumn(0).getInt64();
    // MIN over an empty table is NULL, so oldest_index and oldest_time stay empty and items is 0.
    if (!count.getColumn(1).isNull()) {
        figures.oldest_index = count.getColumn(1).getInt64();
        // A value that is not valid JSON yields NULL instead of reaching json_extract, and so does
        // one without a timestamp; isText() skips both.
        SQLite::Statement oldest(database, "SELECT CASE WHEN json_valid(value) THEN json_extract(value, "
                                           "'$.timestamp') END FROM \"" + name + "\" WHERE \"index\" = ?");
        oldest.bind(1, *figures.oldest_index);
        if (oldest.executeStep() && oldest.getColumn(0).isText()) {
            if (const auto time = utils::timestamp::try_parse(oldest.getColumn(0).getString())) {
                figures.oldest_time = *time;
            }
        }
    }
    // Each dbstat row is one page of the table, so the sum counts the bytes in use on all its
    // pages; SQLite reads a NULL sum as 0.
    SQLite::Statement size(database, "SELECT SUM(pgsize - unused) FROM dbstat WHERE name = ?");
    size.bind(1, name);
    size.executeStep();
    figures.bytes = size.getColumn(0).getInt64();
    return figures;
}

} // namespace

queues_statistics read_queues_statistics(const std::string& database_path) {
    try {
        SQLite::Database database(database_path, SQLite::OPEN_READONLY, read_busy_timeout_ms);
        queues_statistics figures;
        // One read transaction: the three tables as of one moment.
        database.exec("BEGIN");
        figures.events = read_queue(database, "events");
        figures.updates = read_queue(database, "updates");
        if (database.tableExists("quarantine")) {
            figures.quarantined = database.execAndGet("SELECT COUNT(*) FROM quarantine").getInt64();
        }
        database.exec("COMMIT");
        return figures;
    } catch (const SQLite::Exception& e) {
        // The error code is kept, so callers can still test it with is_locked.
        throw SQLite::Exception(with_database_name(e.what(), database_path), e.getErrorCode());
    }
}

} // namespace orv::sqlite
