#pragma once

#include "utils/events_loop.h"
#include "utils/logger.h"
#include "utils/message_stream.h"

#include <zmq.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::utils {

// Subscribes to the message proxy and dispatches every frame that carries a
// JSON body by its topic prefix. Runs on the thread of the given events loop.
// A frame without a JSON object is dropped and logged, at most one line a
// second (the line counts the frames dropped in between).
class message_stream_zmq : public message_stream {
public:
    using observer_method = void (observer::*)(const std::string&, const Json::Value&);

    static constexpr const char* s_notify_tag = "#notify";
    static constexpr const char* s_param_p_tag = "#param_p";
    static constexpr const char* s_everything_tag = "#";

    // Throws zmq::error_t when the socket cannot be created, connected or set up.
    message_stream_zmq(zmq::context_t& zmq_context, const std::string& address,
                       events_loop& loop, logger& log);

    void add_observer(observer& o) override;

    // Takes the queued frames without blocking, as one batch of at most
    // constants::message_stream::batch_messages frames and batch_duration; what
    // is left waits for the loop's next pass.
    void process_data(zmq::socket_t& socket);
    // The method of the first topic that prefixes the text, else on_unknown_type.
    static observer_method get_observer_method(const std::string& text);

private:
    // Throws orv::exception when the body is not JSON; observer failures are
    // logged. A "#notify" body goes to the observers that did not take it.
    void process_message(const std::string& body, observer_method method);
    // One frame of a batch; throws like process_message.
    void process_frame(const zmq::message_t& frame);
    void begin_batch();
    void end_batch();
    bool ignored_notify(std::string_view body) const;
    // Offers the body to every observer's take_notify; true when each took it.
    bool taken_by_every_observer(std::string_view body);
    void report_dropped(std::string_view text);

    zmq::context_t& m_zmq_context;
    zmq::socket_t m_proxy_socket;
    std::vector<std::reference_wrapper<observer>> m_observers;
    // Which observers took the "#notify" body in hand (take_notify), set for
    // every such body before it is parsed.
    std::vector<bool> m_taken;
    logger& m_logger;
    std::optional<std::chrono::steady_clock::time_point> m_last_drop_report;
    std::size_t m_unreported_drops = 0;
};

} // namespace orv::utils
