#pragma once

#include "utils/noncopyable.h"

#include <cstdint>
#include <string>

namespace orv {

// Sends commands to the nodes of the wireless infrastructure through the
// location system's message proxy. The answer, if any, comes back later as a
// parameter message on the notification stream.
class win_message_sender : utils::noncopyable {
public:
    virtual ~win_message_sender() = default;
    // Asks the node with this MAC (twelve hexadecimal digits) to report the parameter.
    virtual void request_node_parameter(const std::string& mac, std::uint8_t parameter) = 0;
};

} // namespace orv
