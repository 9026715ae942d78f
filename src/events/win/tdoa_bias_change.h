#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/watched_anchors.h"

#include <memory>
#include <string>

namespace orv::events {

// The record of TDOA_BIAS_CHANGE: the common fields and the reference bias per
// neighbour address, in an extra hash at "anchors:<uid>:TDOA_BIAS_CHANGE:biases".
class tdoa_bias_change_record : public context::events::event_record {
public:
    struct keys {
        static redis::key biases(const std::string& anchor_uid);
    };

    tdoa_bias_change_record(const std::string& anchor_uid, redis::context& redis_context, context::accessor& context);

    bool has_bias(const std::string& addr) const;
    // Decimal text converted with std::stoi.
    int get_bias(const std::string& addr) const;
    void set_bias(const std::string& addr, int bias);

private:
    std::unique_ptr<redis::hash> m_biases;
};

// A TDOA bias of an anchor's node moved more than
// constants::tdoa_bias_change::delta_bias_mm away from its reference. The
// references are kept per neighbour address in the record's bias hash; the
// tick clears the alarm after constants::tdoa_bias_change::time_of_alarming.
class tdoa_bias_change : public context_rule {
public:
    tdoa_bias_change(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    void on_periodic_update(const timestamp& t) override;

private:
    watched_anchors m_raised;
};

} // namespace orv::events
