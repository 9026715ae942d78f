/*
 * Applies the local server's change notifications to the site context and announces each change
 * through the distributor. on_notify takes the message time from "ts" seconds plus "ms"
 * milliseconds, then dispatches on "object" to one handler per kind. Most handlers either delete a
 * record, announcing it before removal or handing it to the deletion cascades, or create it when
 * missing and overwrite its fields. Radio messages also have a text path: is_ignored_notify and
 * take_WIN_notify read the raw text member by member through WIN_head, and take_WIN_notify and
 * on_WIN_notify both end in apply_WIN. Node parameter messages go through on_param_p, which reads
 * every parameter into a deferred write before fetching the node and applying the writes in a
 * fixed order; node changes reach listeners through notify_node_owners.
 */
#include "data_synchronization/context_updater.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/company.h"
#include "context/location.h"
#include "context/network_settings.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "context/trackable.h"
#include "core/exceptions.h"
#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/settings_parsing.h"
#include "metrics/agent_metrics.h"
#include "utils/json.h"
#include "utils/json_partial.h"
#include "utils/logger.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::data_synchronization {
namespace {

using namespace settings_parsing;

// Values of a message's "action". Each handler treats any other action as an update, and what an
// update does differs per kind: COMPANY ignores it, and PROJECT ignores it for a known project.
const std::string s_created = "created";
const std::string s_deleted = "deleted";

// Radio message kinds ("action" of "WIN").
const std::string s_ranging_report = "RNG_RPT";
// Node announce: apply_WIN also stores the message time as the node's announce time and sends an
// announce notice for its anchor.
const std::string s_node_announce = "NA";
// Heartbeat: the only kind whose "sync" flag is kept; for every other action sync is forced to
// false.
const std::string s_heartbeat = "HB";

// Joins seconds and milliseconds into one millisecond count: ts=12 and ms=345 give 12*1000+345 =
// 12345. The seconds are widened to 64 bits before the multiplication, so a large unsigned seconds
// value does not overflow.
utils::timestamp message_time(const Json::Value& j_ts, const Json::Value& j_ms) {
    return utils::timestamp::from_milliseconds(static_cast<std::int64_t>(j_ts.asUInt()) * 1000 +
                                               j_ms.asUInt());
}

// Nodes are keyed by MAC. A node first heard of through a radio or parameter message is created
// here with only its MAC; its other fields are set by later messages.
context::node get_or_create_node(context::accessor& context, const std::string& mac) {
    if (auto node = context.get_nodes().try_get(mac)) {
        return std::move(*node);
    }
    return context.get_objects_creator().create_node(mac);
}

} // namespace

// The deletion cascades get the same context and distributor, so cascaded deletions act on this
// context and reach the same listeners.
context_updater::context_updater(context::accessor& context,
                                 context_updates_distributor& context_updates_distributor,
                                 utils::logger& logger)
    : m_context(context), m_context_updates_distributor(context_updates_distributor),
      m_logger(logger), m_deletion_cascades(context, context_updates_distributor) {}

namespace {

// What on_notify checks at the top of a radio message before anything else,
// read from its text: each member once (the parser keeps the last of
// duplicates) and of the type it checks.
struct WIN_head {
    // How often each head member was met; any count above one is a duplicate, which visit refuses.
    int object = 0, action = 0, mac = 0, ts = 0, ms = 0;
    // Taken from the ts and ms members as they are met, even when of the wrong type; time() is
    // read only after a successful visit and complete().
    std::uint32_t ts_value = 0, ms_value = 0;

    // False when the member is one of them and is there twice or of another type.
    bool visit(std::string_view name, const utils::json_member_value& value) {
        using kind = utils::json_member_value::kind;
        // Only the text "WIN" is accepted, so text of any other object never passes these checks.
        if (name == "object") {
            return ++object == 1 && value.type == kind::string && value.text == "WIN";
        }
        if (name == "action") {
            return ++action == 1 && value.type == kind::string;
        }
        if (name == "mac") {
            return ++mac == 1 && value.type == kind::string;
        }
        if (name == "ts") {
            // Stored before the checks; a wrong type or a repeat makes this member answer false.
            ts_value = value.uint;
            return ++ts == 1 && value.type == kind::uint;
        }
        if (name == "ms") {
            ms_value = value.uint;
            return ++ms == 1 && value.type == kind::uint;
        }
        // Members outside the head, such as "plist", pass here; the callers judge them.
        return true;
    }
    // Each of the five members was met exactly once; a head without "ms", say, is incomplete even
    // if every member met was well formed.
    bool complete() const { return object == 1 && action == 1 && mac == 1 && ts == 1 && ms == 1; }
    utils::timestamp time() const {
        return utils::timestamp::from_milliseconds(static_cast<std::int64_t>(ts_value) * 1000 + ms_value);
    }
};

} // namespace

// True only for a well-formed radio ranging report, which on_WIN_notify would drop anyway; decided
// from the raw text without building a JSON tree.
bool context_updater::is_ignored_notify(std::string_view text) {
    WIN_head head;
    // Besides the head checks, any action other than the ranging report answers false, so a
    // heartbeat gives false here even with a complete head.
    const bool read = utils::json_visit_members(text, [&head](std::string_view name, const utils::json_member_value& value) {
        return head.visit(name, value) && (name != "action" || value.text == s_ranging_report);
    });
    return read && head.complete();
}

// Returns the key of the handler run, or null for an unknown object, which is only counted in the
// metrics. The pointer points into a function-local static map, so it stays valid after the call.
const std::string* context_updater::on_notify(const Json::Value& json) {
    using handler = void (context_updater::*)(const Json::Value&, const timestamp&);
    // Built once, on the first call; the keys are the exact "object" texts, case included.
    static const std::unordered_map<std::string, handler> handlers{
        {"WIN", &context_updater::on_WIN_notify},
        {"WIN_ANCHOR", &context_updater::on_WIN_ANCHOR_notify},
        {"TRACKABLE_OBJECT", &context_updater::on_TRACKABLE_OBJECT_notify},
        {"NODE", &context_updater::on_NODE_notify},
        {"SUBLOCATION", &context_updater::on_SUBLOCATION_notify},
        {"LOCATION", &context_updater::on_LOCATION_notify},
        {"PROJECT", &context_updater::on_PROJECT_notify},
        {"COMPANY", &context_updater::on_COMPANY_notify},
        {"TDOA_SETTINGS", &context_updater::on_TDOA_SETTINGS_notify},
        {"TDOA_SCHEDULE", &context_updater::on_TDOA_SCHEDULE_notify},
        {"NWK_SETTINGS", &context_updater::on_NWK_SETTINGS_notify},
    };

    // The time is checked and computed before the object is looked up, so a message without uint
    // "ts" and "ms" fails its check even when its object is unknown.
    const Json::Value& j_ts = json["ts"];
    ORV_LIBS_CORE_CHECK(j_ts.isUInt());
    const Json::Value& j_ms = json["ms"];
    ORV_LIBS_CORE_CHECK(j_ms.isUInt());
    const timestamp ts = message_time(j_ts, j_ms);

    const Json::Value& j_value = json["object"];
    ORV_LIBS_CORE_CHECK(j_value.isString());
    const auto found = handlers.find(j_value.asString());
    if (found == handlers.end()) {
        metrics::agent_metrics::process().notification_rejected("unknown_object");
        return nullptr;
    }
    (this->*found->second)(json, ts);
    return &found->first;
}

// Radio messages of the wireless infrastructure: the hot path (a heartbeat from
// every node every few seconds). Writes the node's three live fields and
// announces its anchor.
void context_updater::on_WIN_notify(const Json::Value& json, const timestamp& ts) {
    // mac and action are checked before the ranging-report test, so even a dropped report must
    // carry both as strings.
    const Json::Value& j_mac = json["mac"];
    ORV_LIBS_CORE_CHECK(j_mac.isString());
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    WIN_message message;
    message.action = j_action.asString();
    // Ranging reports change nothing in the context and are dropped before plist is read.
    if (message.action == s_ranging_report) {
        return;
    }

    const Json::Value& plist = json["plist"];
    const Json::Value& j_parent = plist["parent"];
    ORV_LIBS_CORE_CHECK(j_parent.isString());
    const Json::Value& j_low_bat = plist["batlow"];
    ORV_LIBS_CORE_CHECK(j_low_bat.isBool());
    message.mac = j_mac.asString();
    message.parent = j_parent.asString();
    message.low_bat = j_low_bat.asBool();
    // An absent "sync" reads as null and so as false; only heartbeats keep it, so an NA with sync
    // true yields false.
    message.sync = message.action == s_heartbeat && plist["sync"].asBool();
    apply_WIN(message, ts);
}

// Works on the raw text and fills the member m_WIN, reused from call to call. Answers false,
// having applied nothing, when the text is not a radio message of the expected shape; answers true
// when it was handled, ranging reports included.
bool context_updater::take_WIN_notify(std::string_view text) {
    using kind = utils::json_member_value::kind;
    // How often each member read was met, and whether it had its type.
    struct seen {
        WIN_head head;
        int plist = 0, parent = 0, batlow = 0, sync = 0;
    } seen;
    WIN_message& message = m_WIN;
    // The one member that may be absent: absent, it reads as false.
    message.sync = false;
    const bool read = utils::json_visit_members(
        text,
        [&seen, &message](std::string_view name, const utils::json_member_value& value) {
            // Head members pass the same checks as in is_ignored_notify; action and mac are copied
            // only once they pass.
            if (!seen.head.visit(name, value)) {
                return false;
            }
            if (name == "action") {
                message.action.assign(value.text);
            } else if (name == "mac") {
                message.mac.assign(value.text);
            } else if (name == "plist") {
                // plist must appear once and be an object; its members come to the second visitor.
                return ++seen.plist == 1 && value.type == kind::object;
            }
            return true;
        },
        [&seen, &message](std::string_view outer, std::string_view name, const utils::json_member_value& value) {
            if (outer != "plist") {
                return true;
            }
            if (name == "parent") {
                message.parent.assign(value.text);
                return ++seen.parent == 1 && value.type == kind::string;
            }
            if (name == "batlow") {
                message.low_bat = value.boolean;
                return ++seen.batlow == 1 && value.type == kind::boolean;
            }
            if (name == "sync") {
                message.sync = value.boolean;
                return ++seen.sync == 1 && value.type == kind::boolean;
            }
            return true;
        });
    // A failed visit or an incomplete head is refused before the action is looked at, so a ranging
    // report with a duplicate "ts" gives false, not true.
    if (!read || !seen.head.complete()) {
        return false;
    }
    if (message.action == s_ranging_report) {
        return true;
    }
    // Past ranging reports, parent and batlow are each required exactly once; sync alone is
    // optional.
    if (seen.plist != 1 || seen.parent != 1 || seen.batlow != 1) {
        return false;
    }
    // The same rule as on_WIN_notify: sync survives only on a heartbeat.
    message.sync = message.sync && message.action == s_heartbeat;
    apply_WIN(message, seen.head.time());
    return true;
}

// The node's parent, last radio time and battery flag are written for every message reaching here;
// the anchor is announced only when the node is bound to one. Announce and heartbeat add their own
// notice after the general anchor update; any other action sends just the update.
void context_updater::apply_WIN(const WIN_message& message, const timestamp& ts) {
    context::node node = get_or_create_node(m_context, message.mac);
    node.set_parent(message.parent);
    node.set_last_WIN_notify_time(ts);
    node.set_low_bat(message.low_bat);
    if (message.action == s_node_announce) {
        node.set_announce_time(ts);
    }

    const std::string anchor_uid = node.get_anchor_uid();
    if (anchor_uid.empty()) {
        return;
    }
    ORV_LIBS_CORE_CHECK(m_context.get_anchors().is_exists( anchor_uid ));
    const context::anchor anchor = m_context.get_anchors().get(anchor_uid);
    m_context_updates_distributor.notify_anchor_update_after(anchor, ts);
    if (message.action == s_node_announce) {
        m_context_updates_distributor.notify_node_announce(anchor, ts);
    } else if (message.action == s_heartbeat) {
        m_context_updates_distributor.notify_heartbeat(anchor, message.sync, ts);
    }
}

// Anchor create, update or delete. Deletion goes through the cascade by uid; any other action
// upserts the anchor from plist.
void context_updater::on_WIN_ANCHOR_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    if (m_logger.is_verbose()) {
        m_logger << utils::json_to_string(json);
    }
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const Json::Value& plist = json["plist"];
    const Json::Value& j_uid = plist["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const std::string uid = j_uid.asString();
    auto& anchors = m_context.get_anchors();

    if (j_action.asString() == s_deleted) {
        ORV_LIBS_CORE_CHECK(anchors.is_exists( uid ));
        delete_anchor(uid, ts);
        return;
    }

    const Json::Value& j_name = plist["name"];
    ORV_LIBS_CORE_CHECK(j_name.isString());
    const Json::Value& j_type = plist["type"];
    ORV_LIBS_CORE_CHECK(j_type.isString());
    const Json::Value& j_sublocation_uid = plist["position"]["sublocation_uid"];
    ORV_LIBS_CORE_CHECK(j_sublocation_uid.isString());
    const std::string name = j_name.asString();
    const std::string type = j_type.asString();
    const std::string sublocation_uid = j_sublocation_uid.asString();
    // The whole message is read before anything is written, so that one of the
    // wrong shape leaves no half-written anchor behind.
    const Json::Value& j_node = plist["node"];
    // A missing node reads as null, whose "mac_address" member is null too and converts to an
    // empty string, so an anchor without a node gets an empty MAC.
    ORV_LIBS_CORE_CHECK(j_node.isNull() || j_node.isObject());
    const Json::Value& j_mac = j_node["mac_address"];
    ORV_LIBS_CORE_CHECK(j_mac.isConvertibleTo(Json::stringValue));
    const std::string mac = j_mac.asString();
    // Without a MAC the anchor's responsiveness is not stored, nor read.
    bool responsive = false;
    if (!mac.empty()) {
        const Json::Value& j_responsive = j_node["responsive"];
        // Null also converts to a boolean, so a node with a MAC but no "responsive" member reads
        // as not responsive.
        ORV_LIBS_CORE_CHECK(j_responsive.isConvertibleTo(Json::booleanValue));
        responsive = j_responsive.asBool();
    }

    // The sublocation must be known: it gives a new anchor its location and
    // takes a moved one in. Checked first, so that an update naming an unknown
    // one is refused before the anchor's name and type are written.
    const context::sublocation sublocation = m_context.get_sublocations().get(sublocation_uid);

    boost::optional<context::anchor> anchor = anchors.try_get(uid);
    if (anchor) {
        anchor->set_name(name);
        anchor->set_type(type);
        anchor->set_sublocation_uid(sublocation_uid);
    } else {
        // Only a new anchor takes its location from the sublocation; its project and company uids
        // read as empty strings when absent.
        const std::string location_uid = sublocation.get_location_uid();
        anchor.emplace(m_context.get_objects_creator().create_anchor(
            uid, name, type, sublocation_uid, location_uid, plist["project_uid"].asString(),
            plist["company_uid"].asString()));
    }

    // The MAC is written on every upsert, so an update without a node clears it, while the stored
    // responsiveness is then left as it was.
    anchor->set_mac(mac);
    if (!mac.empty()) {
        anchor->set_responsive(responsive);
    }
    m_context_updates_distributor.notify_anchor_update_after(*anchor, ts);
}

// Trackable create, update or delete. Deletion is announced before removal, so listeners still get
// the record.
void context_updater::on_TRACKABLE_OBJECT_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    if (m_logger.is_verbose()) {
        m_logger << utils::json_to_string(json);
    }
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const Json::Value& plist = json["plist"];
    const Json::Value& j_uid = plist["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const std::string uid = j_uid.asString();
    auto& trackables = m_context.get_trackables();

    if (j_action.asString() == s_deleted) {
        ORV_LIBS_CORE_CHECK(trackables.is_exists( uid ));
        context::trackable trackable = trackables.get(uid);
        m_context_updates_distributor.notify_trackable_delete_before(trackable, ts);
        trackable.remove();
        return;
    }

    const Json::Value& j_name = plist["name"];
    ORV_LIBS_CORE_CHECK(j_name.isString());
    // Both are read through possibly missing parents: a missing "node" or "position" reads as
    // null, and so do its members.
    const auto mac = string_or_none(plist["node"]["mac_address"]);
    const auto sublocation_uid = string_or_none(plist["position"]["sl_id"]);

    boost::optional<context::trackable> trackable = trackables.try_get(uid);
    if (trackable) {
        trackable->set_name(j_name.asString());
    } else {
        trackable.emplace(m_context.get_objects_creator().create_trackable(
            uid, j_name.asString(), plist["project_uid"].asString(), plist["company_uid"].asString()));
    }
    // The MAC is set from whatever string_or_none made of it, while the sublocation changes only
    // when one is given, so an update without a position keeps the old one.
    trackable->set_mac(mac);
    if (sublocation_uid) {
        trackable->set_sublocation_uid(sublocation_uid);
    }
    m_context_updates_distributor.notify_trackable_update_after(*trackable, ts);
}

// Node upsert or delete, keyed by MAC. Project and company uids come from the top level of the
// message, uid and name from plist.
void context_updater::on_NODE_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& plist = json["plist"];
    const Json::Value& j_mac = plist["mac_address"];
    ORV_LIBS_CORE_CHECK(j_mac.isString());
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const std::string mac = j_mac.asString();
    const std::string uid = plist["uid"].asString();
    const auto name = string_or_none(plist["name"]);
    const auto project_uid = string_or_none(json["project_uid"]);
    const auto company_uid = string_or_none(json["company_uid"]);
    auto& nodes = m_context.get_nodes();

    if (j_action.asString() == s_deleted) {
        ORV_LIBS_CORE_CHECK(nodes.is_exists( mac ));
        context::node node = nodes.get(mac);
        // The owner uids are taken before removal because the node's record is gone afterwards;
        // the owners are announced after the removal.
        const std::string anchor_uid = node.get_anchor_uid();
        const std::string trackable_uid = node.get_trackable_uid();
        m_context_updates_distributor.notify_node_delete_before(node, ts);
        node.remove();
        notify_node_owners(anchor_uid, trackable_uid, ts);
        return;
    }

    const Json::Value& j_node_id = plist["node_id"];
    ORV_LIBS_CORE_CHECK(j_node_id.isInt());
    // Absent members read as empty or false through null conversions, so a message without parent
    // or status clears those fields.
    const std::string parent = plist["parent_mac_address"].asString();
    // Read whole before anything is written.
    const bool low_bat = plist["status"]["low_bat"].asBool();
    const Json::Value& hw_info = plist["hw_info"];
    const std::string ver = hw_info["ver"].asString();
    const std::string rev = hw_info["rev"].asString();
    const std::string sw = plist["sw_version"]["sw_str"].asString();

    boost::optional<context::node> node = nodes.try_get(mac);
    if (!node) {
        m_logger << "Creating new node";
        node.emplace(m_context.get_objects_creator().create_node(mac));
    }
    node->set_uid(uid);
    node->set_name(name);
    node->set_project_uid(project_uid);
    node->set_company_uid(company_uid);
    node->set_node_id(j_node_id.asInt());
    node->set_parent(parent);
    node->set_low_bat(low_bat);
    // Hardware and software are written only when given: ver "2" with rev "1" makes "2.1"; an
    // empty ver keeps the stored value.
    if (!ver.empty()) {
        node->set_hw(ver + "." + rev);
    }
    if (!sw.empty()) {
        node->set_sw(sw);
    }
    // The update reaches listeners through the node's anchor and trackable, each announced only if
    // the node is bound to one.
    notify_node_owners(node->get_anchor_uid(), node->get_trackable_uid(), ts);
}

// Sublocation create or delete; any other action only announces it, creating it first when
// unknown.
void context_updater::on_SUBLOCATION_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& plist = json["plist"];
    const Json::Value& j_uid = plist["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const std::string uid = j_uid.asString();
    const std::string action = j_action.asString();

    if (action == s_deleted) {
        ORV_LIBS_CORE_CHECK(m_context.get_sublocations().is_exists( uid ));
        delete_sublocation(uid, ts);
        return;
    }
    // An update for an unknown uid is taken as a creation, so it needs location_uid like one.
    if (action == s_created || !m_context.get_sublocations().is_exists(uid)) {
        m_logger << "Creating new sublocation";
        const Json::Value& j_location_uid = plist["location_uid"];
        ORV_LIBS_CORE_CHECK(j_location_uid.isString());
        m_context.get_objects_creator().create_sublocation(uid, j_location_uid.asString());
    }
    m_context_updates_distributor.notify_sublocation_update_after(m_context.get_sublocations().get(uid), ts);
}

// The same scheme as sublocations, one level up; the parent project uid is read at the top level,
// not in plist.
void context_updater::on_LOCATION_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_uid = json["plist"]["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const std::string uid = j_uid.asString();
    const std::string action = j_action.asString();

    if (action == s_deleted) {
        ORV_LIBS_CORE_CHECK(m_context.get_locations().is_exists( uid ));
        delete_location(uid, ts);
        return;
    }
    if (action == s_created || !m_context.get_locations().is_exists(uid)) {
        m_logger << "Creating new location";
        const Json::Value& j_project_uid = json["project_uid"];
        ORV_LIBS_CORE_CHECK(j_project_uid.isString());
        m_context.get_objects_creator().create_location(uid, j_project_uid.asString());
    }
    m_context_updates_distributor.notify_location_update_after(m_context.get_locations().get(uid), ts);
}

// Project create or delete. An update for a known project changes nothing; a new project gets
// default TDOA settings keyed by its uid when none exist, and only those settings are announced.
void context_updater::on_PROJECT_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_uid = json["plist"]["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const std::string uid = j_uid.asString();
    const std::string action = j_action.asString();

    if (action == s_deleted) {
        ORV_LIBS_CORE_CHECK(m_context.get_projects().is_exists( uid ));
        delete_project(uid, ts);
        return;
    }
    if (action != s_created && m_context.get_projects().is_exists(uid)) {
        return;
    }
    m_logger << "Creating new project";
    const Json::Value& j_company_uid = json["company_uid"];
    ORV_LIBS_CORE_CHECK(j_company_uid.isString());
    m_context.get_objects_creator().create_project(uid, j_company_uid.asString());
    if (!m_context.get_tdoa_settings().is_exists(uid)) {
        const context::tdoa_settings settings = m_context.get_objects_creator().create_tdoa_settings(uid);
        m_context_updates_distributor.notify_tdoa_settings_update_after(settings, ts);
    }
}

// Company create or delete; other actions are ignored and creation is not announced. Deletion
// reads the uid in plist, creation under plist.company.
void context_updater::on_COMPANY_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const std::string action = j_action.asString();
    const Json::Value& plist = json["plist"];

    if (action == s_deleted) {
        const Json::Value& j_uid = plist["uid"];
        ORV_LIBS_CORE_CHECK(j_uid.isString());
        const std::string uid = j_uid.asString();
        ORV_LIBS_CORE_CHECK(m_context.get_companies().is_exists( uid ));
        delete_company(uid, ts);
    } else if (action == s_created) {
        m_logger << "Creating new company";
        // A new company comes whole, under "company".
        const Json::Value& j_uid = plist["company"]["uid"];
        ORV_LIBS_CORE_CHECK(j_uid.isString());
        m_context.get_objects_creator().create_company(j_uid.asString());
    }
}

// TDOA settings are keyed by project uid. Any action but delete upserts them, creating a record
// when missing.
void context_updater::on_TDOA_SETTINGS_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const Json::Value& plist = json["plist"];
    auto& repository = m_context.get_tdoa_settings();

    if (j_action.asString() == s_deleted) {
        const Json::Value& j_project_uid = plist["project_uid"];
        ORV_LIBS_CORE_CHECK(j_project_uid.isString());
        const std::string project_uid = j_project_uid.asString();
        ORV_LIBS_CORE_CHECK(m_context.get_tdoa_settings().is_exists( project_uid ));
        context::tdoa_settings settings = repository.get(project_uid);
        m_context_updates_distributor.notify_tdoa_settings_delete_before(settings, ts);
        settings.remove();
        return;
    }

    m_logger << "Creating new settings";
    const Json::Value& j_project_uid = plist["project_uid"];
    ORV_LIBS_CORE_CHECK(j_project_uid.isString());
    const std::string project_uid = j_project_uid.asString();
    // Read whole before anything is written.
    const auto values = read_tdoa_settings_values(plist["values"]);
    boost::optional<context::tdoa_settings> settings = repository.try_get(project_uid);
    if (!settings) {
        settings.emplace(m_context.get_objects_creator().create_tdoa_settings(project_uid));
    }
    settings->set_autostart(values.autostart);
    settings->set_configured_state(values.configured_state);
    settings->set_active_schedule(values.active_schedule);
    // Masters are replaced, not merged: a message listing master A drops a stored master B.
    settings->clear_masters();
    for (const auto& master : values.masters) {
        settings->add_master(master);
    }
    m_context_updates_distributor.notify_tdoa_settings_update_after(*settings, ts);
}

// Schedule upsert or delete by uid; on upsert the items are replaced as a whole.
void context_updater::on_TDOA_SCHEDULE_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const Json::Value& plist = json["plist"];
    const Json::Value& j_uid = plist["uid"];
    ORV_LIBS_CORE_CHECK(j_uid.isString());
    const std::string uid = j_uid.asString();
    auto& repository = m_context.get_tdoa_schedules();

    if (j_action.asString() == s_deleted) {
        ORV_LIBS_CORE_CHECK(m_context.get_tdoa_schedules().is_exists( uid ));
        context::tdoa_schedule schedule = repository.get(uid);
        m_context_updates_distributor.notify_tdoa_schedule_delete_before(schedule, ts);
        schedule.remove();
        return;
    }

    // The items are read whole before the stored ones are replaced.
    const Json::Value& j_content = plist["content"];
    // Content may be null, which reads as an empty string.
    ORV_LIBS_CORE_CHECK(j_content.isNull() || j_content.isString());
    std::vector<context::tdoa_schedule::item> items;
    for_each_schedule_item(j_content.asString(), m_logger,
                           [&items](const context::tdoa_schedule::item& item) { items.push_back(item); });

    m_logger << "Creating shedule";
    boost::optional<context::tdoa_schedule> schedule = repository.try_get(uid);
    if (!schedule) {
        schedule.emplace(m_context.get_objects_creator().create_tdoa_schedule(uid));
    }
    schedule->clear_items();
    for (const auto& item : items) {
        schedule->add_item(item);
    }
    m_context_updates_distributor.notify_tdoa_schedule_update_after(*schedule, ts);
}

// Network settings keyed by project uid, with the same upsert-or-delete scheme; the three service
// mode fields are overwritten together.
void context_updater::on_NWK_SETTINGS_notify(const Json::Value& json, const timestamp& ts) {
    const auto guard = m_logger.enter_function(__PRETTY_FUNCTION__);
    const Json::Value& j_action = json["action"];
    ORV_LIBS_CORE_CHECK(j_action.isString());
    const Json::Value& plist = json["plist"];
    const Json::Value& j_project_uid = plist["project_uid"];
    ORV_LIBS_CORE_CHECK(j_project_uid.isString());
    const std::string project_uid = j_project_uid.asString();
    auto& settings = m_context.get_network_settings();

    if (j_action.asString() == s_deleted) {
        ORV_LIBS_CORE_CHECK(settings.is_exists( project_uid ));
        context::network_settings record = settings.get(project_uid);
        m_context_updates_distributor.notify_network_settings_delete_before(record, ts);
        record.remove();
        return;
    }

    // Read whole before anything is written.
    const auto mode = read_service_mode(plist["service_mode"]);
    boost::optional<context::network_settings> record = settings.try_get(project_uid);
    if (!record) {
        record.emplace(m_context.get_objects_creator().create_network_settings(project_uid));
    }
    record->set_enabled(mode.enabled);
    record->set_enabled_at(mode.enabled_at);
    record->set_duration(mode.duration);
    m_context_updates_distributor.notify_network_settings_update_after(*record, ts);
}

// Only the names in the table are read; others are ignored. A listed name with a value of the
// wrong shape still counts as known: plist {"fw_str": 5} writes nothing, yet fetches or creates
// the node and announces its owners.
void context_updater::on_param_p(const Json::Value& json) {
    using reader = param_write (context_updater::*)(const Json::Value&, const timestamp&);
    // Applied in this order when present.
    static const std::vector<std::pair<std::string, reader>> readers{
        {"tdoa_schedule", &context_updater::read_tdoa_schedule_param_p},
        {"al_bs", &context_updater::read_al_bs_param_p},
        {"sf", &context_updater::read_sf_param_p},
        {"hw_info", &context_updater::read_hw_info_param_p},
        {"fw_str", &context_updater::read_fw_str_param_p},
        {"nwk_rpl", &context_updater::read_nwk_rpl_param_p},
        {"bat", &context_updater::read_bat_param_p},
        {"service_mode", &context_updater::read_service_mode_param_p},
    };

    // ts, ms and mac are all checked before any parameter is read.
    const Json::Value& j_ts = json["ts"];
    ORV_LIBS_CORE_CHECK(j_ts.isUInt());
    const Json::Value& j_ms = json["ms"];
    ORV_LIBS_CORE_CHECK(j_ms.isUInt());
    const Json::Value& j_mac = json["mac"];
    ORV_LIBS_CORE_CHECK(j_mac.isString());
    const timestamp ts = message_time(j_ts, j_ms);

    // Every parameter is read before the node is created or anything written,
    // so that one of the wrong shape leaves no half-applied message behind.
    const Json::Value& plist = json["plist"];
    std::vector<param_write> writes;
    bool known = false;
    // An empty write means that parameter's value had the wrong shape; it is skipped and the
    // others still apply.
    for (const auto& [name, read] : readers) {
        if (plist.isMember(name)) {
            known = true;
            if (param_write write = (this->*read)(plist[name], ts)) {
                writes.push_back(std::move(write));
            }
        }
    }

    // The node is fetched or created even when no parameter was known, so any parameter message
    // with a MAC leaves a node for it.
    context::node node = get_or_create_node(m_context, j_mac.asString());
    for (const auto& write : writes) {
        write(node);
    }
    if (known) {
        notify_node_owners(node.get_anchor_uid(), node.get_trackable_uid(), ts);
    }
}

// Replaces all schedule items with the list given, so an empty array, or a null value with no
// elements, clears them; each element is parsed at read time, before any write.
context_updater::param_write context_updater::read_tdoa_schedule_param_p(const Json::Value& value, const timestamp&) {
    std::vector<context::node_parameters::tdoa_schedule_item> items;
    for (const Json::Value& element : value) {
        items.push_back(read_node_schedule_item(element));
    }
    return [items = std::move(items)](context::node& node) {
        auto& parameters = node.get_parameters();
        parameters.remove_all_tdoa_schedule_items();
        for (const auto& item : items) {
            parameters.add_tdoa_schedule_item(item);
        }
    };
}

// Replaces all biases with the given addr and bias pairs; missing members read as "" and 0, and an
// empty array removes every bias.
context_updater::param_write context_updater::read_al_bs_param_p(const Json::Value& value, const timestamp&) {
    std::vector<std::pair<std::string, int>> biases;
    for (const Json::Value& element : value) {
        biases.emplace_back(element["addr"].asString(), element["bias"].asInt());
    }
    return [biases = std::move(biases)](context::node& node) {
        auto& parameters = node.get_parameters();
        parameters.remove_all_biases();
        for (const auto& [addr, bias] : biases) {
            parameters.set_bias(addr, bias);
        }
    };
}

// A non-object value is skipped; otherwise addr and sfd are stored together.
context_updater::param_write context_updater::read_sf_param_p(const Json::Value& value, const timestamp&) {
    if (!value.isObject()) {
        return {};
    }
    return [addr = value["addr"].asString(), sfd = value["sfd"].asUInt()](context::node& node) {
        node.get_parameters().set_sf(addr, sfd);
    };
}

// hardware_version and battery_powered run at read time, so their results are fixed before the
// node is touched.
context_updater::param_write context_updater::read_hw_info_param_p(const Json::Value& value, const timestamp&) {
    if (!value.isObject()) {
        return {};
    }
    return [hw = hardware_version(value), powered = battery_powered(value)](context::node& node) {
        node.set_hw(hw);
        node.set_battery_powered(powered);
    };
}

context_updater::param_write context_updater::read_fw_str_param_p(const Json::Value& value, const timestamp&) {
    if (!value.isString()) {
        return {};
    }
    return [sw = value.asString()](context::node& node) { node.set_sw(sw); };
}

// The value is ignored: the member's presence alone stores the message time. The log line is
// written when the write is applied, not when read.
context_updater::param_write context_updater::read_nwk_rpl_param_p(const Json::Value&, const timestamp& ts) {
    return [this, ts](context::node& node) {
        m_logger << "nwk_rpl ts: " << ts.serialize();
        node.get_parameters().set_nwk_rpl(ts);
    };
}

// The battery values are stored first and then announced with the node, so listeners read the new
// values. The write holds this and the distributor; on_param_p applies it within the same call.
context_updater::param_write context_updater::read_bat_param_p(const Json::Value& value, const timestamp& ts) {
    if (!value.isObject()) {
        return {};
    }
    return [this, ts, mv = value["mv"].asInt(), pr = value["pr"].asInt()](context::node& node) {
        node.get_parameters().set_bat(mv, pr);
        m_context_updates_distributor.notify_bat_parameter_received(node, ts);
    };
}

// Only an integer mode is taken; it is stored together with the message time.
context_updater::param_write context_updater::read_service_mode_param_p(const Json::Value& value,
                                                                        const timestamp& ts) {
    if (!value.isInt()) {
        return {};
    }
    return [ts, mode = value.asInt()](context::node& node) { node.get_parameters().set_service_mode(mode, ts); };
}

// An empty uid means no owner of that kind and is skipped; a non-empty one is looked up with get,
// so it must name an existing record.
void context_updater::notify_node_owners(const std::string& anchor_uid, const std::string& trackable_uid,
                                         const timestamp& ts) {
    if (!anchor_uid.empty()) {
        m_context_updates_distributor.notify_anchor_update_after(m_context.get_anchors().get(anchor_uid), ts);
    }
    if (!trackable_uid.empty()) {
        m_context_updates_distributor.notify_trackable_update_after(
            m_context.get_trackables().get(trackable_uid), ts);
    }
}

// Each delete looks its record up by uid and hands it, with the message time, to the deletion
// cascades.
void context_updater::delete_anchor(const std::string& uid, const timestamp& ts) {
    m_deletion_cascades.delete_anchor(m_context.get_anchors().get(uid), ts);
}

void context_updater::delete_sublocation(const std::string& uid, const timestamp& ts) {
    m_deletion_cascades.delete_sublocation(m_context.get_sublocations().get(uid), ts);
}

void context_updater::delete_location(const std::string& uid, const timestamp& ts) {
    m_deletion_cascades.delete_location(m_context.get_locations().get(uid), ts);
}

void context_updater::delete_project(const std::string& uid, const timestamp& ts) {
    m_deletion_cascades.delete_project(m_context.get_projects().get(uid), ts);
}

void context_updater::delete_company(const std::string& uid, const timestamp& ts) {
    m_deletion_cascades.delete_company(m_context.get_companies().get(uid), ts);
}

} // namespace orv::data_synchronization
