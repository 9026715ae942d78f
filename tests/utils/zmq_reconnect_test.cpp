/*
 * Measures how often a ZeroMQ SUB socket redials a TCP port with no listener, with and without
 * orv::utils::set_reconnect_backoff. It reads the socket's monitor events to do so. The helper
 * attaches an inproc monitor for connect-retried events, collects the interval each one carries,
 * then detaches the monitor. The test compares the two sequences.
 */
#include "utils/impl/zmq_reconnect.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The reconnect intervals (ms) a socket announces while it redials a port
// where nothing listens, for the first `count` attempts.
std::vector<int> retry_intervals(zmq::context_t& context, bool backoff, std::size_t count) {
    zmq::socket_t socket(context, zmq::socket_type::sub);
    if (backoff) {
        orv::utils::set_reconnect_backoff(socket);
    }
    // The backoff flag in the name keeps the two monitor endpoints apart, since both runs share
    // one context.
    const std::string monitor_address = "inproc://retries-" + std::to_string(backoff);
    if (zmq_socket_monitor(socket.handle(), monitor_address.c_str(), ZMQ_EVENT_CONNECT_RETRIED) != 0) {
        return {};
    }
    zmq::socket_t monitor(context, zmq::socket_type::pair);
    // A 10 s receive timeout makes recv fail when no further retry is reported, ending the loop
    // with fewer intervals than asked for.
    monitor.set(zmq::sockopt::rcvtimeo, 10000);
    monitor.connect(monitor_address);
    socket.connect("tcp://127.0.0.1:" + std::to_string(orv::test::free_port()));

    std::vector<int> intervals;
    while (intervals.size() < count) {
        zmq::message_t event;
        zmq::message_t address;
        if (!monitor.recv(event) || !monitor.recv(address) || event.size() < 6) {
            break;
        }
        std::uint32_t value = 0;
        // A monitor event frame holds a 16-bit event number followed by a 32-bit value, here the
        // reconnect interval; the size check above guarantees these six bytes are present.
        std::memcpy(&value, static_cast<const char*>(event.data()) + 2, sizeof(value));
        intervals.push_back(static_cast<int>(value));
    }
    zmq_socket_monitor(socket.handle(), nullptr, 0);
    return intervals;
}

TEST(zmq_reconnect, an_absent_peer_is_redialled_less_and_less_often) {
    zmq::context_t context;
    // Without back-off: about every 100 ms, forever.
    for (const int interval : retry_intervals(context, false, 3)) {
        EXPECT_LT(interval, 200);
    }
    // With it, the interval grows with every attempt.
    const auto intervals = retry_intervals(context, true, 4);
    ASSERT_EQ(intervals.size(), 4u);
    for (std::size_t i = 1; i < intervals.size(); ++i) {
        EXPECT_GT(intervals[i], intervals[i - 1]) << ::testing::PrintToString(intervals);
    }
    EXPECT_GE(intervals.back(), 800) << ::testing::PrintToString(intervals);
}

} // namespace
