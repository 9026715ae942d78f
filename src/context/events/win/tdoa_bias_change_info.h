#pragma once

#include "context/events/event_record.h"

#include <memory>
#include <string>

namespace orv::context::events {

// A TDOA bias of the anchor's node jumped. Keeps the reference bias per
// neighbour address in an extra hash at "anchors:<uid>:TDOA_BIAS_CHANGE:biases".
class tdoa_bias_change_info : public event_record {
public:
    struct keys {
        static redis::key biases(const std::string& anchor_uid);
    };

    tdoa_bias_change_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context);

    bool has_bias(const std::string& addr) const;
    // Decimal text converted with std::stoi.
    int get_bias(const std::string& addr) const;
    void set_bias(const std::string& addr, int bias);

private:
    std::unique_ptr<redis::hash> m_biases;
};

} // namespace orv::context::events
