/*
 * Keeps a trackable object as fields of one hash keyed by its uid, and keeps its uid in a shared
 * set of trackables. The MAC field links it to a node, whose own field names the trackable back.
 * Setting the MAC goes through the shared node-binding helper, which is given the accessors of
 * both sides. Removal undoes the node's side itself.
 */
#include "context/trackable.h"

#include "context/accessor.h"
#include "context/id_key.h"
#include "context/node.h"
#include "context/node_binding.h"
#include "context/objects_repository.h"
#include "redis/context.h"

namespace orv::context {

std::string trackable::keys::prefix() { return "trackables"; }
redis::key trackable::keys::set() { return redis::key(prefix() + ":set"); }
redis::key trackable::keys::data(const std::string& uid) {
    return detail::id_key(prefix(), uid, ":data");
}

trackable::trackable(std::string uid, redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)),
      m_data(redis_context.get_hash(keys::data(m_uid))),
      m_name(redis::string_wrapper::from_hash(*m_data, "name")),
      m_mac(redis::string_wrapper::from_hash(*m_data, "mac")),
      m_sublocation_uid(redis::string_wrapper::from_hash(*m_data, "sublocation_uid")),
      m_project_uid(redis::string_wrapper::from_hash(*m_data, "project_uid")),
      m_company_uid(redis::string_wrapper::from_hash(*m_data, "company_uid")),
      m_redis_context(redis_context),
      m_context(context) {}

trackable trackable::create(redis::context& _redis_context, accessor& _context,
                            const std::string& _uid, const std::string& _name,
                            const std::string& _project_uid, const std::string& _company_uid) {
    // Every field is written, missing ones as nothing, before the uid joins the set, so a
    // registered trackable has all its fields.
    trackable object(_uid, _redis_context, _context);
    object.set_name(_name);
    object.set_mac(boost::none);
    object.set_sublocation_uid(boost::none);
    object.set_project_uid(_project_uid);
    object.set_company_uid(_company_uid);
    _redis_context.get_set(keys::set())->add(_uid);
    return object;
}

std::string trackable::get_name() const { return m_name.get(); }
void trackable::set_name(const std::string& name) { m_name.set(name); }

boost::optional<std::string> trackable::get_mac() const {
    std::string mac = m_mac.get();
    // Empty text maps to none: "" gives none, and "aa:bb" gives that text.
    if (mac.empty()) {
        return boost::none;
    }
    return mac;
}

void trackable::set_mac(boost::optional<std::string> mac) {
    // No MAC is passed on as the empty text, the form get_mac reads back as none.
    detail::bind_to_node(m_context, m_context.get_trackables(), m_uid, mac.value_or(""), m_mac,
                         &trackable::m_mac, &node::get_trackable_uid, &node::set_trackable_uid);
}

std::string trackable::release_unregistered_node() {
    return detail::release_unregistered_node(m_context, m_mac);
}

boost::optional<std::string> trackable::get_sublocation_uid() const {
    return m_sublocation_uid.get();
}
void trackable::set_sublocation_uid(boost::optional<std::string> uid) {
    m_sublocation_uid.set(uid);
}

std::string trackable::get_project_uid() const { return m_project_uid.get(); }
void trackable::set_project_uid(const std::string& uid) { m_project_uid.set(uid); }
std::string trackable::get_company_uid() const { return m_company_uid.get(); }
void trackable::set_company_uid(const std::string& uid) { m_company_uid.set(uid); }

void trackable::remove() {
    // The node's link is cleared only while it still names this trackable, so a node since bound
    // to another trackable keeps that link.
    m_redis_context.get_set(keys::set())->rem(m_uid);

    const std::string mac = m_mac.get();
    if (!mac.empty()) {
        auto bound = m_context.get_nodes().get(mac);
        if (bound.get_trackable_uid() == m_uid) {
            bound.set_trackable_uid("");
        }
    }
    // The hash is cleared last, after the MAC has been read from it.
    m_data->clear();
}

} // namespace orv::context
