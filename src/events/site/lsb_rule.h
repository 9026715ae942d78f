#pragma once

#include "events/context_rule.h"

#include <string>

namespace orv::context::events {
class lsb_started_info;
class lsb_stopped_info;
class event_info;
}

namespace orv::events {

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
    context::events::lsb_started_info start_record(const std::string& sublocation_uid);
    context::events::lsb_stopped_info stop_record(const std::string& sublocation_uid);
    // Clears the record locally (nothing is sent) and removes it.
    static void forget(context::events::event_info& record);
};

} // namespace orv::events
