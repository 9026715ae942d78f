/*
 * Holds the NWK_SERVICE_MODE record of one sublocation, with its keys built by
 * sublocation_event_keys.
 */
#pragma once

#include "context/events/site/sublocation_event_info.h"

namespace orv::context::events {

// The site's network is in service mode while battery-powered anchors are present.
class nwk_service_mode_info : public base_event_info {
public:
    // Fixes the kind, so callers pass only the sublocation uid.
    struct keys {
        static std::string prefix(const std::string& owner) {
            return sublocation_event_keys::prefix(owner, orv::events::NWK_SERVICE_MODE);
        }
        static redis::key data(const std::string& owner) {
            return sublocation_event_keys::data(owner, orv::events::NWK_SERVICE_MODE);
        }
    };

    // Opens the record at the sublocation prefix + ":<uid>:NWK_SERVICE_MODE:data" and passes that
    // key and the kind to base_event_info.
    nwk_service_mode_info(const std::string& sublocation_uid, redis::context& redis_context, accessor& context)
        : base_event_info(keys::data(sublocation_uid), orv::events::NWK_SERVICE_MODE, redis_context, context) {}
};

} // namespace orv::context::events
