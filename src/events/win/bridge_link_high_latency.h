#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "redis/wrappers/int_wrapper.h"
#include "redis/wrappers/timestamp_wrapper.h"
#include "utils/timer.h"

#include <cstdint>
#include <string>

namespace orv {
class win_message_sender;
namespace utils {
class events_loop;
}
} // namespace orv

namespace orv::events {

// The record of BRIDGE_LINK_HIGH_LATENCY: the common fields, when the last
// request was sent and how many went unanswered.
class bridge_link_high_latency_record : public context::events::event_record {
public:
    bridge_link_high_latency_record(const std::string& anchor_uid, redis::context& redis_context,
                                    context::accessor& context);

    timestamp get_send_time() const;
    void set_send_time(const timestamp& time);
    // An absent or unreadable "number_of_sends" reads as 0.
    int get_number_of_sends() const;
    void set_number_of_sends(int number);

private:
    redis::timestamp_wrapper m_send_time;
    redis::int_wrapper m_number_of_sends;
};

// Measures the response time of every responsive bridge. Every
// constants::bridge_link_high_latency::time_between_checks each bridge is asked
// for its network-reply parameter; the reply arrives later as an anchor update.
// A bridge that has not answered within high_latency after max_number_of_sends
// requests, time_between_retries apart, raises BRIDGE_LINK_HIGH_LATENCY with
// the latency; a timely reply clears it. Per-bridge state lives in the record
// ("send_time", "number_of_sends"); the two timers are the only state in memory.
class bridge_link_high_latency : public context_rule {
public:
    bridge_link_high_latency(context::accessor& context, events_distributor& distributor,
                             win_message_sender& sender, data_synchronization::data_synchronizer& synchronizer,
                             utils::events_loop& loop, utils::logger& logger);
    ~bridge_link_high_latency() override;

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;

    // Starts a cycle: the retry timer, and one request to every responsive bridge.
    void check();
    // (Re)creates the retry timer.
    void setup_retry();
    void send_request(const std::string& uid, const std::string& mac);
    // One retry tick: raises for bridges whose cycle is over, asks the others
    // again, and ends the retry timer when no bridge is waiting any more.
    void retry(const timestamp& t);

    static std::string latency_message(std::int64_t latency_ms);

private:
    win_message_sender& m_win_message_sender;
    utils::events_loop& m_events_loop;
    utils::timer::ptr m_check_timer;
    utils::timer::ptr m_retry_timer;
};

} // namespace orv::events
