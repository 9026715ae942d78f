#pragma once

#include "data_synchronization/deletion_cascades.h"
#include "utils/noncopyable.h"
#include "utils/timestamp.h"

#include <json/value.h>

#include <functional>
#include <string>
#include <string_view>

namespace orv::utils {
class logger;
}

namespace orv::context {
class accessor;
class node;
} // namespace orv::context

namespace orv::data_synchronization {

class context_updates_distributor;

// Keeps the site context current from the location system's notifications
// ("#notify") and node parameter messages ("#param_p"). Every change and every
// announcement made for a message carries the message's own time ("ts" seconds
// and "ms" milliseconds), never the current time.
//
// A member that fails its verification throws
// orv::libs::core::check_failed_exception with the condition's text (or
// jsoncpp's exception for a member of the wrong type) before anything of the
// message is written. Unknown kinds, ranging reports and unknown parameters
// are ignored.
class context_updater : utils::noncopyable {
public:
    using timestamp = utils::timestamp;

    context_updater(context::accessor& context, context_updates_distributor& context_updates_distributor,
                    utils::logger& logger);

    // Applies the notification; returns its "object" (a name of the updater's
    // own table), or null when the kind is not one the updater knows.
    const std::string* on_notify(const Json::Value& json);
    void on_param_p(const Json::Value& json);
    // True for the text of a notification that on_notify() would pass over
    // without a write and without a failure: a ranging report ("WIN" "RNG_RPT")
    // in strict JSON with unsigned "ts" and "ms" and a text "mac", each member
    // once, that the parser surely reads (utils::scan_json_object). A report it
    // cannot vouch for is left to the parse, which refuses it or hands it to
    // on_notify.
    static bool is_ignored_notify(std::string_view text);
    // Applies a radio message ("WIN") from its text, without building its tree,
    // when the text is strict JSON that the parser surely reads (each member
    // on_notify reads there once and of the type it checks): true then, and
    // taken_WIN_action() is its "action". Any other text is left to the parse
    // and on_notify, with its failures; so is a kind other than "WIN".
    bool take_WIN_notify(std::string_view text);
    const std::string& taken_WIN_action() const { return m_WIN.action; }

    // One handler per notification kind ("object"), given the message and its time.
    void on_WIN_notify(const Json::Value& json, const timestamp& ts);
    void on_WIN_ANCHOR_notify(const Json::Value& json, const timestamp& ts);
    void on_TRACKABLE_OBJECT_notify(const Json::Value& json, const timestamp& ts);
    void on_NODE_notify(const Json::Value& json, const timestamp& ts);
    void on_SUBLOCATION_notify(const Json::Value& json, const timestamp& ts);
    void on_LOCATION_notify(const Json::Value& json, const timestamp& ts);
    void on_PROJECT_notify(const Json::Value& json, const timestamp& ts);
    void on_COMPANY_notify(const Json::Value& json, const timestamp& ts);
    void on_TDOA_SETTINGS_notify(const Json::Value& json, const timestamp& ts);
    void on_TDOA_SCHEDULE_notify(const Json::Value& json, const timestamp& ts);
    void on_NWK_SETTINGS_notify(const Json::Value& json, const timestamp& ts);

    // Removal of an organisation record with everything below it, by uid; the
    // record must exist.
    void delete_anchor(const std::string& uid, const timestamp& ts);
    void delete_sublocation(const std::string& uid, const timestamp& ts);
    void delete_location(const std::string& uid, const timestamp& ts);
    void delete_project(const std::string& uid, const timestamp& ts);
    void delete_company(const std::string& uid, const timestamp& ts);

private:
    // One reader per node parameter, given the member's value as carried in
    // "plist": reads it whole (throwing when it is of the wrong shape) and
    // answers what writes it to the node, or nothing to write.
    using param_write = std::function<void(context::node&)>;

    param_write read_tdoa_schedule_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_al_bs_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_sf_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_hw_info_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_fw_str_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_nwk_rpl_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_bat_param_p(const Json::Value& value, const timestamp& ts);
    param_write read_service_mode_param_p(const Json::Value& value, const timestamp& ts);

    // What a radio message carries, read from its tree or from its text.
    struct WIN_message {
        std::string mac;
        std::string action;
        std::string parent;
        bool low_bat = false;
        bool sync = false; // read for a heartbeat only
    };
    void apply_WIN(const WIN_message& message, const timestamp& ts);

    // Announces the anchor and the trackable a node serves (empty uid: none);
    // both must exist.
    void notify_node_owners(const std::string& anchor_uid, const std::string& trackable_uid,
                            const timestamp& ts);

    context::accessor& m_context;
    context_updates_distributor& m_context_updates_distributor;
    utils::logger& m_logger;
    deletion_cascades m_deletion_cascades;
    // The radio message taken from its text last; kept, so that its texts keep their room.
    WIN_message m_WIN;
};

} // namespace orv::data_synchronization
