#pragma once

#include "context/events/event_record.h"

namespace orv::context::events {

// A site's record of the location service on its sync masters, for the event
// kind Type. "site_is_deleting" marks a site whose deletion has begun.
template <orv::events::event_type Type>
class lsb_service_info : public event_record {
public:
    struct keys {
        static std::string prefix(const std::string& owner) { return event_record::keys::prefix(owner, Type); }
        static redis::key data(const std::string& owner) { return event_record::keys::data(owner, Type); }
    };

    lsb_service_info(const std::string& sublocation_uid, redis::context& redis_context, accessor& context)
        : event_record(sublocation_uid, Type, redis_context, context),
          m_site_is_deleting(extra_field("site_is_deleting")) {}

    bool get_site_is_deleting() const { return m_site_is_deleting.get(); }
    void set_site_is_deleting(bool value) { m_site_is_deleting.set(value); }

private:
    redis::bool_wrapper m_site_is_deleting;
};

} // namespace orv::context::events
