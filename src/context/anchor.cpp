/*
 * Implements the anchor record: a Redis hash of text fields, plus membership in the anchors set
 * and its sublocation's anchor set, and a binding to a node by MAC. create writes the fields,
 * joins the parent, builds the shm status and only then registers the uid. remove unregisters
 * first and clears the hash last. MAC and sublocation writes go through shared helpers that keep
 * both sides of each link in step.
 */
#include "context/anchor.h"

#include "context/accessor.h"
#include "context/id_key.h"
#include "context/node.h"
#include "context/node_binding.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/parent_link.h"
#include "context/shm_status.h"
#include "context/sublocation.h"
#include "redis/context.h"
#include "utils/exceptions.h"

namespace orv::context {

std::string anchor::keys::prefix() { return "anchors"; }
redis::key anchor::keys::set() { return redis::key(prefix() + ":set"); }
redis::key anchor::keys::data(const std::string& uid) {
    return detail::id_key(prefix(), uid, ":data");
}

namespace {
// Identity conversion, so the remembered MAC field yields the stored text unchanged.
std::string text_of(const std::string& text) { return text; }
} // namespace

// Writes nothing to Redis. m_uid and m_data are declared before the wrappers, so the hash exists
// when each wrapper is bound to it.
anchor::anchor(std::string uid, redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)),
      m_data(redis_context.get_hash(keys::data(m_uid))),
      m_name(redis::string_wrapper::from_hash(*m_data, "name")),
      m_type(redis::string_wrapper::from_hash(*m_data, "type")),
      m_mac(redis::string_wrapper::from_hash(*m_data, "mac")),
      m_sublocation_uid(redis::string_wrapper::from_hash(*m_data, "sublocation_uid")),
      m_location_uid(redis::string_wrapper::from_hash(*m_data, "location_uid")),
      m_project_uid(redis::string_wrapper::from_hash(*m_data, "project_uid")),
      m_company_uid(redis::string_wrapper::from_hash(*m_data, "company_uid")),
      m_responsive(redis::string_wrapper::from_hash(*m_data, "is_responsive")),
      m_mac_read(*m_data, "mac", &text_of),
      m_redis_context(redis_context),
      m_context(context) {}

anchor anchor::create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                      const std::string& _name, const std::string& _type,
                      const std::string& _sublocation_uid, const std::string& _location_uid,
                      const std::string& _project_uid, const std::string& _company_uid) {
    // Fails before any write when the sublocation is unknown, so set_sublocation_uid below has a
    // parent to join.
    ORV_CHECK(_context.get_sublocations().is_exists( _sublocation_uid ));

    anchor object(_uid, _redis_context, _context);
    object.set_name(_name);
    object.set_type(_type);
    object.set_mac("");
    object.set_sublocation_uid(_sublocation_uid);
    object.set_location_uid(_location_uid);
    object.set_project_uid(_project_uid);
    object.set_company_uid(_company_uid);
    _context.get_objects_creator().create_shm_status(_uid);

    // Registered last: a half-built anchor is not visible through the repository.
    _redis_context.get_set(keys::set())->add(_uid);
    return object;
}

const node& anchor::get_node() const {
    const std::string mac = get_mac();
    auto& nodes = m_context.get_nodes();
    // The cached node is rebuilt when there is none, when its MAC differs from the stored one (the
    // MAC changed, say, from A to B), or when the MAC is no longer registered.
    if (!m_node || m_node->get_mac() != mac || !nodes.is_exists(mac)) {
        m_node = std::make_unique<node>(nodes.get(mac));
    }
    return *m_node;
}

std::string anchor::get_name() const { return m_name.get(); }
void anchor::set_name(const std::string& name) { m_name.set(name); }
std::string anchor::get_type() const { return m_type.get(); }
// Exact, case-sensitive match on the stored type text.
bool anchor::is_bridge() const { return m_type.get() == "BRIDGE"; }
void anchor::set_type(const std::string& type) { m_type.set(type); }

std::string anchor::get_mac() const { return m_mac_read.get(); }

void anchor::set_mac(const std::string& mac) {
    // The helper gets the MAC field and the node's getter and setter, so it can reach both sides
    // of the binding.
    detail::bind_to_node(m_context, m_context.get_anchors(), m_uid, mac, m_mac, &anchor::m_mac,
                         &node::get_anchor_uid, &node::set_anchor_uid);
}

std::string anchor::release_unregistered_node() {
    return detail::release_unregistered_node(m_context, m_mac);
}

std::string anchor::get_sublocation_uid() const { return m_sublocation_uid.get(); }

void anchor::set_sublocation_uid(const std::string& uid) {
    detail::move_to_parent(m_context.get_sublocations(), m_uid, m_sublocation_uid, uid, &sublocation::add_anchor,
                           &sublocation::remove_anchor);
}

std::string anchor::get_location_uid() const { return m_location_uid.get(); }
void anchor::set_location_uid(const std::string& uid) { m_location_uid.set(uid); }
std::string anchor::get_project_uid() const { return m_project_uid.get(); }
void anchor::set_project_uid(const std::string& uid) { m_project_uid.set(uid); }
std::string anchor::get_company_uid() const { return m_company_uid.get(); }
void anchor::set_company_uid(const std::string& uid) { m_company_uid.set(uid); }

bool anchor::get_responsive() const { return m_responsive.get(); }
void anchor::set_responsive(bool responsive) { m_responsive.set(responsive); }

void anchor::remove() {
    // Unregistered first, so a removal that stops midway leaves no half-removed anchor listed in
    // the repository.
    m_redis_context.get_set(keys::set())->rem(m_uid);

    // Read through m_mac rather than the remembered field. The node is cleared only when it still
    // names this anchor, so a node already rebound to another anchor keeps that binding.
    const std::string mac = m_mac.get();
    if (!mac.empty()) {
        auto bound = m_context.get_nodes().get(mac);
        if (bound.get_anchor_uid() == m_uid) {
            bound.set_anchor_uid("");
        }
    }
    // A sublocation removed before its anchors has taken its anchor set with it.
    detail::leave_parent(m_context.get_sublocations(), m_uid, m_sublocation_uid.get(), &sublocation::remove_anchor);
    m_context.get_shm_statuses().remove(m_uid);
    // Cleared last, after every other record that refers to this anchor.
    m_data->clear();
}

} // namespace orv::context
