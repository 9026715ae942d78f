/*
 * Turns the local server's JSON values and schedule CSV text into context types and small structs.
 * Members are read with jsoncpp's asBool, asInt and asString. Where a value's text goes through
 * parse_hex or std::stoi, text that does not parse throws.
 */
#include "data_synchronization/settings_parsing.h"

#include "core/exceptions.h"
#include "utils/logger.h"

#include <algorithm>
#include <sstream>

namespace orv::data_synchronization::settings_parsing {

namespace {

// Battery-powered flag in the hardware word of "hw_info".
constexpr unsigned long s_battery_powered_mask = 0x20;

} // namespace

// std::stoul with base 16 accepts an optional "0x". Reading stops at the first non-hex character,
// so "2Fz" gives 47.
unsigned long parse_hex(const std::string& text) { return std::stoul(text, nullptr, 16); }

boost::optional<std::string> string_or_none(const Json::Value& value) {
    if (value.isString()) {
        return value.asString();
    }
    return boost::none;
}

context::tdoa_schedule::item parse_schedule_line(const std::string& line) {
    // Seven commas means eight fields, counted before splitting.
    ORV_LIBS_CORE_CHECK(std::count( line.begin(), line.end(), ',' ) == 7);
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    // A line ending in a comma leaves the last field empty.
    fields.resize(8);
    context::tdoa_schedule::item item;
    // std::stoi on an empty field throws std::invalid_argument, so a line with an empty numeric
    // field is rejected.
    item.number = std::stoi(fields[0]);
    item.src_uid = fields[1];
    item.dst_uid = fields[2];
    item.slot_num = std::stoi(fields[3]);
    item.section = std::stoi(fields[4]);
    item.dimension = std::stoi(fields[5]);
    item.edg_type = std::stoi(fields[6]);
    item.margin = std::stoi(fields[7]);
    return item;
}

void for_each_schedule_item(const std::string& content, utils::logger& logger,
                            const std::function<void(const context::tdoa_schedule::item&)>& apply) {
    std::string text = content;
    // "\r\n" becomes two line ends, and the empty line between them is skipped below.
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The try covers both parsing and apply, so one bad line does not stop the lines after it.
        try {
            apply(parse_schedule_line(line));
        } catch (...) {
            logger.log_exception();
        }
    }
}

tdoa_settings_values read_tdoa_settings_values(const Json::Value& values) {
    tdoa_settings_values result;
    result.autostart = values["autostart"].asBool();
    result.configured_state = values["configured_state"].asBool();
    result.active_schedule = values["active_schedule_uid"].asString();
    for (const auto& master : values["masters"]) {
        result.masters.push_back(master["anchor_uid"].asString());
    }
    return result;
}

service_mode_values read_service_mode(const Json::Value& mode) {
    service_mode_values result;
    result.enabled = mode["enabled"].asBool();
    // While disabled, enabled_at and duration stay empty whatever the JSON holds.
    if (result.enabled) {
        result.enabled_at = utils::timestamp::try_parse(mode["enabled_at"].asString());
        result.duration = mode["duration"].asInt();
    }
    return result;
}

context::node_parameters::tdoa_schedule_item read_node_schedule_item(const Json::Value& element) {
    context::node_parameters::tdoa_schedule_item item;
    item.slot = element["slot"].asInt();
    item.dimension = element["dim"].asInt();
    item.edg_type = element["et"].asInt();
    item.section = element["sect"].asInt();
    item.margin = element["margin"].asInt();
    // The address is hexadecimal text: "1A" gives node id 26.
    item.node_id = static_cast<int>(parse_hex(element["addr"].asString()));
    item.x = element["x"].asInt();
    item.y = element["y"].asInt();
    item.z = element["z"].asInt();
    return item;
}

std::string hardware_version(const Json::Value& hw_info) {
    // A "ver" of "2" and a "rev" of "1" give "2.1".
    return hw_info["ver"].asString() + "." + hw_info["rev"].asString();
}

bool battery_powered(const Json::Value& hw_info) {
    // An "hw" of "3A" gives 0x3A & 0x20 = 0x20, so the node is battery powered. "1F" gives 0, so
    // it is not.
    return (parse_hex(hw_info["hw"].asString()) & s_battery_powered_mask) != 0;
}

} // namespace orv::data_synchronization::settings_parsing
