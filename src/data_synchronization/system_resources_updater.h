#pragma once

#include "utils/noncopyable.h"
#include "utils/timer.h"
#include "utils/timestamp.h"

#include <cstdint>

namespace orv::utils {
class events_loop;
class logger;
} // namespace orv::utils

namespace orv::environment {
class filesystem;
class system;
} // namespace orv::environment

namespace orv::context {
class accessor;
}

namespace orv::data_synchronization {

class context_updates_distributor;

// Measures the host's CPU, memory and disk usage every five minutes, stores the
// three percentages in the context's system-resources record and announces it.
class system_resources_updater : utils::noncopyable {
public:
    // Kernel clock ticks from the first line of /proc/stat.
    struct cpu_stat {
        std::uint64_t m_total_time = 0;
        std::uint64_t m_active_time = 0;
    };
    // kB, from /proc/meminfo.
    struct ram_info {
        std::uint64_t m_total = 0;
        std::uint64_t m_available = 0;
    };

    // The timer is created stopped.
    system_resources_updater(utils::events_loop& events_loop, context::accessor& context,
                             environment::filesystem& filesystem, environment::system& system,
                             utils::logger& logger, context_updates_distributor& context_updates_distributor);

    // Starts the timer: the first measurement comes one period later.
    void initialize(const utils::timestamp& stamp);

    // Usage since the previous measurement (since boot at the first one).
    void update_cpu_usage();
    void update_ram_usage();
    void update_disk_usage();

    cpu_stat get_current_cpu_stat();
    ram_info get_current_ram_info();

private:
    void on_timer(const utils::timestamp& stamp);

    cpu_stat m_previous_cpu_stat;
    utils::timer::ptr m_update_timer;
    context::accessor& m_context;
    environment::filesystem& m_filesystem;
    environment::system& m_system;
    utils::logger& m_logger;
    context_updates_distributor& m_context_updates_distributor;
};

} // namespace orv::data_synchronization
