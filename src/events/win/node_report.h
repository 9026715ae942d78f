#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"

#include <string>

namespace orv::events {

// The record of NODE_REPORT: the common fields and the last reported versions.
class node_report_record : public context::events::event_record {
public:
    node_report_record(const std::string& anchor_uid, redis::context& redis_context, context::accessor& context);

    std::string get_last_hw() const;
    void set_last_hw(const std::string& hw);
    std::string get_last_sw() const;
    void set_last_sw(const std::string& sw);

private:
    redis::string_wrapper m_last_hw;
    redis::string_wrapper m_last_sw;
};

// Sends NODE_REPORT whenever an anchor's node reports another hardware or
// software version than the one last sent.
class node_report : public context_rule {
public:
    node_report(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
};

} // namespace orv::events
