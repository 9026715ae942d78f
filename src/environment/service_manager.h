#pragma once

#include <chrono>
#include <optional>
#include <string>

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
    // Sends newline-separated assignments ("READY=1", "STATUS=..."). Does
    // nothing when nobody listens; a failed send is ignored.
    virtual void notify(const std::string& state) = 0;
};

// libsystemd's sd_notify and sd_watchdog_enabled (NOTIFY_SOCKET, WATCHDOG_USEC
// and WATCHDOG_PID of the environment).
class service_manager_impl : public service_manager {
public:
    bool listens() const override;
    std::optional<std::chrono::microseconds> watchdog_period() const override;
    void notify(const std::string& state) override;
};

} // namespace orv::environment
