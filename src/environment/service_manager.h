#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace orv::environment {

// The service manager that started the process (systemd), told of the
// process's state through its notification socket.
class service_manager {
public:
    virtual ~service_manager() = default;
    // Whether a manager listens for notifications.
    virtual bool listens() const = 0;
    // The watchdog period the manager asks for; none when it asks for none.
    virtual std::optional<std::chrono::microseconds> watchdog_period() const = 0;
    // Sends newline-separated assignments ("READY=1", "STATUS=...") without
    // ever waiting: whether the manager took them. A manager that does not
    // read (its queue is full) or a failed send drops the message; nothing is
    // sent when nobody listens.
    virtual bool notify(const std::string& state) = 0;
};

// The notification socket named by NOTIFY_SOCKET (a path, or "@name" for an
// abstract one), written to with MSG_DONTWAIT: libsystemd's sd_notify waits
// while the manager's queue is full, which would hold up whoever tells it
// something. The watchdog period comes from sd_watchdog_enabled (WATCHDOG_USEC
// and WATCHDOG_PID). Messages dropped are counted in the agent's metrics.
class service_manager_impl : public service_manager {
public:
    service_manager_impl();
    ~service_manager_impl() override;
    service_manager_impl(const service_manager_impl&) = delete;
    service_manager_impl& operator=(const service_manager_impl&) = delete;

    bool listens() const override;
    std::optional<std::chrono::microseconds> watchdog_period() const override;
    bool notify(const std::string& state) override;

private:
    sockaddr_un m_address{};
    socklen_t m_address_length = 0;
    int m_socket = -1;
};

} // namespace orv::environment
