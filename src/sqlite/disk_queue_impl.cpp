/*
 * Implements disk_queue by forwarding every call to the sqlite::queue base, which holds the table
 * and the in-memory backlog; kept_in_memory() reports that backlog's size.
 * make_synchronized_disk_queue() builds such a queue under the queue database lock and hands it
 * back paired with the same mutex, so later calls through the guard serialize with every other
 * user of that database.
 */
#include "sqlite/disk_queue_impl.h"

namespace orv::sqlite {

disk_queue_impl::disk_queue_impl(std::string name, SQLite::Database& database)
    : orv::sqlite::queue(std::move(name), database) {}

const std::string& disk_queue_impl::get_name() const { return orv::sqlite::queue::get_name(); }
void disk_queue_impl::add(const std::string& value) { orv::sqlite::queue::add(value); }
void disk_queue_impl::add_all(const std::vector<std::string>& values) { orv::sqlite::queue::add_all(values); }
std::string disk_queue_impl::front() const { return orv::sqlite::queue::front(); }
std::string disk_queue_impl::pop() { return orv::sqlite::queue::pop(); }
std::vector<std::string> disk_queue_impl::get_first_values(int count) const {
    return orv::sqlite::queue::get_first_values(count);
}
void disk_queue_impl::delete_first_values(int count) { orv::sqlite::queue::delete_first_values(count); }
void disk_queue_impl::clear() { orv::sqlite::queue::clear(); }
bool disk_queue_impl::has_values() const { return orv::sqlite::queue::has_values(); }
bool disk_queue_impl::flush_backlog() { return orv::sqlite::queue::flush_backlog(); }
std::size_t disk_queue_impl::kept_in_memory() const { return orv::sqlite::queue::get_backlog().size(); }

synchronized_disk_queue make_synchronized_disk_queue(const std::string& name,
                                                     synchronized_database& database) {
    std::unique_ptr<disk_queue> queue;
    {
        // The guard releases the mutex at the closing brace, before the queue is wrapped, so the
        // mutex is free when the caller first locks the returned value.
        auto guard = database.lock();
        queue = std::make_unique<disk_queue_impl>(name, *guard);
    }
    return synchronized_disk_queue(std::move(queue), database.get_mutex_ptr());
}

} // namespace orv::sqlite
