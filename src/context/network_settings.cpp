/*
 * Stores one project's network settings: a hash keyed by the project uid, holding an enabled flag,
 * an optional enable time and an optional duration. The project uid is also listed in
 * "network_settings:set". create only registers the uid and writes no field, so a fresh record's
 * getters read absent fields. remove unregisters the uid and then clears the hash.
 */
#include "context/network_settings.h"

#include "redis/context.h"

namespace orv::context {

std::string network_settings::keys::prefix() { return "network_settings"; }
redis::key network_settings::keys::set() { return redis::key(prefix() + ":set"); }
redis::key network_settings::keys::data(const std::string& uid) {
    return redis::key(prefix() + ":" + uid + ":data");
}

// m_uid is the project uid given to create, so each project has at most one settings hash, at
// "network_settings:<project uid>:data".
network_settings::network_settings(std::string uid, redis::context& redis_context,
                                   accessor& context)
    : m_uid(std::move(uid)),
      m_data(redis_context.get_hash(keys::data(m_uid))),
      m_enabled(redis::string_wrapper::from_hash(*m_data, "enabled")),
      m_enabled_at(redis::string_wrapper::from_hash(*m_data, "enabled_at")),
      m_duration(redis::string_wrapper::from_hash(*m_data, "duration")),
      m_redis_context(redis_context),
      m_context(context) {}

network_settings network_settings::create(redis::context& _redis_context, accessor& _context,
                                          const std::string& _project_uid) {
    // No field is written here: enabled, enabled_at and duration stay absent until their setters
    // run. Creating twice for the same project leaves one member in the set, since a Redis set
    // holds each member once.
    network_settings object(_project_uid, _redis_context, _context);
    _redis_context.get_set(keys::set())->add(_project_uid);
    return object;
}

bool network_settings::get_enabled() const { return m_enabled.get(); }
void network_settings::set_enabled(bool enabled) { m_enabled.set(enabled); }

boost::optional<utils::timestamp> network_settings::get_enabled_at() const {
    return m_enabled_at.get();
}
void network_settings::set_enabled_at(const boost::optional<utils::timestamp>& enabled_at) {
    m_enabled_at.set(enabled_at);
}

boost::optional<int> network_settings::get_duration() const { return m_duration.get(); }
void network_settings::set_duration(boost::optional<int> duration) { m_duration.set(duration); }

void network_settings::remove() {
    // The uid leaves the set before the hash is cleared. If the clear fails, the fields remain
    // without their uid being listed.
    m_redis_context.get_set(keys::set())->rem(m_uid);
    m_data->clear();
}

} // namespace orv::context
