/*
 * Binds a loopback socket to port 0 so the kernel picks the port, reads the port back with
 * getsockname, and only then starts a thread. That thread accepts connections and stores them
 * without reading or writing. The destructor stops the thread before closing the stored sockets
 * and the listener.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orv::test {

silent_listener::silent_listener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 64) != 0) {
        if (m_listener >= 0) {
            ::close(m_listener);
        }
        throw std::runtime_error("silent_listener: cannot listen on loopback");
    }
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, after m_port is set and the socket is listening, so the thread never sees a
    // half-built listener.
    m_thread = std::thread([this] { accept_loop(); });
}

silent_listener::~silent_listener() {
    m_stop = true;
    m_thread.join();
    for (const int connection : m_connections) {
        ::close(connection);
    }
    ::close(m_listener);
}

void silent_listener::accept_loop() {
    while (!m_stop.load()) {
        pollfd incoming{m_listener, POLLIN, 0};
        // The 20 ms poll timeout bounds how long the destructor's join waits after m_stop is set.
        if (::poll(&incoming, 1, 20) > 0) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                // Only this thread touches m_connections until the join, after which the
                // destructor closes them.
                m_connections.push_back(connection);
                ++m_accepted;
            }
        }
    }
}

} // namespace orv::test
