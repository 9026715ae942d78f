#pragma once

#include <chrono>
#include <string>

namespace orv::redis {

// Whether a Redis server answers: a connection of its own, AUTH when a
// password is given, and PING, each within `timeout`. Empty when it answered
// PONG, otherwise what went wrong. Never retries; safe on any thread.
std::string probe(const std::string& host, int port, const std::string& password,
                  std::chrono::milliseconds timeout);

} // namespace orv::redis
