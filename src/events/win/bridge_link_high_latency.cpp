/*
 * Measures how quickly each responsive bridge answers a request for its network-reply parameter,
 * and raises BRIDGE_LINK_HIGH_LATENCY for a bridge that answers late or never. A repeating check
 * timer starts each cycle: it restarts the retry timer and sends one request per bridge, counting
 * the sends and stamping the send time in the bridge's record. The reply arrives as an anchor
 * update, where a timely answer resets the count and clears the alarm. Each retry tick asks again
 * the bridges still counting, raises for those that reached max_number_of_sends, and stops itself
 * once none is left waiting.
 */
#include "events/win/bridge_link_high_latency.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"
#include "utils/events_loop.h"
#include "utils/logger.h"
#include "win_link/win_message_sender.h"

#include <boost/format.hpp>

#include <chrono>

namespace orv::events {

using context::events::make_event_record;

namespace {
bridge_link_high_latency_record bridge_link_high_latency_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<bridge_link_high_latency_record>(context.get_events(), uid);
}
} // namespace

bridge_link_high_latency_record::bridge_link_high_latency_record(const std::string& anchor_uid,
                                                                 redis::context& redis_context,
                                                                 context::accessor& context)
    : event_record(anchor_uid, BRIDGE_LINK_HIGH_LATENCY, redis_context, context),
      m_send_time(extra_field("send_time")), m_number_of_sends(extra_field("number_of_sends")) {}

utils::timestamp bridge_link_high_latency_record::get_send_time() const { return m_send_time.get(); }
void bridge_link_high_latency_record::set_send_time(const timestamp& time) { m_send_time.set(time); }
int bridge_link_high_latency_record::get_number_of_sends() const { return m_number_of_sends.get(); }
void bridge_link_high_latency_record::set_number_of_sends(int number) { m_number_of_sends.set(number); }

namespace limits = constants::bridge_link_high_latency;

bridge_link_high_latency::bridge_link_high_latency(context::accessor& context, events_distributor& distributor,
                                                   win_message_sender& sender,
                                                   data_synchronization::data_synchronizer& synchronizer,
                                                   utils::events_loop& loop, utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, BRIDGE_LINK_HIGH_LATENCY),
      m_win_message_sender(sender),
      m_events_loop(loop),
      m_check_timer(loop.repeat_action(limits::time_between_checks, [this](const timestamp&) { check(); })) {}

bridge_link_high_latency::~bridge_link_high_latency() {
    m_retry_timer.reset();
    m_check_timer.reset();
}

std::string bridge_link_high_latency::latency_message(std::int64_t latency_ms) {
    return (boost::format("The latency is %1% milliseconds") % latency_ms).str();
}

void bridge_link_high_latency::send_request(const std::string& uid, const std::string& mac) {
    m_win_message_sender.request_node_parameter(mac, limits::NWK_RPL_parameter_id);
    auto record = bridge_link_high_latency_record_of(get_context(), uid);
    record.set_number_of_sends(record.get_number_of_sends() + 1);
    // The send time is the wall clock at sending, not the tick's t, and the reply's timestamp is
    // measured against it.
    record.set_send_time(timestamp::current_time());
}

void bridge_link_high_latency::check() {
    // Recreating the retry timer before the requests replaces any timer left from the previous
    // cycle, so retries restart their spacing from this check.
    setup_retry();
    get_context().get_anchors().for_each([this](context::anchor& anchor) {
        if (anchor.is_bridge() && anchor.get_responsive()) {
            const auto mac = anchor.get_mac();
            if (!mac.empty()) {
                send_request(anchor.get_uid(), mac);
            }
        }
        return true;
    });
}

void bridge_link_high_latency::setup_retry() {
    m_retry_timer = m_events_loop.repeat_action(limits::time_between_retries,
                                                [this](const timestamp& t) { retry(t); });
}

void bridge_link_high_latency::retry(const timestamp& t) {
    bool should_retry = false;
    get_context().get_anchors().for_each([this, &t, &should_retry](context::anchor& anchor) {
        if (!anchor.is_bridge()) {
            return true;
        }
        auto record = bridge_link_high_latency_record_of(get_context(), anchor.get_uid());
        const auto mac = anchor.get_mac();
        // An unresponsive or MAC-less bridge drops out of the cycle: its count goes to 0, so it
        // neither retries nor raises.
        if (!anchor.get_responsive() || mac.empty()) {
            record.set_number_of_sends(0);
            return true;
        }
        const int sends = record.get_number_of_sends();
        // With a max_number_of_sends of 3, the check sends request 1, and the next two ticks see
        // counts 1 and 2 and send requests 2 and 3. The third tick sees 3 and raises.
        if (sends >= limits::max_number_of_sends) {
            if (!record.is_raised()) {
                const auto node = get_context().get_nodes().get(mac);
                const auto send = record.get_send_time();
                const auto reply = node.get_parameters().get_nwk_rpl_ts();
                // A reply stamped after the last send was late, and its delay is reported;
                // otherwise limits::latency_without_reply is reported.
                const auto latency = send < reply ? (reply - send) : limits::latency_without_reply;
                get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t,
                                                    {latency_message(latency.count())});
            }
            // The count is reset whether or not an event went out, so the bridge waits for the
            // next check.
            record.set_number_of_sends(0);
        } else if (sends >= 1) {
            should_retry = true;
            send_request(anchor.get_uid(), mac);
        }
        return true;
    });
    if (!should_retry) {
        // Destroys the timer whose callback is running; the loop keeps the
        // callback alive until it returns.
        m_retry_timer.reset();
    }
}

void bridge_link_high_latency::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto mac = anchor.get_mac();
    if (mac.empty()) {
        return;
    }
    const auto node = get_context().get_nodes().get(mac);
    auto record = bridge_link_high_latency_record_of(get_context(), anchor.get_uid());
    // A count of 0 means no request is outstanding, so updates of anchors that were never asked,
    // or that already answered, stop here.
    if (record.get_number_of_sends() == 0) {
        return;
    }
    const auto send = record.get_send_time();
    const auto reply = node.get_parameters().get_nwk_rpl_ts();
    get_logger() << "bridge_link_high_latency: DIFF: " << (reply - send).count()
                 << ", send/receive TS: " << send.serialize() << " " << reply.serialize();
    // Only a reply stamped at or after the send and within high_latency counts. With a send at
    // 1000 ms, a reply at 1300 ms and a high_latency of 500 ms, the count resets and the alarm
    // clears. A stale reply stamped before the send, or one 600 ms after it, leaves the count for
    // retry to act on.
    if (send <= reply && reply - send <= limits::high_latency) {
        record.set_number_of_sends(0);
        if (record.is_raised()) {
            get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
        }
    }
}

void bridge_link_high_latency::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    anchor_rule_patterns::remove_anchor_event<bridge_link_high_latency_record>(*this, anchor, t);
}

} // namespace orv::events
