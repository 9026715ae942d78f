/*
 * Tracks, by anchor MAC, the nodes whose sync frame is not valid and asks them to report it again.
 * Anchor updates start or end watching through on_sf. A newly watched anchor gets a repeating
 * timer that sends at most three parameter requests. Each synchronised heartbeat from a watched
 * anchor sends one more. The map of watched MACs is shared by the timer callbacks, the heartbeat
 * path and on_sf.
 */
#include "win_link/sf_watcher.h"

#include "constants/constants.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "data_synchronization/data_synchronizer.h"
#include "utils/events_loop.h"
#include "utils/logger.h"
#include "win_link/win_message_sender.h"

namespace orv {

namespace {
// Sync-frame address that a node reports while it has received no sync frame.
const std::string s_no_sf_addr = "0000";
} // namespace

sf_watcher::sf_watcher(utils::logger& logger, utils::events_loop& events_loop,
                       win_message_sender& win_message_sender, context::accessor& context,
                       data_synchronization::data_synchronizer& data_synchronizer)
    : m_logger(logger), m_events_loop(events_loop), m_win_message_sender(win_message_sender),
      m_context(context) {
    data_synchronizer.add_subscriber(*this);
}

void sf_watcher::on_anchor_update_after(const context::anchor& anchor, const timestamp&) {
    if (!anchor.get_responsive()) {
        return;
    }
    const std::string mac = anchor.get_mac();
    if (mac.empty()) {
        return;
    }
    const auto& node = anchor.get_node();
    const auto& parameters = node.get_parameters();
    // The sync frame counts as valid only when the address differs from "0000" and the SFD is
    // nonzero; if either check fails, the watch starts or continues.
    on_sf(mac, parameters.get_sf_addr() != s_no_sf_addr && parameters.get_sf_sfd() != 0);
}

void sf_watcher::on_heartbeat(const context::anchor& anchor, bool synchronised, const timestamp&) {
    if (!synchronised) {
        return;
    }
    const std::string mac = anchor.get_mac();
    if (is_watched(mac)) {
        send_parameter_request(mac);
    }
}

void sf_watcher::on_sf(const std::string& mac, bool synchronised) {
    if (synchronised) {
        m_unsynchronized.erase(mac);
        return;
    }
    // An anchor that is already watched keeps its timer and counter, so repeated unsynchronised
    // updates do not restart the three requests.
    const auto [it, inserted] = m_unsynchronized.try_emplace(mac);
    if (!inserted) {
        return;
    }
    item& watched = it->second;
    watched.m_timer = m_events_loop.repeat_action(s_request_period, [this, mac](utils::timestamp) {
        item& current = m_unsynchronized.at(mac);
        // With the counter at 0, 1 and 2 the tick sends a request; on the fourth tick, at 3, the
        // timer stops instead.
        if (current.m_counter++ >= s_timer_requests) {
            current.m_timer->stop();
            return;
        }
        send_parameter_request(mac);
    });
}

void sf_watcher::send_parameter_request(const std::string& mac) {
    m_win_message_sender.request_node_parameter(mac, constants::SF_parameter_id);
}

} // namespace orv
