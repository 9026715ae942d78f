#pragma once

#include "utils/noncopyable.h"

#include <cstdint>
#include <string>

namespace orv {

// Sends commands to the wireless infrastructure through the location system's
// message proxy.
class win_message_sender : utils::noncopyable {
public:
    virtual ~win_message_sender() = default;
    // Asks the node with this MAC to report one of its parameters.
    virtual void request_node_parameter(const std::string& mac, std::uint8_t parameter) = 0;
};

} // namespace orv
