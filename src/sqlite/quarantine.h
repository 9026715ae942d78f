#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

namespace orv::sqlite {

// Queue items that can never be delivered (an update of no known type, a
// notification kind without a sending operation, an event that is not JSON) are
// set aside in the table "quarantine" of the queue database, so that the items
// queued behind them go on being delivered:
//
//   "index"  INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT   order of quarantining
//   "queue"  TEXT NOT NULL    the queue the item came from ("updates", "events")
//   "value"  TEXT NOT NULL    the item exactly as it was queued
//   "reason" TEXT NOT NULL    why it cannot be delivered
//   "time"   TEXT NOT NULL    when it was set aside, ISO 8601 UTC with milliseconds
//
// Nothing reads the table back or removes rows from it: it is for operators. No
// operation locks: callers hold the queue database mutex.
class quarantine {
public:
    static constexpr const char* table_name = "quarantine";

    struct entry {
        std::string queue;
        std::string value;
        std::string reason;
        std::string time;
    };

    // Creates the table if it is missing.
    explicit quarantine(SQLite::Database& database);

    // In one transaction: if the item at `position` (0 = the oldest) of the queue
    // table `queue_name` still holds `value`, copies it here and deletes it from the
    // queue. Returns whether it was moved.
    bool move(const std::string& queue_name, int position, const std::string& value,
              const std::string& reason, const std::string& time);

    // Every quarantined item, oldest first.
    std::vector<entry> entries() const;

private:
    bool move_in_transaction(const std::string& queue_name, int position, const std::string& value,
                             const std::string& reason, const std::string& time);

    SQLite::Database& m_database;
};

} // namespace orv::sqlite
