/*
 * Gives each of the agent's two own event records a fixed data key with no owner.
 */
#include "context/events/server_event_info.h"

namespace orv::context::events {

// The key is written out in full and matches what record_key builds for a server kind: "server:" +
// kind + ":data".
agent_has_started_info::agent_has_started_info(redis::context& redis_context, accessor& context)
    : base_event_info(redis::key("server:AGENT_HAS_STARTED:data"), orv::events::AGENT_HAS_STARTED,
                      redis_context, context) {}

agent_has_stopped_info::agent_has_stopped_info(redis::context& redis_context, accessor& context)
    : base_event_info(redis::key("server:AGENT_HAS_STOPPED:data"), orv::events::AGENT_HAS_STOPPED,
                      redis_context, context) {}

} // namespace orv::context::events
