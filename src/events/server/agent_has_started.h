#pragma once

#include "events/base_rule.h"

namespace orv::events {

// Sends AGENT_HAS_STARTED when built. When the previous run left a raised stop
// event, the start event carries its uid and ends it.
class agent_has_started : public base_rule {
public:
    agent_has_started(context::accessor& context, events_distributor& distributor, utils::logger& logger);
};

} // namespace orv::events
