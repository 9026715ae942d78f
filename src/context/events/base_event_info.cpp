/*
 * Stores an event's raised flag, id and raise time in its Redis hash. Checks make sure the id and
 * time are read or retimed only while the event is raised.
 */
#include "context/events/base_event_info.h"

#include "utils/exceptions.h"

#include <cstdint>
#include <sstream>

namespace orv::context::events {

// field() uses m_data and m_redis_context, which are declared before the three wrappers and so are
// ready when the wrappers are made.
base_event_info::base_event_info(const redis::key& data_key, event_type type,
                                 redis::context& redis_context, accessor& context)
    : m_data(redis_context.get_hash(data_key)), m_redis_context(redis_context), m_context(context),
      m_type(type), m_is_raised(field("raised")), m_event_id(field("id")),
      m_raise_time(field("raise_time")) {}

redis::string_wrapper base_event_info::field(const char* name) const {
    return redis::string_wrapper::from_hash(m_redis_context, *m_data, redis::key(name));
}

void base_event_info::remove() {
    // A raised event must be cleared before its record is removed.
    ORV_CHECK(! is_raised());
    m_data->clear();
}

event_info::event_type base_event_info::get_type() const { return m_type; }

// The flag goes up only after the id and time are written; clear() lowers it before emptying them.
void base_event_info::set(const event_id& id, const timestamp& raise_time) {
    m_event_id.set(id);
    m_raise_time.set(raise_time.serialize());
    m_is_raised.set(true);
}

void base_event_info::clear() {
    m_is_raised.set(false);
    m_raise_time.set("");
    m_event_id.set("");
}

bool base_event_info::is_raised() const { return m_is_raised.get(); }

event_info::event_id base_event_info::get_id() const {
    ORV_CHECK(is_raised());
    return m_event_id.get();
}

void base_event_info::set_raise_time(const timestamp& raise_time) {
    ORV_CHECK(is_raised());
    m_raise_time.set(raise_time.serialize());
}

event_info::timestamp base_event_info::get_raise_time() const {
    ORV_CHECK(is_raised());
    // The serialized form starts with the seconds and the milliseconds.
    std::istringstream in(m_raise_time.get());
    std::int64_t seconds = 0;
    std::int64_t milliseconds = 0;
    in >> seconds >> milliseconds;
    // Example: a stored text starting "12 345" gives 12*1000+345 = 12345 milliseconds. Text that
    // does not parse leaves both values at zero.
    return timestamp::from_milliseconds(seconds * 1000 + milliseconds);
}

} // namespace orv::context::events
