#pragma once

#include "redis/context.h"
#include "sqlite/queues_database.h"

#include <map>

namespace orv::migrations {

// Brings the Redis layout up to the current version, running each registered
// step above the stored version in ascending order, and stamps the version in
// Redis ("version", "name") and in the queue database (table orv). Another
// process's lock on the queue file does not fail the start: a step that meets it
// is logged and left, with the stored version, for the next start.
class controller {
public:
    static constexpr int s_current_version = 2;

    controller(redis::context& redis_context, sqlite::synchronized_database& queues_db);

    void migrate();

    // True while the database carries its layout stamp ("version"). A database
    // that lost it (Redis restarted without its data, or flushed) no longer
    // matches what a running agent holds in its caches. One round trip.
    static bool has_layout_stamp(const redis::context& redis_context);

    // Moves the legacy Redis list "queues:events" into the disk queue "events" and
    // drops the legacy Redis queues.
    void v2_move_events_to_sqlite();

private:
    // Writes the version into the queue database unless it is there; while another
    // process holds the file's write lock it is logged and left for a later start.
    void stamp_queue_database();
    static void stamp(SQLite::Database& database);

    using migration = void (controller::*)();

    redis::context& m_redis_context;
    sqlite::synchronized_database& m_queues_db;
    std::multimap<int, migration> m_migrations;
};

} // namespace orv::migrations
