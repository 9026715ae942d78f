/*
 * Talks to the service manager over one datagram socket that the constructor opens from
 * NOTIFY_SOCKET, and sends each state string as a single non-blocking datagram. When the variable
 * is unset, too short, too long, or starts with neither '/' nor '@', the socket stays -1. In that
 * case listens is false and notify sends nothing and returns false. A short or failed send is
 * counted as dropped in the agent's metrics. The watchdog period is read from the environment on
 * each call.
 */
#include "environment/service_manager.h"

#include "metrics/agent_metrics.h"

#include <systemd/sd-daemon.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace orv::environment {

service_manager_impl::service_manager_impl() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(name);
    // A path, or an abstract name after '@'; the address holds no more.
    if (length < 2 || (name[0] != '/' && name[0] != '@') || length >= sizeof m_address.sun_path) {
        return;
    }
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, name, length);
    // An abstract name keeps its bytes, but its leading '@' is replaced by the NUL byte that marks
    // the abstract namespace.
    if (name[0] == '@') {
        m_address.sun_path[0] = '\0';
    }
    // The length covers only the name's bytes and no trailing NUL; an abstract address needs this
    // because every byte up to the length is part of the name.
    m_address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

service_manager_impl::~service_manager_impl() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool service_manager_impl::listens() const { return m_socket >= 0; }

std::optional<std::chrono::microseconds> service_manager_impl::watchdog_period() const {
    std::uint64_t period = 0;
    // An error (negative), no watchdog for this process (zero), or a zero period all give nothing.
    if (sd_watchdog_enabled(0, &period) <= 0 || period == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(period);
}

bool service_manager_impl::notify(const std::string& state) {
    if (m_socket < 0) {
        return false;
    }
    const auto sent = ::sendto(m_socket, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&m_address), m_address_length);
    // Both a partial send and -1 (for example when a full queue makes MSG_DONTWAIT fail) count as
    // a dropped message.
    if (sent != static_cast<ssize_t>(state.size())) {
        metrics::agent_metrics::process().service_manager_message_dropped();
        return false;
    }
    return true;
}

} // namespace orv::environment
