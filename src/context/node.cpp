/*
 * Stores one radio node as a Redis hash keyed by its MAC, with the MAC listed in "nodes:set" and a
 * node_parameters record opened on demand. The node keeps its side of the anchor and trackable
 * bindings. set_anchor_uid and set_trackable_uid refuse a non-empty uid that is not registered.
 * remove clears the binding on the anchor and trackable before it unregisters the node. create
 * writes defaults for the id, anchor binding, versions, parent and battery flags before
 * registering the MAC.
 */
#include "context/node.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/id_key.h"
#include "context/objects_repository.h"
#include "context/trackable.h"
#include "redis/context.h"
#include "utils/exceptions.h"

namespace orv::context {

std::string node::keys::prefix() { return "nodes"; }
redis::key node::keys::set() { return redis::key(prefix() + ":set"); }
redis::key node::keys::data(const std::string& mac) {
    // For MAC "aa:bb" this gives "nodes:aa:bb:data"; colons in the MAC land inside the key as they
    // are.
    return detail::id_key(prefix(), mac, ":data");
}

// m_announce_time and m_announce_time_read both name the "anounce_time" field. Writes go through
// the first as serialized text, and reads through the second, which parses with
// utils::timestamp::deserialize.
node::node(std::string mac, redis::context& redis_context, accessor& context)
    : m_mac(std::move(mac)),
      m_data(redis_context.get_hash(keys::data(m_mac))),
      m_uid(redis::string_wrapper::from_hash(*m_data, "uid")),
      m_name(redis::string_wrapper::from_hash(*m_data, "name")),
      m_project_uid(redis::string_wrapper::from_hash(*m_data, "project_uid")),
      m_company_uid(redis::string_wrapper::from_hash(*m_data, "company_uid")),
      m_anchor_uid(redis::string_wrapper::from_hash(*m_data, "anchor_uid")),
      m_trackable_uid(redis::string_wrapper::from_hash(*m_data, "trackable_uid")),
      m_hw(redis::string_wrapper::from_hash(*m_data, "hw")),
      m_sw(redis::string_wrapper::from_hash(*m_data, "sw")),
      m_parent(redis::string_wrapper::from_hash(*m_data, "parent")),
      m_node_id(redis::string_wrapper::from_hash(*m_data, "node_id")),
      m_low_bat(redis::string_wrapper::from_hash(*m_data, "low_bat")),
      m_announce_time(redis::string_wrapper::from_hash(*m_data, "anounce_time")),
      m_last_WIN_notify_time(redis::string_wrapper::from_hash(*m_data, "last_WIN_notify_time")),
      m_battery_powered(redis::string_wrapper::from_hash(*m_data, "battery_powered")),
      m_announce_time_read(*m_data, "anounce_time", &utils::timestamp::deserialize),
      m_redis_context(redis_context),
      m_context(context) {}

node node::create(redis::context& _redis_context, accessor& _context, const std::string& mac) {
    node object(mac, _redis_context, _context);
    // Writes node_id "0" so that get_node_id's std::stoi finds a number on a fresh node instead of
    // throwing.
    object.set_node_id(0);
    // An empty uid means unbound, and set_anchor_uid accepts it without a registry lookup. The
    // uid, name, project, company and trackable fields are not written here.
    object.set_anchor_uid("");
    object.set_hw("");
    object.set_sw("");
    object.set_parent("");
    object.set_battery_powered(false);
    object.set_low_bat(false);
    // The MAC is registered only after every default above is written.
    _redis_context.get_set(keys::set())->add(mac);
    return object;
}

node_parameters& node::parameters() const {
    // Built on the first call and reused after that. m_parameters is mutable so const getters can
    // open it. Its record is keyed by the same MAC.
    if (!m_parameters) {
        m_parameters = std::make_unique<node_parameters>(m_mac, m_redis_context, m_context);
    }
    return *m_parameters;
}

std::string node::get_uid() const { return m_uid.get(); }
void node::set_uid(const std::string& uid) { m_uid.set(uid); }

boost::optional<std::string> node::get_name() const { return m_name.get(); }
void node::set_name(const boost::optional<std::string>& name) { m_name.set(name); }
boost::optional<std::string> node::get_project_uid() const { return m_project_uid.get(); }
void node::set_project_uid(const boost::optional<std::string>& uid) { m_project_uid.set(uid); }
boost::optional<std::string> node::get_company_uid() const { return m_company_uid.get(); }
void node::set_company_uid(const boost::optional<std::string>& uid) { m_company_uid.set(uid); }

std::string node::get_anchor_uid() const { return m_anchor_uid.get(); }
void node::set_anchor_uid(const std::string& _uid) {
    // An empty uid clears the link with no lookup. A non-empty one must be registered, or
    // ORV_CHECK fails before the field changes. Only the node side is written here.
    ORV_CHECK(_uid.empty() || m_context.get_anchors().is_exists( _uid ));
    m_anchor_uid.set(_uid);
}

std::string node::get_trackable_uid() const { return m_trackable_uid.get(); }
void node::set_trackable_uid(const std::string& _uid) {
    ORV_CHECK(_uid.empty() || m_context.get_trackables().is_exists( _uid ));
    m_trackable_uid.set(_uid);
}

std::string node::get_hw() const { return m_hw.get(); }
void node::set_hw(const std::string& hw) { m_hw.set(hw); }
std::string node::get_sw() const { return m_sw.get(); }
void node::set_sw(const std::string& sw) { m_sw.set(sw); }
std::string node::get_parent() const { return m_parent.get(); }
void node::set_parent(const std::string& parent) { m_parent.set(parent); }

// For example, "42" gives 42. std::stoi stops at the first non-digit, so "42abc" also gives 42.
int node::get_node_id() const { return std::stoi(m_node_id.get()); }
void node::set_node_id(int node_id) { m_node_id.set(std::to_string(node_id)); }

bool node::get_low_bat() const { return m_low_bat.get(); }
void node::set_low_bat(bool low_bat) { m_low_bat.set(low_bat); }
bool node::get_battery_powered() const { return m_battery_powered.get(); }
void node::set_battery_powered(bool battery_powered) { m_battery_powered.set(battery_powered); }

utils::timestamp node::get_announce_time() const { return m_announce_time_read.get(); }
void node::set_announce_time(const utils::timestamp& ts) { m_announce_time.set(ts.serialize()); }

utils::timestamp node::get_last_WIN_notify_time() const {
    return utils::timestamp::deserialize(m_last_WIN_notify_time.get());
}
void node::set_last_WIN_notify_time(const utils::timestamp& ts) {
    m_last_WIN_notify_time.set(ts.serialize());
}

void node::remove() {
    // Unbinding goes through the anchor and trackable records, which fetch
    // this node by MAC: it must still be registered here.
    const std::string anchor_uid = m_anchor_uid.get();
    if (!anchor_uid.empty()) {
        // The anchor side is unbound with an empty MAC and the trackable side with boost::none,
        // matching their two set_mac signatures.
        m_context.get_anchors().get(anchor_uid).set_mac("");
    }
    const std::string trackable_uid = m_trackable_uid.get();
    if (!trackable_uid.empty()) {
        m_context.get_trackables().get(trackable_uid).set_mac(boost::none);
    }
    // Unregistered only after both bindings are cleared, since those calls fetch this node by MAC.
    m_redis_context.get_set(keys::set())->rem(m_mac);
    // parameters() opens the parameters record if it was never used, so it is removed whether or
    // not it was opened before.
    parameters().remove();
    // Cleared last, after both binding fields were read above.
    m_data->clear();
}

} // namespace orv::context
