/*
 * Stores a named FIFO of texts as a table of the SQLite queue database, ordered by an
 * autoincrement index. Writes that find the file locked by another process (SQLITE_BUSY) are kept
 * in an in-memory backlog up to a fixed bound, with values past it dropped and counted. Every
 * later add first tries to write that backlog with no busy wait, so kept values reach the table
 * ahead of later ones. Reads see only the table, not the backlog. The destructor makes a last
 * attempt to write the backlog and logs what is lost.
 */
#include "sqlite/queue.h"

#include "sqlite/queues_database.h"

#include "constants/constants.h"
#include "utils/exceptions.h"
#include "utils/syslog_sink.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>
#include <sqlite3.h>
#include <syslog.h>

#include <algorithm>
#include <cstddef>
#include <exception>

namespace orv::sqlite {

namespace {

// A text literal inside single quotes: every single quote doubled.
std::string quote_text(const std::string& text) { return boost::replace_all_copy(text, "'", "''"); }

} // namespace

queue::queue(std::string name, SQLite::Database& database) : m_name(std::move(name)), m_database(database) {
    naming_the_database(m_database, [&] {
        m_database.exec(boost::str(boost::format(R"(
            CREATE TABLE IF NOT EXISTS "%1%" (
                "index" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
                "value" TEXT NOT NULL
            );
        )") % quote_name(m_name)));
    });
}

queue::~queue() {
    try {
        // A last attempt with the busy time-out as currently set; a destructor must not throw, so
        // a database error is logged instead.
        write_backlog();
    } catch (const SQLite::Exception& e) {
        utils::write_syslog(LOG_ERR, with_database_name(e.what(), m_database.getFilename()));
    }
    if (!m_backlog.empty()) {
        utils::write_syslog(LOG_ERR, with_database_name(std::to_string(m_backlog.size()) + " value(s) of queue '" +
                                                            m_name + "' kept in memory while the file was locked are lost",
                                                        m_database.getFilename()));
    }
    // After a failed write this still logs the drop total, which write_backlog reports only on
    // success.
    report_dropped();
}

void queue::add(const std::string& value) {
    // The statement is handed to SQLite as a C string: a NUL would cut it short.
    ORV_CHECK(value.find('\0') == std::string::npos);
    try {
        // With values still kept, writing this one now would put it ahead of them; reporting busy
        // instead appends it behind them.
        if (!flush_backlog()) {
            throw SQLite::Exception("database is locked", SQLITE_BUSY);
        }
        insert(value);
    } catch (const SQLite::Exception& e) {
        // The low byte of an extended result code is the primary code, so every SQLITE_BUSY
        // variant counts as a lock.
        if ((e.getErrorCode() & 0xff) != SQLITE_BUSY) {
            // Any other error is rethrown with the database file named in its message.
            throw SQLite::Exception(with_database_name(e.what(), m_database.getFilename()), e.getErrorCode());
        }
        keep_in_memory(e, {value});
    }
}

void queue::add_all(const std::vector<std::string>& values) {
    if (values.empty()) {
        return;
    }
    for (const auto& value : values) {
        ORV_CHECK(value.find('\0') == std::string::npos);
    }
    try {
        if (!flush_backlog()) {
            throw SQLite::Exception("database is locked", SQLITE_BUSY);
        }
        // The transaction makes the batch all or nothing: on a throw it is rolled back when
        // destroyed.
        SQLite::Transaction transaction(m_database);
        SQLite::Statement insert(m_database, boost::str(boost::format(R"(
            INSERT INTO "%1%" ( "value" ) VALUES ( ? );
        )") % quote_name(m_name)));
        for (const auto& value : values) {
            insert.bind(1, value);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        if ((e.getErrorCode() & 0xff) != SQLITE_BUSY) {
            // On an error other than busy the values are retried one by one, so one bad value does
            // not keep the others out.
            add_each(values);
            return;
        }
        keep_in_memory(e, values);
    }
}

void queue::keep_in_memory(const SQLite::Exception& lock_error, const std::vector<std::string>& values) {
    // The oldest values are kept, up to the bound; the rest is dropped here rather
    // than thrown, so that the caller (a mode's start, the initial load, the
    // agent's stop event) goes on: a file locked from outside is a degraded
    // state, not a reason to stop.
    const auto bound = static_cast<std::size_t>(constants::queue_database::backlog_size);
    // Room left is the bound minus the backlog, floored at 0: with a bound of 100 and 98 kept,
    // adding 5 keeps 2 and drops 3.
    const auto kept = std::min(values.size(), bound - std::min(bound, m_backlog.size()));
    // Logged once, when the backlog starts.
    if (m_backlog.empty() && kept > 0) {
        utils::write_syslog(LOG_ERR, with_database_name(lock_error.what(), m_database.getFilename()) +
                                         ": values of queue '" + m_name + "' are kept in memory until it is free");
    }
    m_backlog.insert(m_backlog.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept));
    const auto dropped = values.size() - kept;
    if (dropped == 0) {
        return;
    }
    // One line when dropping starts and one with the total when it ends: a lock
    // that lasts hours must not write a line per value.
    if (m_dropped == 0) {
        utils::write_syslog(LOG_ERR, with_database_name(std::to_string(dropped) + " value(s) of queue '" + m_name +
                                                            "' dropped: the file is locked and " +
                                                            std::to_string(bound) +
                                                            " values are kept in memory already; further drops "
                                                            "are counted until it is free",
                                                        m_database.getFilename()));
    }
    m_dropped += dropped;
}

void queue::report_dropped() {
    if (m_dropped == 0) {
        return;
    }
    utils::write_syslog(LOG_ERR, with_database_name(std::to_string(m_dropped) + " value(s) of queue '" + m_name +
                                                        "' dropped in all while the file was locked",
                                                    m_database.getFilename()));
    // Reset so the next lock starts a new count and a new first-drop line.
    m_dropped = 0;
}

void queue::add_each(const std::vector<std::string>& values) {
    // Every value is tried; only the first failure is rethrown, after the loop.
    std::exception_ptr first_failure;
    for (const auto& value : values) {
        try {
            add(value);
        } catch (...) {
            if (!first_failure) {
                first_failure = std::current_exception();
            }
        }
    }
    if (first_failure) {
        std::rethrow_exception(first_failure);
    }
}

void queue::insert(const std::string& value) {
    // The value goes inline as a quoted literal with quotes doubled: it's becomes 'it''s'.
    m_database.exec(boost::str(boost::format(R"(
        INSERT INTO "%1%" ( "value" ) VALUES ( '%2%' );
    )") % quote_name(m_name) % quote_text(value)));
}

bool queue::write_backlog() {
    if (m_backlog.empty()) {
        report_dropped();
        return true;
    }
    const auto kept = m_backlog.size();
    while (!m_backlog.empty()) {
        try {
            // Each value leaves the backlog only after its insert succeeds, so a lock met midway
            // keeps the rest, in order, for the next attempt, with nothing written twice.
            insert(m_backlog.front());
        } catch (const SQLite::Exception& e) {
            if ((e.getErrorCode() & 0xff) == SQLITE_BUSY) {
                return false;
            }
            // Other errors propagate with the failing value still at the front.
            throw;
        }
        m_backlog.pop_front();
    }
    utils::write_syslog(LOG_NOTICE, with_database_name(std::to_string(kept) + " value(s) of queue '" + m_name +
                                                           "' kept in memory are queued now",
                                                       m_database.getFilename()));
    report_dropped();
    return true;
}

bool queue::flush_backlog() {
    if (m_backlog.empty()) {
        report_dropped();
        return true;
    }
    // Values are kept in memory: the lock was held past the busy time-out
    // already. Waiting that long again for each addition (or each periodic
    // attempt) would hold up the caller, and the queue database mutex, once per
    // value for as long as the lock lasts.
    const int busy_timeout = m_database.execAndGet("PRAGMA busy_timeout;").getInt();
    // Zero makes a still-held lock fail at once with SQLITE_BUSY.
    m_database.setBusyTimeout(0);
    // The previous time-out is restored on both the success and the throw path.
    const auto restore = [&] { m_database.setBusyTimeout(busy_timeout); };
    try {
        const bool written = write_backlog();
        restore();
        return written;
    } catch (...) {
        restore();
        throw;
    }
}

std::string queue::front() const {
    bool ret = false;
    std::string value = naming_the_database(m_database, [&] {
        SQLite::Statement select(m_database, boost::str(boost::format(R"(
            SELECT "value" FROM "%1%" ORDER BY "index" ASC LIMIT 1;
        )") % quote_name(m_name)));
        ret = select.executeStep();
        return ret ? select.getColumn(0).getString() : std::string();
    });
    // An empty queue fails this check: front() has no value to return.
    ORV_CHECK(ret);
    return value;
}

std::string queue::pop() {
    // On an empty queue front() fails its check before anything is deleted.
    std::string value = front();
    delete_first_values(1);
    return value;
}

std::vector<std::string> queue::get_first_values(int count) const {
    // SQLite reads a negative LIMIT as "no limit".
    ORV_CHECK(count >= 0);
    return naming_the_database(m_database, [&] {
        SQLite::Statement select(m_database, boost::str(boost::format(R"(
            SELECT "value" FROM "%1%" ORDER BY "index" ASC LIMIT %2%;
        )") % quote_name(m_name) % count));
        std::vector<std::string> values;
        // A count of 0 yields an empty vector; fewer rows than count yield all of them.
        while (select.executeStep()) {
            values.push_back(select.getColumn(0).getString());
        }
        return values;
    });
}

void queue::delete_first_values(int count) {
    ORV_CHECK(count >= 0);
    naming_the_database(m_database, [&] {
        making_room(m_database, [&] {
            // The subquery picks the count lowest indexes, the oldest rows; with count 0 nothing
            // is deleted.
            m_database.exec(boost::str(boost::format(R"(
                DELETE FROM "%1%" WHERE "index" IN (
                    SELECT "index" FROM "%1%" ORDER BY "index" ASC LIMIT %2%
                );
            )") % quote_name(m_name) % count));
        });
    });
}

void queue::clear() {
    naming_the_database(m_database, [&] {
        making_room(m_database, [&] {
            m_database.exec(boost::str(boost::format(R"(
                DELETE FROM "%1%";
            )") % quote_name(m_name)));
        });
    });
    // The kept values belong to the queue too, so clearing drops them as well; report_dropped()
    // then logs and resets any pending drop total.
    m_backlog.clear();
    report_dropped();
}

bool queue::has_values() const {
    return naming_the_database(m_database, [&] {
        SQLite::Statement select(m_database, boost::str(boost::format(R"(
            SELECT "index" FROM "%1%" LIMIT 1;
        )") % quote_name(m_name)));
        // Only the table is asked: values waiting in the backlog do not count.
        return select.executeStep();
    });
}

} // namespace orv::sqlite
