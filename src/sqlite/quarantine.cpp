/*
 * Keeps the quarantine table of the queue database: the constructor creates it, move() transfers
 * one queue row into it and entries() reads it back in insertion order. move() runs its
 * transaction inside making_room, and the move happens only when the row at the given offset still
 * holds the expected text, so an item changed or removed meanwhile is left alone.
 */
#include "sqlite/quarantine.h"

#include "sqlite/queues_database.h"

#include "utils/exceptions.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <boost/format.hpp>

namespace orv::sqlite {

quarantine::quarantine(SQLite::Database& database) : m_database(database) {
    m_database.exec(R"(
        CREATE TABLE IF NOT EXISTS "quarantine" (
            "index" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
            "queue" TEXT NOT NULL,
            "value" TEXT NOT NULL,
            "reason" TEXT NOT NULL,
            "time" TEXT NOT NULL
        );
    )");
}

bool quarantine::move(const std::string& queue_name, int position, const std::string& value,
                      const std::string& reason, const std::string& time) {
    ORV_CHECK(position >= 0);
    // Moving an item off the head keeps delivery going: like a removal, it may use
    // the reserve on a full file system.
    return making_room(m_database, [&] { return move_in_transaction(queue_name, position, value, reason, time); });
}

bool quarantine::move_in_transaction(const std::string& queue_name, int position, const std::string& value,
                                     const std::string& reason, const std::string& time) {
    SQLite::Transaction transaction(m_database);
    // OFFSET counts rows in index order: position 2 selects the third-oldest row.
    SQLite::Statement select(m_database, boost::str(boost::format(R"(
        SELECT "index", "value" FROM "%1%" ORDER BY "index" ASC LIMIT 1 OFFSET %2%;
    )") % quote_name(queue_name) % position));
    // Returning here leaves the transaction uncommitted; SQLite::Transaction rolls it back when
    // destroyed, and the same happens if a statement below throws.
    if (!select.executeStep() || select.getColumn(1).getString() != value) {
        return false;
    }
    const auto index = select.getColumn(0).getInt64();

    SQLite::Statement insert(m_database, R"(
        INSERT INTO "quarantine" ( "queue", "value", "reason", "time" ) VALUES ( ?, ?, ?, ? );
    )");
    insert.bind(1, queue_name);
    insert.bind(2, value);
    insert.bind(3, reason);
    insert.bind(4, time);
    insert.exec();

    SQLite::Statement remove(m_database, boost::str(boost::format(R"(
        DELETE FROM "%1%" WHERE "index" = ?;
    )") % quote_name(queue_name)));
    // The row is deleted by its index, read above, rather than by offset, so exactly that row
    // goes.
    remove.bind(1, static_cast<int64_t>(index));
    remove.exec();

    // Copy and deletion commit together: neither is visible without the other.
    transaction.commit();
    return true;
}

std::vector<quarantine::entry> quarantine::entries() const {
    SQLite::Statement select(m_database, R"(
        SELECT "queue", "value", "reason", "time" FROM "quarantine" ORDER BY "index" ASC;
    )");
    std::vector<entry> result;
    while (select.executeStep()) {
        result.push_back({select.getColumn(0).getString(), select.getColumn(1).getString(),
                          select.getColumn(2).getString(), select.getColumn(3).getString()});
    }
    return result;
}

} // namespace orv::sqlite
