/*
 * Brings the local context store into line with the local server at start. It fetches TDOA
 * settings, TDOA schedules, network settings, nodes, node parameters and trackables, then walks
 * the caller's snapshots of companies down to anchors. For each listed record it creates what is
 * missing, writes only the fields that differ and sends an update notification. Records of a kind
 * that the answers do not list are deleted afterwards, each after a delete-before notification;
 * deletions in the hierarchy go through the deletion cascades. Along the way it repairs links left
 * half done by an interrupted create or remove, logging a warning for each repair.
 */
#include "data_synchronization/context_initializer.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/company.h"
#include "context/location.h"
#include "context/network_settings.h"
#include "context/node.h"
#include "context/node_parameters.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "context/trackable.h"
#include "core/exceptions.h"
#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/deletion_cascades.h"
#include "data_synchronization/settings_parsing.h"
#include "clients/localserver.h"
#include "utils/json.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/syslog_sink.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <syslog.h>
#include <unordered_set>
#include <vector>

namespace orv::data_synchronization {

namespace {

using seen_set = std::unordered_set<std::string>;
using namespace settings_parsing;

// Read at each call, so every notification carries the time it was sent rather than the start of
// the load.
utils::timestamp now() { return utils::timestamp::current_time(); }

// A parameter's value: the member "value" of an object, else the member itself.
const Json::Value& parameter_value(const Json::Value& member) {
    // For example, {"value": 5} gives 5 and a bare 5 gives 5; an object without "value" gives
    // jsoncpp's null value.
    if (member.isObject()) {
        return member["value"];
    }
    return member;
}

// Ids of the repository that are not in `seen`, in ascending order.
template <typename Repository>
std::vector<std::string> unseen_ids(const Repository& repository, const seen_set& seen) {
    // The whole id list is taken before any caller removes records, so removals during a pass do
    // not disturb the ids it walks.
    auto ids = repository.get_ids();
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&seen](const std::string& id) { return seen.count(id) != 0; }),
              ids.end());
    return ids;
}

// Removes every unseen record of a kind, each after its "delete before" notification.
template <typename Repository, typename Notify>
void delete_unseen(Repository& repository, const seen_set& seen, Notify notify_before) {
    for (const auto& id : unseen_ids(repository, seen)) {
        // An id that is no longer registered when its turn comes is skipped.
        if (auto record = repository.try_get(id)) {
            notify_before(*record);
            repository.remove(id);
        }
    }
}

// Takes out of a parent's child set the members that are not registered as
// records of their kind. A create stopped after it linked the record to its
// parent but before it registered it (or a remove stopped after the
// unregistration) leaves such a member, and every walk over the set would meet
// it. Called once the parent's listed children are in place, so that a member
// still unregistered is not among them. One warning per repaired parent.
// Reads only the cached sets; writes only when something is dropped.
template <typename Children, typename Walk, typename Drop>
void drop_unregistered_children(const std::string& parent, const Children& children, Walk&& walk, Drop&& drop) {
    // Stale members are gathered first and dropped after the walk, so the set is not changed while
    // it is being walked.
    std::vector<std::string> stale;
    walk([&children, &stale](const std::string& uid) {
        if (!children.is_exists(uid)) {
            stale.push_back(uid);
        }
        // Always true: every member is checked.
        return true;
    });
    if (stale.empty()) {
        return;
    }
    std::string listed;
    // Two stale members a and b give the text 'a', 'b' in the warning.
    for (const auto& uid : stale) {
        drop(uid);
        listed += (listed.empty() ? "'" : ", '") + uid + "'";
    }
    // The warning goes to the system log, not to the logger.
    utils::write_syslog(LOG_WARNING, "Initial load: " + parent + " listed unregistered children, dropped: " + listed);
}

// Clears a node's link to an anchor that is no longer registered (a remove
// stopped after its unregistration, before it released the node), so that the
// node's messages and its removal do not fail on it. One warning per cleared link.
void release_unregistered_anchor(context::accessor& context, context::node& node) {
    const std::string anchor_uid = node.get_anchor_uid();
    // An empty uid means the node holds no anchor, so the node is left alone.
    if (!anchor_uid.empty() && !context.get_anchors().is_exists(anchor_uid)) {
        node.set_anchor_uid("");
        utils::write_syslog(LOG_WARNING, "Initial load: node '" + node.get_mac() +
                                             "' named the unregistered anchor '" + anchor_uid + "', link cleared");
    }
}

// The same for both links, before a node is removed. The trackable link is read
// here only: reading it on a node that never held a trackable writes the field.
void release_unregistered_holders(context::accessor& context, context::node& node) {
    // The anchor link is repaired the same way as for an existing node when the nodes are applied.
    release_unregistered_anchor(context, node);
    const std::string trackable_uid = node.get_trackable_uid();
    if (!trackable_uid.empty() && !context.get_trackables().is_exists(trackable_uid)) {
        node.set_trackable_uid("");
        utils::write_syslog(LOG_WARNING, "Initial load: node '" + node.get_mac() +
                                             "' named the unregistered trackable '" + trackable_uid +
                                             "', link cleared");
    }
}

// Clears the MAC of an anchor or a trackable that names a node no longer
// registered (a node's removal stopped after the node gave its holder up, before
// the holder gave the node up; or the node's own removal at this load, after such
// a stop), so that the record's next MAC change, its removal and the rules'
// reading of its node do not fail on it. One warning per cleared MAC.
template <typename Holder>
void release_unregistered_node(const std::string& kind, Holder& holder) {
    // The holder clears its own MAC and reports what it cleared; an empty answer means there was
    // nothing to repair, so no warning is written.
    const std::string mac = holder.release_unregistered_node();
    if (!mac.empty()) {
        utils::write_syslog(LOG_WARNING, "Initial load: " + kind + " '" + holder.get_uid() +
                                             "' named the unregistered node '" + mac + "', link cleared");
    }
}

// The same for every registered record of a kind that is not in `seen` (about to
// be deleted), before the deletion.
template <typename Repository>
void release_unregistered_nodes_of_unseen(const std::string& kind, Repository& repository, const seen_set& seen) {
    for (const auto& id : unseen_ids(repository, seen)) {
        if (auto record = repository.try_get(id)) {
            release_unregistered_node(kind, *record);
        }
    }
}

// "hw_info" gives the hardware version, the firmware and the battery bit (0x20
// of "hw"); "fw_str", when a string, replaces the firmware of "hw_info".
void apply_hw_info(context::node& node, const Json::Value& hw_info, const Json::Value& fw_str) {
    // Stays none when neither member gives a firmware, so the stored firmware is kept. For
    // example, hw_info with fw "1.2" and fw_str "1.3" store 1.3. No hw_info with fw_str "1.3"
    // stores only the firmware and keeps the stored hardware and battery flag.
    boost::optional<std::string> sw;
    if (hw_info.isObject()) {
        const std::string hw = hardware_version(hw_info);
        sw = hw_info["fw"].asString();
        const bool powered_by_battery = battery_powered(hw_info);
        // Each field is compared first and written only when it differs, so an unchanged node gets
        // no writes.
        if (node.get_hw() != hw) {
            node.set_hw(hw);
        }
        if (node.get_battery_powered() != powered_by_battery) {
            node.set_battery_powered(powered_by_battery);
        }
    }
    if (fw_str.isString()) {
        sw = fw_str.asString();
    }
    if (sw && node.get_sw() != *sw) {
        node.set_sw(*sw);
    }
}

void apply_sf(context::node_parameters& parameters, const Json::Value& value) {
    // No sf object means the node has none: a stored one is cleared, and nothing is written when
    // none is stored.
    if (!value.isObject()) {
        if (parameters.has_sf()) {
            parameters.clear_sf();
        }
        return;
    }
    const std::string addr = value["addr"].asString();
    // A missing sfd reads as 0.
    const unsigned sfd = value["sfd"].asUInt();
    // An equal stored pair, for example addr "x" with sfd 3 on both sides, means no write; any
    // other stored pair is cleared before the new pair is set.
    if (parameters.has_sf()) {
        if (parameters.get_sf_addr() == addr && parameters.get_sf_sfd() == sfd) {
            return;
        }
        parameters.clear_sf();
    }
    parameters.set_sf(addr, sfd);
}

void apply_biases(context::node_parameters& parameters, const Json::Value& value) {
    // Biases are compared as address-to-bias maps, so their order in the answer does not matter. A
    // non-array gives an empty map, which removes every stored bias.
    std::map<std::string, int> wanted;
    if (value.isArray()) {
        for (const auto& element : value) {
            // A later bias of the same address replaces the earlier one.
            wanted[element["addr"].asString()] = element["bias"].asInt();
        }
    }
    std::map<std::string, int> stored;
    parameters.for_each_bias([&stored](const std::string& addr, int bias) {
        stored[addr] = bias;
        return true;
    });
    // std::map compares keys and values together: {a:1} against {a:2} differs and leads to a
    // rewrite.
    if (stored == wanted) {
        return;
    }
    // An empty store gets no removal write; after a removal, every wanted bias is set again, not
    // only the changed ones.
    if (!stored.empty()) {
        parameters.remove_all_biases();
    }
    for (const auto& [addr, bias] : wanted) {
        parameters.set_bias(addr, bias);
    }
}

void apply_node_schedule(context::node_parameters& parameters, const Json::Value& value) {
    using item = context::node_parameters::tdoa_schedule_item;
    // The items are kept in answer order for writing, and their texts in a set for comparing.
    // Order therefore does not matter, and items equal in every field count once in the
    // comparison.
    std::vector<item> wanted;
    std::set<std::string> wanted_texts;
    if (value.isArray()) {
        for (const auto& element : value) {
            const item entry = read_node_schedule_item(element);
            wanted.push_back(entry);
            wanted_texts.insert(context::node_parameters::to_json_text(entry));
        }
    }
    std::set<std::string> stored_texts;
    parameters.for_each_tdoa_schedule_items([&stored_texts](item entry) {
        stored_texts.insert(context::node_parameters::to_json_text(entry));
        return true;
    });
    if (stored_texts == wanted_texts) {
        return;
    }
    if (!stored_texts.empty()) {
        parameters.remove_all_tdoa_schedule_items();
    }
    for (const auto& entry : wanted) {
        parameters.add_tdoa_schedule_item(entry);
    }
}

void apply_bat(context::node_parameters& parameters, const Json::Value& value) {
    // Same rule as for sf: no object clears the pair, an equal mv and pr pair writes nothing, and
    // anything else replaces the stored pair.
    if (!value.isObject()) {
        if (parameters.has_bat()) {
            parameters.clear_bat();
        }
        return;
    }
    const int mv = value["mv"].asInt();
    // mv and pr read as 0 when missing.
    const int pr = value["pr"].asInt();
    if (parameters.has_bat()) {
        if (parameters.get_bat_mv() == mv && parameters.get_bat_pr() == pr) {
            return;
        }
        parameters.clear_bat();
    }
    parameters.set_bat(mv, pr);
}

void apply_service_mode(context::node_parameters& parameters, const Json::Value& member) {
    // Service mode needs an object whose "value" is an integer; anything else clears a stored
    // mode.
    if (!(member.isObject() && member["value"].isInt())) {
        if (parameters.has_service_mode()) {
            parameters.clear_service_mode();
        }
        return;
    }
    const int value = member["value"].asInt();
    // The start is worked back from the seconds elapsed: elapsed 30 read at time T gives T minus
    // 30 s, and a missing elapsed reads as 0 and gives T.
    const auto since = now() - std::chrono::seconds(member["elapsed"].asInt());
    if (parameters.has_service_mode()) {
        if (parameters.get_service_mode_value() == value && parameters.get_service_mode_ts() == since) {
            return;
        }
        parameters.clear_service_mode();
    }
    parameters.set_service_mode(value, since);
}

} // namespace

// Keeps references only, so the server, logger and distributor must outlive the initializer.
context_initializer::context_initializer(localserver& local_server, utils::logger& logger,
                                         context_updates_distributor& context_updates_distributor)
    : m_local_server(local_server), m_logger(logger), m_context_updates_distributor(context_updates_distributor) {}

const std::vector<std::string>& context_initializer::node_parameter_fields() {
    // Built once on the first call. These are the parameter members that apply_node_parameters
    // reads; it also reads service_mode.
    static const std::vector<std::string> fields{"hw_info", "fw_str", "sf", "al_bs", "tdoa_schedule", "bat"};
    return fields;
}

void context_initializer::initialize(context::accessor& context, Json::Value snapshots) {
    // Every fetch is done, each through retry_until_success, before anything is written, so the
    // store changes only once all six answers are in.
    auto& server = m_local_server;
    // The three big lists come as their elements' texts, each parsed only to be
    // applied: parsed whole, a big site's lists take more memory than its records.
    std::vector<std::string> nodes;
    std::vector<std::string> node_parameters;
    std::vector<std::string> trackables;
    // The list fetches hand their texts out through the captured vectors. The empty Json::Value
    // returned only serves as the answer retry_until_success gives back, and it is discarded.
    server.retry_until_success([&] {
        nodes = server.get_nodes_list();
        return Json::Value();
    });
    server.retry_until_success([&] {
        node_parameters = server.get_node_parameters_list({}, node_parameter_fields());
        return Json::Value();
    });
    // The three settings answers are kept whole as JSON; each is moved into its initializer below,
    // which takes it by value.
    auto tdoa_settings = server.retry_until_success([&server] { return server.get_tdoa_settings(); });
    auto tdoa_schedules = server.retry_until_success([&server] { return server.get_tdoa_schedules(); });
    auto network_settings = server.retry_until_success([&server] { return server.get_network_settings(); });
    server.retry_until_success([&] {
        trackables = server.get_trackables_list();
        return Json::Value();
    });

    // Nodes go before their parameters, which are stored on existing nodes.
    initialize_tdoa_settings(context, std::move(tdoa_settings));
    initialize_tdoa_schedules(context, std::move(tdoa_schedules));
    initialize_network_settings(context, std::move(network_settings));
    apply_nodes(context, utils::json_elements(nodes));
    apply_node_parameters(context, utils::json_elements(node_parameters));
    apply_trackables(context, utils::json_elements(trackables));
    initialize_from_snapshots(context, std::move(snapshots));
}

void context_initializer::initialize_tdoa_settings(context::accessor& context, Json::Value answer) {
    auto& repository = context.get_tdoa_settings();
    seen_set seen;
    for (const auto& element : answer["tdoa_settings"]) {
        const Json::Value& project_uid = element["project_uid"];
        // Elements without a string project_uid are skipped and not marked seen.
        if (!project_uid.isString()) {
            continue;
        }
        const std::string uid = project_uid.asString();
        seen.insert(uid);
        auto existing = repository.try_get(uid);
        const bool created = !existing;
        // A new record gets every field written; an existing one gets only the fields that differ.
        auto settings = created ? context.get_objects_creator().create_tdoa_settings(uid) : std::move(*existing);

        const auto values = read_tdoa_settings_values(element["values"]);
        const auto& masters = values.masters;
        if (created || settings.get_autostart() != values.autostart) {
            settings.set_autostart(values.autostart);
        }
        if (created || settings.get_configured_state() != values.configured_state) {
            settings.set_configured_state(values.configured_state);
        }
        if (created || settings.get_active_schedule() != values.active_schedule) {
            settings.set_active_schedule(values.active_schedule);
        }
        std::set<std::string> stored;
        settings.for_each_master([&stored](const std::string& master) {
            stored.insert(master);
            return true;
        });
        // Masters are compared as sets, so order and repeats do not matter: ["a", "b", "a"]
        // against stored a and b writes nothing.
        if (stored != std::set<std::string>(masters.begin(), masters.end())) {
            if (!stored.empty()) {
                settings.clear_masters();
            }
            for (const auto& master : masters) {
                settings.add_master(master);
            }
        }
        // Every listed record is notified, changed or not.
        m_context_updates_distributor.notify_tdoa_settings_update_after(settings, now());
    }
    // Deletion waits until the whole answer is applied, so that seen is complete.
    delete_unseen(repository, seen, [this](const context::tdoa_settings& settings) {
        m_context_updates_distributor.notify_tdoa_settings_delete_before(settings, now());
    });
}

void context_initializer::initialize_tdoa_schedules(context::accessor& context, Json::Value answer) {
    auto& repository = context.get_tdoa_schedules();
    seen_set seen;
    // Schedules are keyed by their own uid, not by a project.
    for (const auto& element : answer["tdoa_schedules"]) {
        const std::string uid = element["uid"].asString();
        seen.insert(uid);
        auto existing = repository.try_get(uid);
        auto schedule = existing ? std::move(*existing) : context.get_objects_creator().create_tdoa_schedule(uid);

        std::vector<context::tdoa_schedule::item> items;
        std::set<std::string> wanted;
        // Items stay in content order for writing; their texts, held in a set, make the comparison
        // ignore order.
        for_each_schedule_item(element["content"].asString(), m_logger,
                               [&items, &wanted](const context::tdoa_schedule::item& item) {
                                   items.push_back(item);
                                   wanted.insert(context::tdoa_schedule::to_json_text(items.back()));
                               });
        std::set<std::string> stored;
        schedule.for_each_items([&stored](const context::tdoa_schedule::item& item) {
            stored.insert(context::tdoa_schedule::to_json_text(item));
            return true;
        });
        // A change rewrites the whole item set: the items are cleared when any are stored, then
        // each item is added.
        if (stored != wanted) {
            if (!stored.empty()) {
                schedule.clear_items();
            }
            for (const auto& item : items) {
                schedule.add_item(item);
            }
        }
        m_context_updates_distributor.notify_tdoa_schedule_update_after(schedule, now());
    }
    delete_unseen(repository, seen, [this](const context::tdoa_schedule& schedule) {
        m_context_updates_distributor.notify_tdoa_schedule_delete_before(schedule, now());
    });
}

void context_initializer::initialize_network_settings(context::accessor& context, Json::Value answer) {
    auto& repository = context.get_network_settings();
    seen_set seen;
    for (const auto& element : answer["network_settings"]) {
        const Json::Value& project_uid = element["project_uid"];
        if (!project_uid.isString()) {
            continue;
        }
        const std::string uid = project_uid.asString();
        seen.insert(uid);
        auto existing = repository.try_get(uid);
        const bool created = !existing;
        auto settings = created ? context.get_objects_creator().create_network_settings(uid) : std::move(*existing);

        // The three service-mode values become the record's enabled flag, start time and duration;
        // each is written only when the record is new or the value changed.
        const auto mode = read_service_mode(element["service_mode"]);
        if (created || settings.get_enabled() != mode.enabled) {
            settings.set_enabled(mode.enabled);
        }
        if (created || settings.get_enabled_at() != mode.enabled_at) {
            settings.set_enabled_at(mode.enabled_at);
        }
        if (created || settings.get_duration() != mode.duration) {
            settings.set_duration(mode.duration);
        }
        m_context_updates_distributor.notify_network_settings_update_after(settings, now());
    }
    delete_unseen(repository, seen, [this](const context::network_settings& settings) {
        m_context_updates_distributor.notify_network_settings_delete_before(settings, now());
    });
}

void context_initializer::initialize_nodes(context::accessor& context, Json::Value answer) {
    // The answer is taken by value, so its list is moved out rather than copied; a non-object
    // answer gives a null list.
    Json::Value list = answer.isObject() ? std::move(answer["nodes"]) : Json::Value();
    apply_nodes(context, utils::json_elements(list));
}

void context_initializer::initialize_node_parameters(context::accessor& context, Json::Value answer) {
    Json::Value list = answer.isObject() ? std::move(answer["node_parameters"]) : Json::Value();
    apply_node_parameters(context, utils::json_elements(list));
}

void context_initializer::initialize_trackables(context::accessor& context, Json::Value answer) {
    Json::Value list = answer.isObject() ? std::move(answer["trackableObjects"]) : Json::Value();
    apply_trackables(context, utils::json_elements(list));
}

// Elements are let go once applied: a big site's answers then give their
// memory back while its records fill the connection's copies.
void context_initializer::apply_nodes(context::accessor& context, utils::json_elements elements) {
    // Every element's MAC is marked seen before its node is applied; node removals wait until all
    // elements are done.
    auto& repository = context.get_nodes();
    seen_set seen;
    elements.for_each([&](const Json::Value& element) {
        const std::string mac = element["mac_address"].asString();
        seen.insert(mac);
        apply_node(context, mac, element);
    });
    // The node is taken non-const because the link repair writes to it.
    delete_unseen(repository, seen, [this, &context](context::node& node) {
        release_unregistered_holders(context, node);
        m_context_updates_distributor.notify_node_delete_before(node, now());
    });
}

void context_initializer::apply_node_parameters(context::accessor& context, utils::json_elements elements) {
    auto& repository = context.get_nodes();
    elements.for_each([&](const Json::Value& element) {
        const std::string mac = element["mac_address"].asString();
        // An element without a MAC names no node and is skipped.
        if (mac.empty()) {
            return;
        }
        auto node = repository.try_get(mac);
        if (!node) {
            // A node added on the local server after the nodes were fetched: its
            // parameters come with its first notification.
            try {
                // The throw exists so that log_exception, called inside the catch, has this
                // message to report; the walk then goes on with the next element.
                ORV_THROW_MSG("Node parameters of an unknown node skipped, MAC: " + mac);
            } catch (...) {
                m_logger.log_exception();
            }
            return;
        }
        // Only nodes already in the store get parameters; nothing here creates a node.
        apply_node_parameters(*node, element);
    });
}

void context_initializer::apply_node(context::accessor& context, const std::string& mac,
                                              const Json::Value& element) {
    // asInt reads a missing node_id as 0.
    const int node_id = element["node_id"].asInt();
    auto existing = context.get_nodes().try_get(mac);
    const bool created = !existing;
    auto node = created ? context.get_objects_creator().create_node(mac) : std::move(*existing);
    if (!created) {
        // A new node has no anchor link, so only an existing node is checked.
        release_unregistered_anchor(context, node);
    }

    const std::string uid = element["uid"].asString();
    const auto name = string_or_none(element["name"]);
    const auto project_uid = string_or_none(element["project_uid"]);
    const auto company_uid = string_or_none(element["company_uid"]);
    const std::string parent = element["parent_mac_address"].asString();
    // A missing status or low_bat reads as false.
    const bool low_bat = element["status"]["low_bat"].asBool();
    if (created || node.get_uid() != uid) {
        node.set_uid(uid);
    }
    if (created || node.get_name() != name) {
        node.set_name(name);
    }
    if (created || node.get_project_uid() != project_uid) {
        node.set_project_uid(project_uid);
    }
    if (created || node.get_company_uid() != company_uid) {
        node.set_company_uid(company_uid);
    }
    // A new node holds the defaults of these already.
    if (node.get_parent() != parent) {
        node.set_parent(parent);
    }
    if (node.get_node_id() != node_id) {
        node.set_node_id(node_id);
    }
    if (node.get_low_bat() != low_bat) {
        node.set_low_bat(low_bat);
    }
}

void context_initializer::apply_node_parameters(context::node& node, const Json::Value& element) {
    // Each parameter member is unwrapped by parameter_value; service_mode is passed whole, since
    // its apply reads both value and elapsed.
    auto& parameters = node.get_parameters();
    apply_hw_info(node, parameter_value(element["hw_info"]), parameter_value(element["fw_str"]));
    apply_sf(parameters, parameter_value(element["sf"]));
    apply_biases(parameters, parameter_value(element["al_bs"]));
    apply_node_schedule(parameters, parameter_value(element["tdoa_schedule"]));
    apply_bat(parameters, parameter_value(element["bat"]));
    apply_service_mode(parameters, element["service_mode"]);
}

void context_initializer::apply_trackables(context::accessor& context, utils::json_elements elements) {
    auto& repository = context.get_trackables();
    seen_set seen;
    // Each element is applied, notified and let go in turn; unseen trackables are handled only
    // after the walk.
    elements.for_each([&](const Json::Value& element) {
        const Json::Value& uid_member = element["uid"];
        const Json::Value& name_member = element["name"];
        const Json::Value& project_member = element["project_uid"];
        const Json::Value& company_member = element["company_uid"];
        // An element failing this check is not marked seen, so a stored trackable with that uid is
        // deleted below.
        if (!(uid_member.isString() && name_member.isString() && project_member.isString() &&
              company_member.isString())) {
            return;
        }
        // All four members were checked to be strings, so these reads cannot fall back to
        // defaults.
        const std::string uid = uid_member.asString();
        const std::string name = name_member.asString();
        const std::string project_uid = project_member.asString();
        const std::string company_uid = company_member.asString();
        seen.insert(uid);
        // The node MAC and the sublocation come from nested members and are read through
        // string_or_none.
        const auto mac = string_or_none(element["node"]["mac_address"]);
        const auto sublocation_uid = string_or_none(element["position"]["sl_id"]);

        auto existing = repository.try_get(uid);
        const bool created = !existing;
        // A new trackable gets its name, project and company from create, so only an existing one
        // is compared on them.
        auto trackable = created
                             ? context.get_objects_creator().create_trackable(uid, name, project_uid, company_uid)
                             : std::move(*existing);
        if (!created) {
            // The MAC is repaired before it is compared below, so set_mac never starts from an
            // unregistered node.
            release_unregistered_node("trackable", trackable);
            if (trackable.get_name() != name) {
                trackable.set_name(name);
            }
            if (trackable.get_project_uid() != project_uid) {
                trackable.set_project_uid(project_uid);
            }
            if (trackable.get_company_uid() != company_uid) {
                trackable.set_company_uid(company_uid);
            }
        }
        // A record that names a node is that node's holder (the binding keeps
        // both sides together): the same MAC means nothing to write.
        if (trackable.get_mac() != mac) {
            trackable.set_mac(mac);
        }
        // The sublocation is a plain field here; no sublocation's anchor set is touched.
        if (trackable.get_sublocation_uid() != sublocation_uid) {
            trackable.set_sublocation_uid(sublocation_uid);
        }
        m_context_updates_distributor.notify_trackable_update_after(trackable, now());
    });
    release_unregistered_nodes_of_unseen("trackable", repository, seen);
    // Deletion follows the repair of the same unseen ids; the notification comes before each
    // removal.
    delete_unseen(repository, seen, [this](const context::trackable& trackable) {
        m_context_updates_distributor.notify_trackable_delete_before(trackable, now());
    });
}

void context_initializer::initialize_from_snapshots(context::accessor& context, Json::Value snapshots) {
    auto& creator = context.get_objects_creator();
    seen_set seen_companies, seen_projects, seen_locations, seen_sublocations, seen_anchors;

    // The snapshot is walked by company, project, location, sublocation and anchor. Each uid is
    // marked seen and anything missing is created on the way down, so each child's parent exists
    // when the child is created.
    for (const auto& company_element : snapshots["companies"]) {
        const std::string company_uid = company_element["uid"].asString();
        seen_companies.insert(company_uid);
        // An existing company is reused; a missing one is created before its projects.
        auto existing_company = context.get_companies().try_get(company_uid);
        auto company = existing_company ? std::move(*existing_company) : creator.create_company(company_uid);
        // Projects sit under snapshot.company.projects of each company element.
        for (const auto& project_element : company_element["snapshot"]["company"]["projects"]) {
            const std::string project_uid = project_element["uid"].asString();
            seen_projects.insert(project_uid);
            auto existing_project = context.get_projects().try_get(project_uid);
            // A project listed under a different company than the stored one has its company uid
            // rewritten before use.
            if (existing_project && existing_project->get_company_uid() != company_uid) {
                existing_project->set_company_uid(company_uid);
            }
            auto project = existing_project ? std::move(*existing_project)
                                            : creator.create_project(project_uid, company_uid);
            for (const auto& location_element : project_element["locations"]) {
                const std::string location_uid = location_element["uid"].asString();
                seen_locations.insert(location_uid);
                // An existing location is kept as is; a missing one is created under this project.
                if (!context.get_locations().is_exists(location_uid)) {
                    creator.create_location(location_uid, project_uid);
                }
                for (const auto& sublocation_element : location_element["sublocations"]) {
                    const std::string sublocation_uid = sublocation_element["uid"].asString();
                    seen_sublocations.insert(sublocation_uid);
                    auto existing_sublocation = context.get_sublocations().try_get(sublocation_uid);
                    // An existing sublocation is kept under its stored location; only a new one is
                    // created under this location.
                    auto sublocation = existing_sublocation
                                           ? std::move(*existing_sublocation)
                                           : creator.create_sublocation(sublocation_uid, location_uid);
                    for (const auto& anchor_element : sublocation_element["win_anchors"]) {
                        // Anchors come under each sublocation's win_anchors member; a missing uid,
                        // name or type reads as empty text.
                        const std::string uid = anchor_element["uid"].asString();
                        const std::string name = anchor_element["name"].asString();
                        const std::string type = anchor_element["type"].asString();
                        seen_anchors.insert(uid);
                        auto existing = context.get_anchors().try_get(uid);
                        const bool created = !existing;
                        // A new anchor is created with its whole chain of parents, so only an
                        // existing one is compared on name, type and sublocation.
                        auto anchor = created ? creator.create_anchor(uid, name, type, sublocation_uid, location_uid,
                                                                      project_uid, company_uid)
                                              : std::move(*existing);
                        // A missing mac or responsive reads as empty text or false.
                        const std::string mac = anchor_element["mac"].asString();
                        const bool responsive = anchor_element["responsive"].asBool();
                        if (!created) {
                            release_unregistered_node("anchor", anchor);
                            if (anchor.get_name() != name) {
                                anchor.set_name(name);
                            }
                            if (anchor.get_type() != type) {
                                anchor.set_type(type);
                            }
                            // The sublocation is set again even when the uid already matches, if
                            // the sublocation's anchor set lacks the anchor.
                            if (anchor.get_sublocation_uid() != sublocation_uid ||
                                !sublocation.has_anchor(uid)) {
                                anchor.set_sublocation_uid(sublocation_uid);
                            }
                        }
                        // The MAC is compared for new and existing anchors alike; an equal MAC
                        // writes nothing.
                        if (anchor.get_mac() != mac) {
                            anchor.set_mac(mac);
                        }
                        // Responsive is written on every create, unlike the fields that create
                        // already sets.
                        if (created || anchor.get_responsive() != responsive) {
                            anchor.set_responsive(responsive);
                        }
                        // Every listed anchor is notified, changed or not, before its sublocation.
                        m_context_updates_distributor.notify_anchor_update_after(anchor, now());
                    }
                    // Each level's child set is repaired once its own children have been walked,
                    // from sublocations up to companies.
                    drop_unregistered_children(
                        "sublocation '" + sublocation_uid + "'", context.get_anchors(),
                        [&sublocation](const auto& visit) { return sublocation.for_each_anchor(visit); },
                        [&sublocation](const std::string& uid) { sublocation.remove_anchor(uid); });
                    // Each sublocation and location is notified after its children.
                    m_context_updates_distributor.notify_sublocation_update_after(sublocation, now());
                }
                // Fetched after its sublocations are done; get is used because the location was
                // registered above if it was missing.
                auto location = context.get_locations().get(location_uid);
                drop_unregistered_children(
                    "location '" + location_uid + "'", context.get_sublocations(),
                    [&location](const auto& visit) { return location.for_each_sublocation(visit); },
                    [&location](const std::string& uid) { location.remove_sublocation(uid); });
                m_context_updates_distributor.notify_location_update_after(location, now());
            }
            // Project and company child sets are repaired without an update notification, unlike
            // sublocations and locations.
            drop_unregistered_children(
                "project '" + project_uid + "'", context.get_locations(),
                [&project](const auto& visit) { return project.for_each_location(visit); },
                [&project](const std::string& uid) { project.remove_location(uid); });
        }
        drop_unregistered_children(
            "company '" + company_uid + "'", context.get_projects(),
            [&company](const auto& visit) { return company.for_each_project(visit); },
            [&company](const std::string& uid) { company.remove_project(uid); });
    }

    // Every anchor not listed goes below, some with their company, project,
    // location or sublocation.
    release_unregistered_nodes_of_unseen("anchor", context.get_anchors(), seen_anchors);
    // One cascade object serves all five passes.
    deletion_cascades cascades(context, m_context_updates_distributor);
    // Each pass walks its repository as the passes before it left it.
    for (const auto& uid : unseen_ids(context.get_companies(), seen_companies)) {
        if (auto company = context.get_companies().try_get(uid)) {
            cascades.delete_company(*company, now());
        }
    }
    // Projects still registered but unseen after the company pass, such as one dropped from a
    // company that stayed, are deleted here.
    for (const auto& uid : unseen_ids(context.get_projects(), seen_projects)) {
        if (auto project = context.get_projects().try_get(uid)) {
            cascades.delete_project(*project, now());
        }
    }
    for (const auto& uid : unseen_ids(context.get_locations(), seen_locations)) {
        if (auto location = context.get_locations().try_get(uid)) {
            cascades.delete_location(*location, now());
        }
    }
    for (const auto& uid : unseen_ids(context.get_sublocations(), seen_sublocations)) {
        if (auto sublocation = context.get_sublocations().try_get(uid)) {
            cascades.delete_sublocation(*sublocation, now());
        }
    }
    // Anchors come last, after every cascade above that could have removed them along with a
    // parent.
    for (const auto& uid : unseen_ids(context.get_anchors(), seen_anchors)) {
        if (auto anchor = context.get_anchors().try_get(uid)) {
            cascades.delete_anchor(*anchor, now());
        }
    }
}

void context_initializer::delete_company(const context::company& company, context::accessor& context) {
    // A fresh deletion_cascades serves this single deletion, stamped with the current time; the
    // four methods below do the same for their kinds.
    deletion_cascades(context, m_context_updates_distributor).delete_company(company, now());
}

void context_initializer::delete_project(const context::project& project, context::accessor& context) {
    deletion_cascades(context, m_context_updates_distributor).delete_project(project, now());
}

void context_initializer::delete_location(const context::location& location, context::accessor& context) {
    deletion_cascades(context, m_context_updates_distributor).delete_location(location, now());
}

void context_initializer::delete_sublocation(const context::sublocation& sublocation, context::accessor& context) {
    deletion_cascades(context, m_context_updates_distributor).delete_sublocation(sublocation, now());
}

void context_initializer::delete_anchor(const context::anchor& anchor, context::accessor& context) {
    deletion_cascades(context, m_context_updates_distributor).delete_anchor(anchor, now());
}

} // namespace orv::data_synchronization
