/*
 * Builds the keys of an anchor's event records and passes the data key to base_event_info.
 */
#include "context/events/win/anchor_event_info.h"

#include "context/anchor.h"

namespace orv::context::events {

// Any kind with a text form is accepted here; to_string throws std::out_of_range for _count and
// _unknown.
std::string anchor_event_info::keys::prefix(const std::string& owner, event_type type) {
    return anchor::keys::prefix() + ":" + owner + ":" + orv::events::to_string(type);
}

redis::key anchor_event_info::keys::data(const std::string& owner, event_type type) {
    return redis::key(prefix(owner, type) + ":data");
}

// The data key is built before the base is constructed, so an invalid type throws before
// base_event_info runs.
anchor_event_info::anchor_event_info(const std::string& owner_uid, event_type type,
                                     redis::context& redis_context, accessor& context)
    : base_event_info(keys::data(owner_uid, type), type, redis_context, context) {}

} // namespace orv::context::events
