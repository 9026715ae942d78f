/*
 * Maps each event kind the agent raises to where its record lives and what it holds, and
 * implements event_record on top of that map. record_kind indexes event_record_kinds by type once.
 * record_key asks it for the kind's family, takes that family's prefix and joins owner and kind
 * text into one key. The keys helpers and the constructor build every Redis key through
 * record_key, so a kind missing from the list cannot be opened at all. A record then reads and
 * writes "raised", "id" and "raise_time" in its data hash, and extra_field and extra_hash admit
 * only the names listed for its kind.
 */
#include "context/events/event_record.h"

#include "context/anchor.h"
#include "context/module.h"
#include "context/sublocation.h"
#include "utils/exceptions.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orv::context::events {

namespace {

using namespace orv::events;

// The prefixes are computed once, on the first call; key_family::server, and any value outside the
// enumeration, falls through to "server".
const std::string& family_prefix(key_family family) {
    static const std::string server = "server";
    static const std::string anchors = anchor::keys::prefix();
    static const std::string sublocations = sublocation::keys::prefix();
    static const std::string modules = module::keys::prefix();
    switch (family) {
    case key_family::anchors:
        return anchors;
    case key_family::sublocations:
        return sublocations;
    case key_family::modules:
        return modules;
    case key_family::server:
        break;
    }
    return server;
}

// A linear search is enough here, since no kind lists more than two names.
bool lists(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// A type absent from this list, such as ZMQ_DISCONNECT or HIGH_CPU_USAGE, has no record, and
// record_kind throws for it.
const std::vector<event_record_kind>& event_record_kinds() {
    using f = key_family;
    static const std::vector<event_record_kind> kinds = {
        {AGENT_HAS_STARTED, f::server, INFO, {}, {}},
        {AGENT_HAS_STOPPED, f::server, INFO, {}, {}},
        {MODULE_FAILED_EMER, f::modules, EMERGENCY, {}, {}},
        {MODULE_FAILED_CRITICAL, f::modules, CRITICAL, {}, {}},
        {MODULE_INFO, f::modules, INFO, {"current_info"}, {}},
        {SITE_DISCONNECTED, f::sublocations, EMERGENCY, {"site_is_deleting"}, {"bridges_statuses"}},
        {NWK_SERVICE_MODE, f::sublocations, WARNING, {}, {}},
        {LSB_STARTED, f::sublocations, INFO, {"site_is_deleting"}, {}},
        {LSB_STOPPED, f::sublocations, CRITICAL, {"site_is_deleting"}, {}},
        {LSB_AUTOSTART_DISABLED, f::sublocations, WARNING, {}, {}},
        {BATTERY_LEVEL, f::anchors, INFO, {"pr"}, {}},
        {DEVICE_LOW_BATTERY, f::anchors, WARNING, {}, {}},
        {ANCHOR_REBOOT, f::anchors, WARNING, {}, {}},
        {FREQUENT_REBOOT, f::anchors, WARNING, {"last_anounce_time"}, {}},
        {UNRESPONSIVE_NODE, f::anchors, CRITICAL, {"is_anchor_unresponsive", "anchor_became_unresponsive_time"}, {}},
        {TDOA_BIAS_CHANGE, f::anchors, WARNING, {}, {"biases"}},
        {TDOA_BIAS_EXCEEDS_THRESHOLD, f::anchors, WARNING, {}, {}},
        {NODE_SYNC_LOST, f::anchors, WARNING, {}, {}},
        {ANCHOR_SYNC_MASTER, f::anchors, WARNING, {}, {}},
        {SCHEDULE_DIFFERS, f::anchors, CRITICAL, {}, {}},
        {BRIDGE_ETH_DOWN, f::anchors, CRITICAL, {"pending_set_time"}, {}},
        {NODE_REPORT, f::anchors, INFO, {"last_hw", "last_sw"}, {}},
        {BRIDGE_LINK_HIGH_LATENCY, f::anchors, CRITICAL, {"send_time", "number_of_sends"}, {}},
    };
    return kinds;
}

const event_record_kind& record_kind(orv::events::event_type type) {
    // Asked for every record a rule opens: found by the kind's number.
    static const auto by_type = [] {
        // There is one slot per event_type below _count, and the slots of kinds missing from the
        // list stay null; if a type were listed twice, the later entry would win.
        std::array<const event_record_kind*, orv::events::_count> table{};
        for (const auto& kind : event_record_kinds()) {
            table[static_cast<std::size_t>(kind.type)] = &kind;
        }
        return table;
    }();
    // A negative type converts to a huge index and fails the bounds check, as do _count and
    // _unknown (27 and 28 against 27 slots).
    const auto index = static_cast<std::size_t>(type);
    if (index >= by_type.size() || by_type[index] == nullptr) {
        throw std::out_of_range("no event record kind " + std::to_string(static_cast<int>(type)));
    }
    return *by_type[index];
}

namespace {

// "<family>:<owner>:<kind>" (no owner for the server's kinds) and `suffix`, built
// in one allocation: every rule opens a record for each update it judges.
std::string record_key(const std::string& owner, orv::events::event_type type, const char* suffix,
                       const std::string& name = std::string()) {
    // Throws std::out_of_range for a kind without an entry, before any text is built.
    const auto family = record_kind(type).family;
    const std::string& head = family_prefix(family);
    const auto& kind = orv::events::to_string(type);
    std::string key;
    // The 8 spare bytes cover the two colons and a suffix of up to six characters, such as
    // ":data".
    key.reserve(head.size() + owner.size() + kind.size() + name.size() + 8);
    key.append(head).append(1, ':');
    // Server kinds skip the owner even when one is passed, so AGENT_HAS_STARTED with suffix
    // ":data" gives "server:AGENT_HAS_STARTED:data" for any owner.
    if (family != key_family::server) {
        key.append(owner).append(1, ':');
    }
    key.append(kind).append(suffix).append(name);
    return key;
}

} // namespace

std::string event_record::keys::prefix(const std::string& owner, event_type type) {
    return record_key(owner, type, "");
}

redis::key event_record::keys::data(const std::string& owner, event_type type) {
    return redis::key(record_key(owner, type, ":data"));
}

redis::key event_record::keys::extra_hash(const std::string& owner, event_type type, const std::string& name) {
    return redis::key(record_key(owner, type, ":", name));
}

// m_data is declared before the three wrappers, so it is opened first and field() can bind them to
// it; declaring it after them would let them read m_data before it is set. Throws for a kind
// without an entry.
event_record::event_record(const std::string& owner_uid, event_type type, redis::context& redis_context,
                           accessor& context)
    : m_data(redis_context.get_hash(keys::data(owner_uid, type))), m_redis_context(redis_context),
      m_context(context), m_type(type), m_is_raised(field("raised")), m_event_id(field("id")),
      m_raise_time(field("raise_time")), m_owner_uid(owner_uid) {}

redis::string_wrapper event_record::field(const char* name) const {
    return redis::string_wrapper::from_hash(*m_data, name);
}

event_record::event_type event_record::get_type() const { return m_type; }

// Clears only the data hash; the kind's extra hashes live at other keys and stay in place.
void event_record::remove() {
    ORV_CHECK(! is_raised());
    m_data->clear();
}

// The flag is written after the id and time here and before them in clear(), so it goes up last
// and comes down first.
void event_record::set(const event_id& id, const timestamp& raise_time) {
    m_event_id.set(id);
    m_raise_time.set(raise_time.serialize());
    m_is_raised.set(true);
}

void event_record::clear() {
    m_is_raised.set(false);
    m_raise_time.set("");
    m_event_id.set("");
}

bool event_record::is_raised() const { return m_is_raised.get(); }

event_record::event_id event_record::get_id() const {
    ORV_CHECK(is_raised());
    return m_event_id.get();
}

void event_record::set_raise_time(const timestamp& raise_time) {
    ORV_CHECK(is_raised());
    m_raise_time.set(raise_time.serialize());
}

// Parses the text that set or set_raise_time stored with timestamp::serialize.
event_record::timestamp event_record::get_raise_time() const {
    ORV_CHECK(is_raised());
    return timestamp::deserialize(m_raise_time.get());
}

// For example, extra_field("pr") passes for BATTERY_LEVEL, whose entry lists it, and fails the
// check for DEVICE_LOW_BATTERY, which lists nothing.
redis::string_wrapper event_record::extra_field(const char* name) const {
    ORV_CHECK(lists(record_kind(get_type()).extra_fields, name));
    return field(name);
}

// Each call opens a new handle at prefix + ":" + name, such as the ":bridges_statuses" hash of a
// SITE_DISCONNECTED record.
std::unique_ptr<redis::hash> event_record::extra_hash(const char* name) const {
    ORV_CHECK(lists(record_kind(get_type()).extra_hashes, name));
    return get_redis_context().get_hash(keys::extra_hash(m_owner_uid, get_type(), name));
}

} // namespace orv::context::events
