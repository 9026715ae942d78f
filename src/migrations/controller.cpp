#include "migrations/controller.h"

#include "redis/context_impl.h"
#include "redis/key.h"
#include "sqlite/queue.h"
#include "utils/exceptions.h"
#include "utils/syslog_sink.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <syslog.h>

#include <cstdint>
#include <string>

namespace orv::migrations {

namespace {

const redis::key version_key{"version"};
const redis::key name_key{"name"};
constexpr const char* agent_name = "zenk-monitor-agent";

// Row of the orv table present while moved events are committed but the legacy
// Redis queues are not yet deleted. A step interrupted in that window must not
// append the same events a second time when it runs again.
constexpr const char* moved_events_marker = "v2_moved_events";

void create_orv_table(SQLite::Database& db) { db.exec("CREATE TABLE IF NOT EXISTS orv (key UNIQUE, value);"); }

// The stored layout version; anything but a plain decimal number is reported by
// the key's name and its content.
int parse_version(const std::string& text) {
    std::size_t used = 0;
    int version = 0;
    try {
        version = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size()) {
        ORV_THROW_MSG("Redis layout version (key \"" + version_key.as_string() + "\") is not a number: '" +
                      text + "'");
    }
    return version;
}

// Keys in the connection's database, when the connection can tell (-1 when not).
long long key_count(const redis::context& context) {
    if (const auto* connection = dynamic_cast<const redis::context_impl*>(&context)) {
        return connection->execute_command_argv({"DBSIZE"}).to_integer();
    }
    return -1;
}

// An SQLite error's text with the queue file named, unless the queue named it.
std::string naming_the_file(const SQLite::Exception& e, const std::string& path) {
    const std::string text = e.what();
    return text.find("(queue database ") == std::string::npos ? sqlite::with_database_name(text, path) : text;
}

} // namespace

controller::controller(redis::context& redis_context, sqlite::synchronized_database& queues_db)
    : m_redis_context(redis_context), m_queues_db(queues_db) {
    m_migrations.emplace(2, &controller::v2_move_events_to_sqlite);
}

bool controller::has_layout_stamp(const redis::context& redis_context) {
    return redis_context.has_value(version_key);
}

void controller::migrate() {
    // An unversioned database is discarded, not migrated.
    if (!m_redis_context.has_value(version_key)) {
        // What an operator may have kept in this database is lost: say so.
        const long long keys = key_count(m_redis_context);
        if (keys != 0) {
            utils::write_syslog(LOG_WARNING, "Redis database without a layout version: flushing its " +
                                                 (keys > 0 ? std::to_string(keys) : std::string("unknown number of")) +
                                                 " keys");
        }
        m_redis_context.flush_db();
        m_redis_context.set_value(version_key, std::to_string(s_current_version));
    }

    const int version = parse_version(m_redis_context.get_value(version_key));
    bool migrated = true;
    if (version != s_current_version) {
        for (auto it = m_migrations.upper_bound(version); it != m_migrations.end(); ++it) {
            try {
                (this->*(it->second))();
            } catch (const SQLite::Exception& e) {
                if (!sqlite::is_locked(e)) {
                    throw;
                }
                // Another process holds the queue file. Each step is all or nothing
                // and may run again: the stored version stays, so that the next
                // start runs the rest, and this one goes on with the layout as it is.
                utils::write_syslog(LOG_WARNING, naming_the_file(e, m_queues_db.lock()->getFilename()) +
                                                     ": the Redis layout stays at version " +
                                                     std::to_string(version) +
                                                     "; its migration runs again at the next start");
                migrated = false;
                break;
            }
        }
    }

    m_redis_context.set_value(name_key, agent_name);
    if (migrated) {
        m_redis_context.set_value(version_key, std::to_string(s_current_version));
    }
    stamp_queue_database();
}

void controller::stamp_queue_database() {
    auto db = m_queues_db.lock();
    // A version table of another shape ("table orv has no column named key")
    // is reported with the file it is in.
    try {
        stamp(*db);
    } catch (const SQLite::Exception& e) {
        throw SQLite::Exception(naming_the_file(e, db->getFilename()), e.getErrorCode());
    }
}

void controller::stamp(SQLite::Database& database) {
    auto* db = &database;
    // Read first: a start must not wait for another process's lock (or fail on it)
    // to write a row that is there already.
    if (db->tableExists("orv")) {
        SQLite::Statement select(*db, "SELECT value FROM orv WHERE key='version';");
        if (select.executeStep() && select.getColumn(0).getInt() == s_current_version) {
            return;
        }
    }
    try {
        create_orv_table(*db);
        SQLite::Statement upsert(*db, R"(
            INSERT INTO orv(key, value) VALUES('version', :version)
                ON CONFLICT(key) DO UPDATE SET value=excluded.value;
        )");
        upsert.bind(":version", s_current_version);
        upsert.exec();
    } catch (const SQLite::Exception& e) {
        if (!sqlite::is_locked(e)) {
            throw;
        }
        // Nothing reads the stamp while the agent runs: a later start writes it.
        utils::write_syslog(LOG_WARNING, sqlite::with_database_name(e.what(), db->getFilename()) +
                                             ": the queue file's version stamp is written at a later start");
    }
}

void controller::v2_move_events_to_sqlite() {
    const auto legacy_events = m_redis_context.get_list(redis::key("queues:events"))->lrange(0, -1);

    auto db = m_queues_db.lock();
    sqlite::queue events("events", *db);
    create_orv_table(*db);

    SQLite::Statement find_marker(*db, "SELECT 1 FROM orv WHERE key=:key;");
    find_marker.bind(":key", moved_events_marker);
    const bool already_moved = find_marker.executeStep();

    if (!already_moved) {
        // All or nothing: a failed append leaves the queue and the Redis list as they were.
        // The write lock is taken first: while another process holds it the step
        // fails before any append, instead of keeping appends in memory, outside
        // the transaction.
        SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
        for (const auto& value : legacy_events) {
            events.add(value);
        }
        SQLite::Statement set_marker(*db, "INSERT INTO orv(key, value) VALUES(:key, :count);");
        set_marker.bind(":key", moved_events_marker);
        set_marker.bind(":count", static_cast<int64_t>(legacy_events.size()));
        set_marker.exec();
        transaction.commit();
    }

    m_redis_context.get_list(redis::key("queues:events"))->clear();
    m_redis_context.get_list(redis::key("queues:notifications"))->clear();
    m_redis_context.get_list(redis::key("queues:snapshots"))->clear();
    m_redis_context.get_set(redis::key("queues:set"))->clear();

    SQLite::Statement clear_marker(*db, "DELETE FROM orv WHERE key=:key;");
    clear_marker.bind(":key", moved_events_marker);
    clear_marker.exec();
}

} // namespace orv::migrations
