#pragma once

#include "events/base_rule.h"

namespace orv::events {

// Sends AGENT_HAS_STOPPED when destroyed and ends a raised start event. A
// failure to send is logged; the stop goes on.
class agent_has_stopped : public base_rule {
public:
    agent_has_stopped(context::accessor& context, events_distributor& distributor, utils::logger& logger);
    ~agent_has_stopped() override;
};

} // namespace orv::events
