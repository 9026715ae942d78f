#include "environment/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace orv::environment {

bool service_manager_impl::listens() const {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

std::optional<std::chrono::microseconds> service_manager_impl::watchdog_period() const {
    std::uint64_t period = 0;
    if (sd_watchdog_enabled(0, &period) <= 0 || period == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(period);
}

void service_manager_impl::notify(const std::string& state) {
    (void)sd_notify(0, state.c_str());
}

} // namespace orv::environment
