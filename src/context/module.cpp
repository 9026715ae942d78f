/*
 * Stores a module as one Redis hash of text fields (name, state, state change time, version), plus
 * its uid in "modules:set". create writes all four fields and then adds the uid to the set. remove
 * takes the uid out of the set and then clears the hash. The state change time is kept as the text
 * of utils::timestamp::serialize and parsed back with deserialize on each read.
 */
#include "context/module.h"

namespace orv::context {

std::string module::keys::prefix() { return "modules"; }
redis::key module::keys::set() { return redis::key(prefix() + ":set"); }
redis::key module::keys::data(const std::string& uid) { return redis::key(prefix() + ":" + uid + ":data"); }

// Every field wrapper is built from *m_data, so they rely on m_data being initialised before them.
module::module(std::string uid, redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)), m_data(redis_context.get_hash(keys::data(m_uid))),
      m_name(redis::string_wrapper::from_hash(*m_data, "name")),
      m_state(redis::string_wrapper::from_hash(*m_data, "state")),
      m_state_change_time(redis::string_wrapper::from_hash(*m_data, "state_change_time")),
      m_version(redis::string_wrapper::from_hash(*m_data, "version")),
      m_redis_context(redis_context), m_context(context) {}

std::string module::get_name() const { return m_name.get(); }
void module::set_name(const std::string& name) { m_name.set(name); }
std::string module::get_state() const { return m_state.get(); }
void module::set_state(const std::string& state) { m_state.set(state); }

utils::timestamp module::get_state_change_time() const {
    // Parsed again on every call; no timestamp is cached in the object.
    return utils::timestamp::deserialize(m_state_change_time.get());
}

void module::set_state_change_time(const utils::timestamp& time) { m_state_change_time.set(time.serialize()); }

std::string module::get_version() const { return m_version.get(); }
void module::set_version(const std::string& version) { m_version.set(version); }

void module::remove() {
    // Set removal and hash clearing are separate writes. If the second fails, the uid is already
    // gone from the set while its fields remain.
    m_redis_context.get_set(keys::set())->rem(m_uid);
    m_data->clear();
}

module module::create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                      const std::string& _name, const std::string& _state,
                      const utils::timestamp& _state_change_time, const std::string& _version) {
    module result(_uid, _redis_context, _context);
    result.set_name(_name);
    result.set_state(_state);
    result.set_state_change_time(_state_change_time);
    result.set_version(_version);
    // The uid is added only after all four fields are written.
    _redis_context.get_set(keys::set())->add(_uid);
    return result;
}

} // namespace orv::context
