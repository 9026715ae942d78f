#pragma once

#include "utils/timestamp.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orv::sqlite {

// What waits in one queue table of a queue database file.
struct queue_statistics {
    std::int64_t items = 0;
    std::int64_t bytes = 0; // pages of the table, as calculate_table_size counts them
    // The "index" of the oldest item; none when the queue is empty.
    std::optional<std::int64_t> oldest_index;
    // The member "timestamp" of the oldest item when it is a JSON object that has
    // one (events have); none otherwise.
    std::optional<utils::timestamp> oldest_time;
};

struct queues_statistics {
    queue_statistics events;
    queue_statistics updates;
    std::int64_t quarantined = 0;
};

// Reads the figures of the "events" and "updates" queues and of the quarantine
// through a read-only connection of its own, so that it neither takes the queue
// database mutex nor writes anything (the file may belong to an agent that
// runs, or to none). A missing table counts as empty. Throws SQLite::Exception
// when the file cannot be opened or read.
queues_statistics read_queues_statistics(const std::string& database_path);

} // namespace orv::sqlite
