/*
 * On each tick of a timer started by initialize, samples CPU, RAM and disk usage as percentages,
 * stores them in the context's system resources, and then notifies the distributor. CPU usage
 * comes from the difference between two /proc/stat samples, with the earlier one kept in
 * m_previous_cpu_stat between ticks. RAM usage comes from MemTotal and MemAvailable in
 * /proc/meminfo, and disk usage from statfs of "/". The three updates run in a fixed order before
 * the single notification.
 */
#include "data_synchronization/system_resources_updater.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/system_resources.h"
#include "data_synchronization/context_updates_distributor.h"
#include "environment/file.h"
#include "environment/filesystem.h"
#include "environment/system.h"
#include "utils/events_loop.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

#include <regex>
#include <sstream>
#include <string>

namespace orv::data_synchronization {

namespace {

// "<name>:   <number> <unit>": the number in kB; the unit must be kB.
bool read_kb(const std::string& line, const std::regex& pattern, std::uint64_t& value) {
    std::smatch match;
    // regex_match needs the whole line to match. Group 1 holds the digits and group 2 the unit.
    if (!std::regex_match(line, match, pattern)) {
        return false;
    }
    // Any unit other than kB fails the check rather than being taken as kB.
    ORV_CHECK(match[ 2 ].str() == "kB");
    value = std::stoull(match[1].str());
    return true;
}

} // namespace

system_resources_updater::system_resources_updater(utils::events_loop& events_loop, context::accessor& context,
                                                   environment::filesystem& filesystem,
                                                   environment::system& system, utils::logger& logger,
                                                   context_updates_distributor& context_updates_distributor)
    : m_update_timer(events_loop.repeat_action(
          std::chrono::duration_cast<utils::timer::duration>(constants::system_resources_update_period),
          [this](utils::timestamp stamp) { on_timer(stamp); }, utils::events_loop::should_run{false})),
      m_context(context), m_filesystem(filesystem), m_system(system), m_logger(logger),
      m_context_updates_distributor(context_updates_distributor) {}

// The stamp is not used here. Samples come only from the timer's ticks.
void system_resources_updater::initialize(const utils::timestamp&) { m_update_timer->start(); }

void system_resources_updater::on_timer(const utils::timestamp& stamp) {
    update_cpu_usage();
    update_ram_usage();
    update_disk_usage();
    m_context_updates_distributor.notify_system_resources_updated(stamp);
}

system_resources_updater::cpu_stat system_resources_updater::get_current_cpu_stat() {
    auto file = m_filesystem.open_file("/proc/stat", environment::filesystem::read);
    const auto opt_line = file->read_line();
    ORV_CHECK(opt_line);
    // The label "cpu" and its blanks.
    std::istringstream in(opt_line->size() > 5 ? opt_line->substr(5) : std::string());
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const bool ok = static_cast<bool>(in >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal);
    ORV_CHECK(ok);
    cpu_stat result;
    // Active time leaves out idle and iowait, and the total adds them back.
    result.m_active_time = user + nice + system + irq + softirq + steal;
    result.m_total_time = result.m_active_time + idle + iowait;
    return result;
}

void system_resources_updater::update_cpu_usage() {
    const cpu_stat current = get_current_cpu_stat();
    const cpu_stat previous = m_previous_cpu_stat;
    // The new sample replaces the stored one before usage is computed, so the next tick measures
    // from this point.
    m_previous_cpu_stat = current;
    const double active = static_cast<double>(current.m_active_time - previous.m_active_time);
    const double total = static_cast<double>(current.m_total_time - previous.m_total_time);
    // Deltas of 30 active and 120 total give 30 / 1.2 = 25 percent. A total delta of 0 gives a
    // non-finite value.
    const double usage = active / (total / 100);
    m_logger << "Update cpu usage: " << usage;
    m_context.get_system_resources().set_cpu_usage(usage);
}

system_resources_updater::ram_info system_resources_updater::get_current_ram_info() {
    static const std::regex total_pattern(R"(^MemTotal:\s*(\d*) (\w*)$)");
    static const std::regex available_pattern(R"(^MemAvailable:\s*(\d*) (\w*)$)");
    auto file = m_filesystem.open_file("/proc/meminfo", environment::filesystem::read);
    ram_info result;
    bool have_total = false;
    bool have_available = false;
    // Each line is tried against both patterns until both values are found. The "||" keeps a flag
    // set once its line has been seen. Reaching the end without both values throws.
    while (auto line = file->read_line()) {
        have_total = read_kb(*line, total_pattern, result.m_total) || have_total;
        have_available = read_kb(*line, available_pattern, result.m_available) || have_available;
        if (have_total && have_available) {
            return result;
        }
    }
    ORV_THROW_MSG("Unable to get memory information");
}

void system_resources_updater::update_ram_usage() {
    const ram_info info = get_current_ram_info();
    // MemTotal 8000000 and MemAvailable 2000000 give 6000000 / 80000 = 75 percent.
    const double usage = static_cast<double>(info.m_total - info.m_available) / (static_cast<double>(info.m_total) / 100);
    m_logger << "Update ram usage: " << usage;
    m_context.get_system_resources().set_ram_usage(usage);
}

void system_resources_updater::update_disk_usage() {
    const auto stat = m_system.statfs("/");
    // Used space counts blocks not free, including the reserved ones. The divisor is used plus
    // f_bavail, so blocks reserved for root are left out of the total. For example, blocks 1000,
    // bfree 300 and bavail 250 give 700 / 950 * 100, about 73.7.
    const auto used = static_cast<double>(stat.f_blocks - stat.f_bfree);
    const double usage = used / (static_cast<double>(stat.f_bavail) + used) * 100;
    m_logger << "Update disk usage: " << usage;
    m_context.get_system_resources().set_disk_usage(usage);
}

} // namespace orv::data_synchronization
