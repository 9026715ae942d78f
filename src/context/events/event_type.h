#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace orv::events {

// The kinds of events the agent knows. The text form of each kind is its
// enumerator name.
enum event_type : std::int32_t {
    AGENT_HAS_STARTED = 0,
    AGENT_HAS_STOPPED = 1,
    ZMQ_DISCONNECT = 2,
    MODULE_FAILED_EMER = 3,
    MODULE_FAILED_CRITICAL = 4,
    MODULE_INFO = 5,
    HIGH_CPU_USAGE = 6,
    HIGH_RAM_USAGE = 7,
    HIGH_DISK_USAGE = 8,
    SITE_DISCONNECTED = 9,
    NWK_SERVICE_MODE = 10,
    LSB_STARTED = 11,
    LSB_STOPPED = 12,
    LSB_AUTOSTART_DISABLED = 13,
    BATTERY_LEVEL = 14,
    DEVICE_LOW_BATTERY = 15,
    ANCHOR_REBOOT = 16,
    FREQUENT_REBOOT = 17,
    UNRESPONSIVE_NODE = 18,
    TDOA_BIAS_CHANGE = 19,
    TDOA_BIAS_EXCEEDS_THRESHOLD = 20,
    NODE_SYNC_LOST = 21,
    ANCHOR_SYNC_MASTER = 22,
    SCHEDULE_DIFFERS = 23,
    BRIDGE_ETH_DOWN = 24,
    NODE_REPORT = 25,
    BRIDGE_LINK_HIGH_LATENCY = 26,
    _count = 27,
    _unknown = 28,
};

// Text form of a kind; _count, _unknown and any other value throw std::out_of_range.
inline const std::string& to_string(event_type type) {
    // In the order of the enumerators: a kind's text is looked up for every record opened.
    static const std::string names[] = {
        "AGENT_HAS_STARTED",
        "AGENT_HAS_STOPPED",
        "ZMQ_DISCONNECT",
        "MODULE_FAILED_EMER",
        "MODULE_FAILED_CRITICAL",
        "MODULE_INFO",
        "HIGH_CPU_USAGE",
        "HIGH_RAM_USAGE",
        "HIGH_DISK_USAGE",
        "SITE_DISCONNECTED",
        "NWK_SERVICE_MODE",
        "LSB_STARTED",
        "LSB_STOPPED",
        "LSB_AUTOSTART_DISABLED",
        "BATTERY_LEVEL",
        "DEVICE_LOW_BATTERY",
        "ANCHOR_REBOOT",
        "FREQUENT_REBOOT",
        "UNRESPONSIVE_NODE",
        "TDOA_BIAS_CHANGE",
        "TDOA_BIAS_EXCEEDS_THRESHOLD",
        "NODE_SYNC_LOST",
        "ANCHOR_SYNC_MASTER",
        "SCHEDULE_DIFFERS",
        "BRIDGE_ETH_DOWN",
        "NODE_REPORT",
        "BRIDGE_LINK_HIGH_LATENCY",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == _count, "one text per kind");
    const auto index = static_cast<std::int64_t>(type);
    if (index < 0 || index >= _count) {
        throw std::out_of_range("event_type " + std::to_string(index));
    }
    return names[index];
}

// How serious an event is. The enumeration lives in its own namespace so that
// its closing markers do not collide with those of event_type: write
// event_severity::_count; the four severities are also reachable unqualified.
namespace severity_enum {
enum event_severity : std::int32_t {
    INFO = 0,
    WARNING = 1,
    CRITICAL = 2,
    EMERGENCY = 3,
    _count = 4,
    _unknown = 5,
};
} // namespace severity_enum

using severity_enum::event_severity;
using severity_enum::INFO;
using severity_enum::WARNING;
using severity_enum::CRITICAL;
using severity_enum::EMERGENCY;

// Text form of a severity; _count, _unknown and any other value throw std::out_of_range.
inline const std::string& to_string(event_severity severity) {
    static const std::map<event_severity, std::string> names = {
        {INFO, "INFO"},
        {WARNING, "WARNING"},
        {CRITICAL, "CRITICAL"},
        {EMERGENCY, "EMERGENCY"},
    };
    return names.at(severity);
}

} // namespace orv::events
