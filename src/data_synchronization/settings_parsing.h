#pragma once

#include "context/node_parameters.h"
#include "context/tdoa_schedule.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>
#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::utils {
class logger;
}

// What the local server says about settings, schedules and node parameters,
// read the same way from its answers (the initial load) and from its
// notifications (the updates).
namespace orv::data_synchronization::settings_parsing {

// Hexadecimal unsigned text ("20", "0x20"); throws std::invalid_argument or
// std::out_of_range for anything else.
unsigned long parse_hex(const std::string& text);

// The member as a string when it is one, else nothing.
boost::optional<std::string> string_or_none(const Json::Value& value);

// One line of a schedule's CSV content, eight comma-separated fields: number,
// source uid, destination uid, slot, section, dimension, edge type, margin.
// Throws orv::libs::core::check_failed_exception when the line has another
// number of fields and std::invalid_argument or std::out_of_range when a
// number does not parse.
context::tdoa_schedule::item parse_schedule_line(const std::string& line);

// Calls `apply` with each item of a schedule's CSV content, in line order.
// "\r" counts as a line end; empty lines and lines starting with "#" are
// passed over. A line that does not parse, or whose `apply` throws, is logged
// and skipped.
void for_each_schedule_item(const std::string& content, utils::logger& logger,
                            const std::function<void(const context::tdoa_schedule::item&)>& apply);

// The TDOA settings of a project, from the member "values".
struct tdoa_settings_values {
    bool autostart = false;
    bool configured_state = false;
    std::string active_schedule;
    std::vector<std::string> masters; // anchor uids, as listed
};
tdoa_settings_values read_tdoa_settings_values(const Json::Value& values);

// The service mode of a project's network settings, from the member
// "service_mode": the start and the duration only while it is enabled.
struct service_mode_values {
    bool enabled = false;
    boost::optional<utils::timestamp> enabled_at;
    boost::optional<int> duration;
};
service_mode_values read_service_mode(const Json::Value& mode);

// One element of a node's "tdoa_schedule" parameter.
context::node_parameters::tdoa_schedule_item read_node_schedule_item(const Json::Value& element);

// From a node's "hw_info" parameter: the hardware version ("<ver>.<rev>") and
// the battery-powered bit (0x20 of the hexadecimal "hw"; throws as parse_hex).
std::string hardware_version(const Json::Value& hw_info);
bool battery_powered(const Json::Value& hw_info);

} // namespace orv::data_synchronization::settings_parsing
