/*
 * Stores a module's last reported state and version as one compact JSON string in the
 * "current_info" field of its MODULE_INFO record.
 */
#include "context/events/module/module_info_info.h"

#include "utils/json.h"

namespace orv::context::events {

// extra_field accepts "current_info" because MODULE_INFO lists it.
module_info_info::module_info_info(const std::string& module_uid, redis::context& redis_context,
                                   accessor& context)
    : event_record(module_uid, orv::events::MODULE_INFO, redis_context, context),
      m_current_info(extra_field("current_info")) {}

module_info_info::module_info module_info_info::get_current_info() const {
    const auto text = m_current_info.get();
    // Empty text gives a pair of empty strings without being parsed.
    if (text.empty()) {
        return {};
    }
    const auto json = utils::json_parse(text);
    // A missing member reads as a null value, which asString turns into an empty string.
    return {json["state"].asString(), json["version"].asString()};
}

void module_info_info::set_current_info(const module_info& info) {
    Json::Value json(Json::objectValue);
    json["state"] = info.state;
    json["version"] = info.version;
    m_current_info.set(utils::json_to_string(json));
}

} // namespace orv::context::events
