#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/events_distributor.h"
#include "redis/wrappers/optional_int_wrapper.h"

#include <boost/optional.hpp>

#include <string>

namespace orv::events {

// The record of BATTERY_LEVEL for one subject (an anchor, a trackable or a
// node, keyed by that subject's uid): the percentage last reported.
class battery_level_record : public context::events::event_record {
public:
    battery_level_record(const std::string& owner_uid, redis::context& redis_context, context::accessor& context);

    // "pr": nothing when never written.
    boost::optional<int> get_pr() const;
    void set_pr(const boost::optional<int>& pr);

private:
    redis::optional_int_wrapper m_pr;
};

// Sends BATTERY_LEVEL for anchors, trackables and free nodes whenever the
// battery percentage moved by more than constants::battery_level::delta_pr
// points since the last report. The record of each subject is keyed by the
// subject's uid and holds the percentage last reported ("pr").
class battery_level : public context_rule {
public:
    battery_level(context::accessor& context, events_distributor& distributor,
                  data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    void on_trackable_update_after(const context::trackable& trackable, const timestamp& t) override;
    void on_trackable_delete_before(const context::trackable& trackable, const timestamp& t) override;
    void on_bat_parameter_received(const context::node& node, const timestamp& t) override;
    void on_node_delete_before(const context::node& node, const timestamp& t) override;

private:
    // The data of a report due for the node, with the new reference percentage
    // stored in the record; nothing when no report is due. A node whose
    // percentage is known but whose millivolts are not throws
    // (boost::bad_optional_access) when a report is due, and the reference
    // then stays as it was.
    boost::optional<events_distributor::battery_reading> take_due_report(const context::node& node,
                                                                      battery_level_record& record);
    void forget(const std::string& uid);
};

} // namespace orv::events
