#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace orv::test {

// A TCP listener on a free loopback port that accepts every connection and
// never writes a byte: a hung server, or the wrong service on the port.
// Connections stay open until the listener is destroyed.
class silent_listener {
public:
    silent_listener();
    ~silent_listener();
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted.load(); }

private:
    void accept_loop();

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_connections;
    std::thread m_thread;
};

} // namespace orv::test
