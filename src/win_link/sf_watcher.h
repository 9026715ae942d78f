#pragma once

#include "data_synchronization/context_updates_subscriber.h"
#include "utils/noncopyable.h"
#include "utils/timer.h"

#include <string>
#include <unordered_map>

namespace orv {

namespace utils {
class logger;
class events_loop;
} // namespace utils
namespace context {
class accessor;
}
namespace data_synchronization {
class data_synchronizer;
}
class win_message_sender;

// Asks the node of every responsive anchor that has no valid sync frame to
// report it again: three times, 5, 10 and 15 seconds after the anchor was found
// unsynchronised, and then once more on each heartbeat that says it is
// synchronised, until an anchor update shows a valid sync frame.
class sf_watcher : public data_synchronization::context_updates_subscriber, utils::noncopyable {
public:
    struct item {
        utils::timer::ptr m_timer;
        int m_counter = 0;
    };

    static constexpr utils::timer::duration s_request_period = std::chrono::seconds(5);
    // Requests made by the timer before it stops.
    static constexpr int s_timer_requests = 3;

    // Registers itself with the data synchronizer.
    sf_watcher(utils::logger& logger, utils::events_loop& events_loop,
               win_message_sender& win_message_sender, context::accessor& context,
               data_synchronization::data_synchronizer& data_synchronizer);

    // Fails with the repository's not-found error when a responsive anchor's
    // node is not in the context.
    void on_anchor_update_after(const context::anchor& anchor, const timestamp& stamp) override;
    void on_heartbeat(const context::anchor& anchor, bool synchronised, const timestamp& stamp) override;


    // Starts or ends watching the anchor with this MAC.
    void on_sf(const std::string& mac, bool synchronised);
    void send_parameter_request(const std::string& mac);

    bool is_watched(const std::string& mac) const { return m_unsynchronized.count(mac) != 0; }

private:
    std::unordered_map<std::string, item> m_unsynchronized;
    utils::logger& m_logger;
    utils::events_loop& m_events_loop;
    win_message_sender& m_win_message_sender;
    context::accessor& m_context;
};

} // namespace orv
