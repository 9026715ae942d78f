/*
 * Builds the keys of a module's event records and passes the data key to base_event_info.
 */
#include "context/events/module/module_event_info.h"

#include "context/module.h"

namespace orv::context::events {

// Any kind with a text form is accepted here; to_string throws std::out_of_range for _count and
// _unknown.
std::string module_event_info::keys::prefix(const std::string& owner, event_type type) {
    return module::keys::prefix() + ":" + owner + ":" + orv::events::to_string(type);
}

redis::key module_event_info::keys::data(const std::string& owner, event_type type) {
    return redis::key(prefix(owner, type) + ":data");
}

// The data key is built before the base is constructed, so an invalid type throws before
// base_event_info runs.
module_event_info::module_event_info(const std::string& module_uid, event_type type,
                                     redis::context& redis_context, accessor& context)
    : base_event_info(keys::data(module_uid, type), type, redis_context, context) {}

} // namespace orv::context::events
