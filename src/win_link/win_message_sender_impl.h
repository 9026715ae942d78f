#pragma once

#include "win_link/win_message_sender.h"

#include <zmq.hpp>

#include <cstdint>
#include <string>

namespace orv {

namespace utils {
class logger;
}

// Pushes node commands into the message proxy's input port over a ZeroMQ
// context of its own. Unsent commands are kept for at most a second when the
// sender is destroyed.
class win_message_sender_impl : public win_message_sender {
public:
    static constexpr int s_linger_ms = 1000;

    // Throws zmq::error_t when the socket cannot be created, set up or connected.
    win_message_sender_impl(const std::string& endpoint, utils::logger& logger);

    // Never blocks: a request that finds the send queue full is dropped. Any
    // other send failure throws zmq::error_t.
    void request_node_parameter(const std::string& mac, std::uint8_t parameter) override;

    // The command text asking the node with this MAC for the parameter. A MAC
    // shorter than six characters throws std::out_of_range.
    static std::string parameter_request_text(const std::string& mac, std::uint8_t parameter);

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    utils::logger& m_logger;
};

} // namespace orv
