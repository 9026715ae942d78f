#pragma once

#include "constants/constants.h"

#include <zmq.hpp>

#include <chrono>

namespace orv::utils {

// Every socket that connects to a peer which may be absent (the message proxy)
// backs off between attempts: ZeroMQ doubles its reconnect interval after each
// failed attempt, up to constants::zmq_reconnect_interval_max, instead of
// redialling every 100 ms forever. Must be set before connect().
inline void set_reconnect_backoff(zmq::socket_t& socket) {
    socket.set(zmq::sockopt::reconnect_ivl_max,
               static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    constants::zmq_reconnect_interval_max)
                                    .count()));
}

} // namespace orv::utils
