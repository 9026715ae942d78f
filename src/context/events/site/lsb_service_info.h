#pragma once

#include "context/events/site/sublocation_event_info.h"

namespace orv::context::events {

// A site's record of the location service on its sync masters, for the event
// kind Type. "site_is_deleting" marks a site whose deletion has begun.
template <orv::events::event_type Type>
class lsb_service_info : public base_event_info {
public:
    struct keys {
        static std::string prefix(const std::string& owner) { return sublocation_event_keys::prefix(owner, Type); }
        static redis::key data(const std::string& owner) { return sublocation_event_keys::data(owner, Type); }
    };

    lsb_service_info(const std::string& sublocation_uid, redis::context& redis_context, accessor& context)
        : base_event_info(keys::data(sublocation_uid), Type, redis_context, context),
          m_site_is_deleting(field("site_is_deleting")) {}

    bool get_site_is_deleting() const { return m_site_is_deleting.get(); }
    void set_site_is_deleting(bool value) { m_site_is_deleting.set(value); }

private:
    redis::bool_wrapper m_site_is_deleting;
};

} // namespace orv::context::events
