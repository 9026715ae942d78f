/*
 * Holds the LSB_AUTOSTART_DISABLED record of one sublocation, with its keys built by
 * sublocation_event_keys.
 */
#pragma once

#include "context/events/site/sublocation_event_info.h"

namespace orv::context::events {

// The location service started on a site whose autostart is off.
class lsb_autostart_disabled_info : public base_event_info {
public:
    // Fixes the kind, so callers pass only the sublocation uid.
    struct keys {
        static std::string prefix(const std::string& owner) {
            return sublocation_event_keys::prefix(owner, orv::events::LSB_AUTOSTART_DISABLED);
        }
        static redis::key data(const std::string& owner) {
            return sublocation_event_keys::data(owner, orv::events::LSB_AUTOSTART_DISABLED);
        }
    };

    // Opens the record at the sublocation prefix + ":<uid>:LSB_AUTOSTART_DISABLED:data" and passes
    // that key and the kind to base_event_info.
    lsb_autostart_disabled_info(const std::string& sublocation_uid, redis::context& redis_context, accessor& context)
        : base_event_info(keys::data(sublocation_uid), orv::events::LSB_AUTOSTART_DISABLED, redis_context, context) {}
};

} // namespace orv::context::events
