/*
 * Stores a node's reported parameters in six Redis keys named from the node's MAC under a shared
 * prefix: hashes for the TDOA biases, sync frame, network reply, battery and service mode, and a
 * set of JSON texts for the TDOA schedule. Single-value groups are read and written through
 * wrappers bound to one field of their group's hash, so clearing a group removes all its fields at
 * once. Handles get their keys through key_of, which reads m_mac only when a key is first needed,
 * so the object must stay in place while its handles are used.
 */
#include "context/node_parameters.h"

#include "redis/context.h"
#include "redis/lazy_handles.h"
#include "utils/json.h"

#include <climits>
#include <stdexcept>

namespace orv::context {

// All group keys share this prefix; for MAC "aa" the battery key is "nodes:aa:parameters:bat".
std::string node_parameters::keys::prefix(const std::string& mac) {
    return "nodes:" + mac + ":parameters";
}
redis::key node_parameters::keys::al_bs(const std::string& mac) {
    return redis::key(prefix(mac) + ":al_bs");
}
redis::key node_parameters::keys::sf(const std::string& mac) {
    return redis::key(prefix(mac) + ":sf");
}
redis::key node_parameters::keys::tdoa_schedule(const std::string& mac) {
    return redis::key(prefix(mac) + ":tdoa_schedule");
}
redis::key node_parameters::keys::nwk_rpl(const std::string& mac) {
    return redis::key(prefix(mac) + ":nwk_rpl");
}
redis::key node_parameters::keys::bat(const std::string& mac) {
    return redis::key(prefix(mac) + ":bat");
}
redis::key node_parameters::keys::service_mode(const std::string& mac) {
    return redis::key(prefix(mac) + ":service_mode");
}

// Each group's key is opened, and its text built, when the group is first
// used: a node read by a rule touches one or two of its six keys, and every
// notification about an anchor builds its node's parameters.
node_parameters::node_parameters(const std::string& mac, redis::context& redis_context,
                                 accessor& context)
    : m_mac(mac),
      m_al_bs(std::make_unique<redis::lazy_hash>(redis_context, key_of(&keys::al_bs))),
      m_sf(std::make_unique<redis::lazy_hash>(redis_context, key_of(&keys::sf))),
      m_sf_addr(redis::string_wrapper::from_hash(*m_sf, "addr")),
      m_sf_sfd(redis::string_wrapper::from_hash(*m_sf, "sfd")),
      m_tdoa_schedule(std::make_unique<redis::lazy_set>(redis_context, key_of(&keys::tdoa_schedule))),
      m_nwk_rpl(std::make_unique<redis::lazy_hash>(redis_context, key_of(&keys::nwk_rpl))),
      m_nwk_rpl_ts(redis::string_wrapper::from_hash(*m_nwk_rpl, "ts")),
      m_bat(std::make_unique<redis::lazy_hash>(redis_context, key_of(&keys::bat))),
      m_bat_mv(redis::string_wrapper::from_hash(*m_bat, "mv")),
      m_bat_pr(redis::string_wrapper::from_hash(*m_bat, "pr")),
      m_service_mode(std::make_unique<redis::lazy_hash>(redis_context, key_of(&keys::service_mode))),
      m_service_mode_value(redis::string_wrapper::from_hash(*m_service_mode, "value")),
      m_service_mode_ts(redis::string_wrapper::from_hash(*m_service_mode, "ts")),
      m_redis_context(redis_context),
      m_context(context) {}

// The returned function reads m_mac through this at each call, not at construction, which holds
// only because node_parameters can be neither copied nor assigned.
std::function<redis::key()> node_parameters::key_of(redis::key (*group_key)(const std::string& mac)) const {
    // Two pointers: held by the function itself, without an allocation.
    return [this, group_key] { return group_key(m_mac); };
}

void node_parameters::set_bias(const std::string& addr, int bias) {
    m_al_bs->set(addr, std::to_string(bias));
}

int node_parameters::get_bias(const std::string& addr) const {
    // try_get rather than get: an absent address is out of range whether or
    // not the cached copy of the hash is attached.
    const auto stored = m_al_bs->try_get(addr);
    if (!stored.first) {
        throw std::out_of_range("No TDOA bias stored for address '" + addr + "'");
    }
    // A stored empty value reads as 0; any other text goes through std::stoi, which throws
    // std::invalid_argument or std::out_of_range when the text is not an int.
    return stored.second.empty() ? 0 : std::stoi(stored.second);
}

bool node_parameters::for_each_bias(const bias_callback& callback) const {
    return m_al_bs->for_each_element([&callback](const std::string& addr, const std::string& value) {
        // Each stored text is converted with std::stoi before the callback sees it, and the
        // callback's result is returned to for_each_element.
        return callback(addr, std::stoi(value));
    });
}

void node_parameters::remove_all_biases() { m_al_bs->clear(); }

// Both fields go into the sf hash, and the number is stored as decimal text, so 7 is stored as
// "7".
void node_parameters::set_sf(const std::string& addr, unsigned sfd) {
    m_sf_addr.set(addr);
    m_sf_sfd.set(std::to_string(sfd));
}

std::string node_parameters::get_sf_addr() const { return m_sf_addr.get(); }

unsigned node_parameters::get_sf_sfd() const {
    const std::string text = m_sf_sfd.get();
    // An absent or empty field reads as 0, the same as a stored 0.
    if (text.empty()) {
        return 0;
    }
    // Read as unsigned so that every value set_sf stores reads back.
    const unsigned long value = std::stoul(text);
    // std::stoul throws std::invalid_argument on non-numeric text; a value past UINT_MAX, possible
    // where unsigned long is wider, is refused rather than truncated, as "4294967296" would be.
    if (value > UINT_MAX) {
        throw std::out_of_range("Sync-frame number out of range: " + text);
    }
    return static_cast<unsigned>(value);
}

// Clearing the whole hash drops the address and the number together, so has_sf then reads false.
void node_parameters::clear_sf() { m_sf->clear(); }
// True when either field is present, so a hash holding only one of them still counts.
bool node_parameters::has_sf() const { return m_sf->exists("addr") || m_sf->exists("sfd"); }

std::string node_parameters::to_json_text(const tdoa_schedule_item& item) {
    Json::Value object(Json::objectValue);
    object["slot"] = item.slot;
    // The key is spelled "dimention" and is read back under the same spelling in
    // for_each_tdoa_schedule_items; renaming it on one side only breaks reading of stored texts.
    object["dimention"] = item.dimension;
    object["edg_type"] = item.edg_type;
    object["section"] = item.section;
    object["margin"] = item.margin;
    object["node_id"] = item.node_id;
    object["x"] = item.x;
    object["y"] = item.y;
    object["z"] = item.z;
    return utils::json_to_string(object);
}

void node_parameters::add_tdoa_schedule_item(const tdoa_schedule_item& item) {
    // Items are kept as set members, so an item is identified only by its full text, and two items
    // with the same text are stored once.
    m_tdoa_schedule->add(to_json_text(item));
}

bool node_parameters::for_each_tdoa_schedule_items(const tdoa_schedule_item_callback& callback) const {
    return m_tdoa_schedule->for_each_member([&callback](const std::string& text) {
        // Each member is parsed and rebuilt field by field through utils::json_int_member, and the
        // callback gets a copy of the rebuilt item.
        const Json::Value object = utils::json_parse(text);
        tdoa_schedule_item item;
        item.slot = utils::json_int_member(object, "slot");
        item.dimension = utils::json_int_member(object, "dimention");
        item.edg_type = utils::json_int_member(object, "edg_type");
        item.section = utils::json_int_member(object, "section");
        item.margin = utils::json_int_member(object, "margin");
        item.node_id = utils::json_int_member(object, "node_id");
        item.x = utils::json_int_member(object, "x");
        item.y = utils::json_int_member(object, "y");
        item.z = utils::json_int_member(object, "z");
        return callback(item);
    });
}

void node_parameters::remove_all_tdoa_schedule_items() { m_tdoa_schedule->clear(); }

void node_parameters::set_nwk_rpl(const utils::timestamp& ts) { m_nwk_rpl_ts.set(ts); }
utils::timestamp node_parameters::get_nwk_rpl_ts() const { return m_nwk_rpl_ts.get(); }
void node_parameters::clear_nwk_rpl() { m_nwk_rpl->clear(); }

void node_parameters::set_bat(int mv, int pr) {
    m_bat_mv.set(mv);
    m_bat_pr.set(pr);
}
boost::optional<int> node_parameters::get_bat_mv() const { return m_bat_mv.get(); }
boost::optional<int> node_parameters::get_bat_pr() const { return m_bat_pr.get(); }
void node_parameters::clear_bat() { m_bat->clear(); }
bool node_parameters::has_bat() const { return m_bat->exists("mv") || m_bat->exists("pr"); }

void node_parameters::set_service_mode(int value, const utils::timestamp& ts) {
    m_service_mode_value.set(value);
    m_service_mode_ts.set(ts);
}
int node_parameters::get_service_mode_value() const { return m_service_mode_value.get(); }
utils::timestamp node_parameters::get_service_mode_ts() const { return m_service_mode_ts.get(); }
void node_parameters::clear_service_mode() { m_service_mode->clear(); }
bool node_parameters::has_service_mode() const {
    return m_service_mode->exists("value") || m_service_mode->exists("ts");
}

// Clears every group, one key after another: the six handles are cleared in turn rather than in
// one step.
void node_parameters::remove() {
    m_al_bs->clear();
    m_sf->clear();
    m_nwk_rpl->clear();
    m_tdoa_schedule->clear();
    m_bat->clear();
    m_service_mode->clear();
}

} // namespace orv::context
