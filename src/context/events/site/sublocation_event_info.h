#pragma once

#include "context/events/base_event_info.h"

#include <string>

namespace orv::context::events {

// Key builders shared by the event records of a sublocation (a site):
// "sublocations:<sublocation uid>:<kind>" and that prefix + ":data".
struct sublocation_event_keys {
    static std::string prefix(const std::string& owner, orv::events::event_type type);
    static redis::key data(const std::string& owner, orv::events::event_type type);
};

} // namespace orv::context::events
