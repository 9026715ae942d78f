#include "win_link/win_message_sender_impl.h"

#include "utils/impl/zmq_reconnect.h"
#include "utils/logger.h"

#include <cstdio>

namespace orv {

win_message_sender_impl::win_message_sender_impl(const std::string& endpoint, utils::logger& logger)
    : m_context(), m_socket(m_context, zmq::socket_type::push), m_logger(logger) {
    m_socket.set(zmq::sockopt::linger, s_linger_ms);
    utils::set_reconnect_backoff(m_socket);
    m_socket.connect(endpoint);
}

std::string win_message_sender_impl::parameter_request_text(const std::string& mac,
                                                            std::uint8_t parameter) {
    char number[3];
    std::snprintf(number, sizeof number, "%02x", static_cast<unsigned>(parameter));
    // The node's 64-bit identifier is its 48-bit MAC with FFFE in the middle.
    return std::string("#win 080E000004000E") + number + "00" + mac.substr(0, 6) + "FFFE" +
           mac.substr(6, 6);
}

void win_message_sender_impl::request_node_parameter(const std::string& mac, std::uint8_t parameter) {
    m_logger << "sending request to: " << mac;
    const std::string text = parameter_request_text(mac, parameter);
    // Never blocks the loop: while the proxy is away the socket queues up to its
    // high-water mark, and a request beyond it is dropped (an empty result means
    // EAGAIN); the watcher asks again later. Other failures throw.
    (void)m_socket.send(zmq::const_buffer(text.data(), text.size()), zmq::send_flags::dontwait);
}

} // namespace orv
