/*
 * Builds the keys shared by a sublocation's event records.
 */
#include "context/events/site/sublocation_event_info.h"

#include "context/sublocation.h"

namespace orv::context::events {

// For example, owner "s1" with NWK_SERVICE_MODE gives the sublocation prefix +
// ":s1:NWK_SERVICE_MODE"; to_string throws for _count and _unknown.
std::string sublocation_event_keys::prefix(const std::string& owner, orv::events::event_type type) {
    return sublocation::keys::prefix() + ":" + owner + ":" + orv::events::to_string(type);
}

redis::key sublocation_event_keys::data(const std::string& owner, orv::events::event_type type) {
    return redis::key(prefix(owner, type) + ":data");
}

} // namespace orv::context::events
