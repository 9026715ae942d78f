#pragma once

#include "context/events/event_record.h"

#include <string>

namespace orv::context::events {

// The anchor's node changed its hardware or software version. Remembers the
// last reported versions.
class node_report_info : public event_record {
public:
    node_report_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context);

    std::string get_last_hw() const;
    void set_last_hw(const std::string& hw);
    std::string get_last_sw() const;
    void set_last_sw(const std::string& sw);

private:
    redis::string_wrapper m_last_hw;
    redis::string_wrapper m_last_sw;
};

} // namespace orv::context::events
