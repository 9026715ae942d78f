/*
 * Keeps the SITE_DISCONNECTED record of a sublocation: the common fields, a "site_is_deleting"
 * flag, and a hash from bridge uid to "true" or "false". The constructor opens the flag through
 * extra_field and the hash through extra_hash. Both are admitted only because this kind lists
 * them. The statuses hash sits at the record's prefix + ":bridges_statuses", apart from the data
 * hash, so remove() leaves it in place.
 */
#include "context/events/site/site_disconnected_info.h"

namespace orv::context::events {

std::string site_disconnected_info::keys::prefix(const std::string& owner) {
    return event_record::keys::prefix(owner, orv::events::SITE_DISCONNECTED);
}

redis::key site_disconnected_info::keys::data(const std::string& owner) {
    return event_record::keys::data(owner, orv::events::SITE_DISCONNECTED);
}

// This is the same key that extra_hash("bridges_statuses") opens in the constructor.
redis::key site_disconnected_info::keys::bridges_statuses(const std::string& owner) {
    return event_record::keys::extra_hash(owner, orv::events::SITE_DISCONNECTED, "bridges_statuses");
}

// The statuses hash is opened once and its handle is kept for the record's lifetime.
site_disconnected_info::site_disconnected_info(const std::string& sublocation_uid,
                                               redis::context& redis_context, accessor& context)
    : event_record(sublocation_uid, orv::events::SITE_DISCONNECTED, redis_context, context),
      m_site_is_deleting(extra_field("site_is_deleting")), m_bridges_statuses(extra_hash("bridges_statuses")) {}

bool site_disconnected_info::get_site_is_deleting() const { return m_site_is_deleting.get(); }
void site_disconnected_info::set_site_is_deleting(bool value) { m_site_is_deleting.set(value); }

bool site_disconnected_info::has_bridge_status(const std::string& bridge_uid) const {
    return m_bridges_statuses->exists(bridge_uid);
}

// The status is stored as the text "true" or "false", and for_each_bridge_status maps it back to a
// bool.
void site_disconnected_info::set_bridge_status(const std::string& bridge_uid, bool responsive) {
    m_bridges_statuses->set(bridge_uid, responsive ? "true" : "false");
}

void site_disconnected_info::delete_bridge_status(const std::string& bridge_uid) {
    m_bridges_statuses->del(bridge_uid);
}

void site_disconnected_info::clear_bridges_statuses() { m_bridges_statuses->clear(); }

bool site_disconnected_info::for_each_bridge_status(const bridge_status_callback& callback) const {
    // Any stored value other than exactly "true" reads as unresponsive; the callback's result goes
    // back to for_each_element, so returning false stops the walk.
    return m_bridges_statuses->for_each_element(
        [&](const std::string& uid, const std::string& value) { return callback(uid, value == "true"); });
}

} // namespace orv::context::events
