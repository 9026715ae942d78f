#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"

#include <string>

namespace orv::events {

// A site's record of the location service on its sync masters, of LSB_STARTED
// or LSB_STOPPED. "site_is_deleting" marks a site whose deletion has begun.
class lsb_service_record : public context::events::event_record {
public:
    lsb_service_record(const std::string& sublocation_uid, event_type type, redis::context& redis_context,
                       context::accessor& context);

    bool get_site_is_deleting() const;
    void set_site_is_deleting(bool value);

private:
    redis::bool_wrapper m_site_is_deleting;
};

// The record of one of the two kinds, fixed at compile time.
template <event_type Type>
class lsb_service_record_of : public lsb_service_record {
public:
    struct keys {
        static std::string prefix(const std::string& owner) { return event_record::keys::prefix(owner, Type); }
        static redis::key data(const std::string& owner) { return event_record::keys::data(owner, Type); }
    };

    lsb_service_record_of(const std::string& sublocation_uid, redis::context& redis_context,
                          context::accessor& context)
        : lsb_service_record(sublocation_uid, Type, redis_context, context) {}
};

// The location service runs on every sync master of the site.
using lsb_started_record = lsb_service_record_of<LSB_STARTED>;
// The location service has stopped on every sync master of the site.
using lsb_stopped_record = lsb_service_record_of<LSB_STOPPED>;

// What the start and stop rules of the location service share: both judge a
// sublocation by the synchronisation masters that the TDOA settings of its
// project list and that belong to it. A master runs when its node's
// sync-frame address is not "0000".
class lsb_rule : public context_rule {
public:
    lsb_rule(context::accessor& context, events_distributor& distributor,
             data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
             event_type type);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override;

    // Judges the sublocation against the masters of these settings.
    virtual void recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                             const timestamp& t) = 0;

    static const std::string& stopped_address();

protected:
    lsb_started_record start_record(const std::string& sublocation_uid);
    lsb_stopped_record stop_record(const std::string& sublocation_uid);
    // Clears the record locally (nothing is sent) and removes it.
    static void forget(context::events::event_record& record);
};

} // namespace orv::events
