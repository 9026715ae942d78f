/*
 * Keeps a set of the event names each anchor uid currently has, and one shared set of the anchor
 * uids whose events changed and are not yet accepted. Every event add or remove lists the anchor
 * in that shared set. A consumer reads it with get_unaccepted and removes entries with
 * set_accepted, and both go through the events context's Redis connection rather than a record's.
 */
#include "context/shm_status.h"

#include "context/accessor.h"
#include "context/events_context.h"
#include "redis/lazy_handles.h"

namespace orv::context {

std::string shm_status::keys::prefix() { return "anchors"; }
redis::key shm_status::keys::set() { return redis::key(prefix() + ":set_shm_status"); }
redis::key shm_status::keys::events(const std::string& uid) {
    return redis::key(prefix() + ":" + uid + ":events");
}
redis::key shm_status::keys::unaccepted() { return redis::key(prefix() + ":set_shm_status_unaccepted"); }

shm_status::shm_status(std::string uid, redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)), m_events(redis_context.get_set(keys::events(m_uid))),
      m_unaccepted(std::make_unique<redis::lazy_set>(redis_context, keys::unaccepted())),
      m_redis_context(redis_context), m_context(context) {}

bool shm_status::has_event(event_type type) const { return m_events->is_member(events::to_string(type)); }

// The anchor is listed first: the first opening of the list on a connection
// asks Redis, which sends what a batch holds so far, and the change must not
// go out without its listing.
void shm_status::add_event(event_type type) {
    mark_unaccepted();
    m_events->add(events::to_string(type));
}

void shm_status::remove_event(event_type type) {
    mark_unaccepted();
    m_events->rem(events::to_string(type));
}

void shm_status::mark_unaccepted() {
    // The connection's copy answers: a listed anchor costs no write.
    if (!m_unaccepted->is_member(m_uid)) {
        m_unaccepted->add(m_uid);
    }
}

bool shm_status::for_each_event(const event_callback& callback) const {
    return m_events->for_each_member([&callback](const std::string& name) {
        auto type = events::_unknown;
        // Names are matched back by a linear scan over all event types; a stored name that matches
        // none reaches the callback as events::_unknown.
        for (int i = 0; i < events::_count; ++i) {
            const auto candidate = static_cast<event_type>(i);
            if (events::to_string(candidate) == name) {
                type = candidate;
                break;
            }
        }
        return callback(type);
    });
}

void shm_status::remove() {
    // Removal also drops the anchor from the unaccepted set, so get_unaccepted no longer reports
    // it.
    m_redis_context.get_set(keys::set())->rem(m_uid);
    m_unaccepted->rem(m_uid);
    m_events->clear();
}

shm_status shm_status::create(redis::context& _redis_context, accessor& _context, const std::string& _uid) {
    shm_status result(_uid, _redis_context, _context);
    // Only the uid is registered; a new record is not listed as unaccepted until its first event
    // change.
    _redis_context.get_set(keys::set())->add(_uid);
    return result;
}

std::vector<std::string> shm_status::get_unaccepted(accessor& context) {
    std::vector<std::string> uids;
    // Members are copied out before returning, so callers may call set_accepted while walking the
    // result.
    context.get_events().get_redis_context().get_set(keys::unaccepted())->for_each_member(
        [&uids](const std::string& uid) {
            uids.push_back(uid);
            return true;
        });
    return uids;
}

void shm_status::set_accepted(accessor& context, const std::string& uid) {
    context.get_events().get_redis_context().get_set(keys::unaccepted())->rem(uid);
}

} // namespace orv::context
