#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace orv::sqlite {

// A first-in first-out list of texts in one table of the queue database. The
// table (named after the queue) is created by the constructor if it is missing.
// No operation locks: callers hold the queue database mutex.
//
// An addition that finds the file locked by another process past the busy
// time-out is kept in memory, in order, and written before the next addition or
// at flush_backlog(); while values are kept, additions try the file without
// waiting again. Up to constants::queue_database::backlog_size values are kept;
// those past the bound are dropped, not thrown: the first drop is logged with
// its count and the queue's name, later ones are counted and their total logged
// once the file is free again (or the queue goes). The destructor makes a last
// attempt; values still kept after it are lost, and logged.
class queue {
public:
    queue(std::string name, SQLite::Database& database);
    ~queue();
    queue(const queue&) = delete;
    queue& operator=(const queue&) = delete;

    const std::string& get_name() const { return m_name; }
    void add(const std::string& value);
    // Adds the values, in order, in one transaction (one commit for them all).
    // While the file is locked they are kept in memory like add() keeps them, up
    // to the same bound, and those past it dropped the same way. When the transaction
    // fails otherwise (a full disk), each value is then added on its own, as
    // add() would, so that as many are kept as fit; the first failure is thrown
    // once all were tried.
    void add_all(const std::vector<std::string>& values);
    // The oldest value; throws check_failed_exception on an empty queue.
    std::string front() const;
    // front(), then removes it. If the delete fails the value stays queued.
    std::string pop();
    // Up to `count` oldest values, oldest first.
    std::vector<std::string> get_first_values(int count) const;
    // Removes the `count` oldest values (all of them if there are fewer).
    void delete_first_values(int count);
    // Removes every value, those kept in memory too.
    void clear();
    bool has_values() const;
    // Writes the values kept in memory, if any, without waiting for a lock:
    // false when the file is still locked (they stay kept). Other failures throw.
    // The busy time-out in force is kept.
    bool flush_backlog();
    // Values kept in memory because the file was locked, oldest first.
    const std::deque<std::string>& get_backlog() const { return m_backlog; }

private:
    void insert(const std::string& value);
    void add_each(const std::vector<std::string>& values);
    // After `lock_error`: keeps the values in memory up to the bound, drops and
    // counts the rest (logging the first drop).
    void keep_in_memory(const SQLite::Exception& lock_error, const std::vector<std::string>& values);
    // Logs the total dropped since the last report, if any, and starts again from 0.
    void report_dropped();
    // Writes the kept values; false when the file is still locked.
    bool write_backlog();

    std::string m_name;
    SQLite::Database& m_database;
    std::deque<std::string> m_backlog;
    // Values dropped past the bound since dropping last started.
    std::size_t m_dropped = 0;
};

} // namespace orv::sqlite
