/*
 * Reads the agent's JSON configuration into the config struct and validates it, gathering as many
 * problems as it can before throwing once. The constructor parses the stream and reads the
 * optional keys through optional_key and read_tls. It queries every required key as one combined
 * result, and reads the period keys through read_period. When every required key was found, the
 * values are unpacked with std::tie and check_ranges (with check_tls) adds its range problems to
 * the same list. The joined list is thrown behind invalid_config_prefix; the queue database path
 * and the additional_modules elements are checked afterwards, and each throws on its own.
 */
#include "clients/config.h"

#include "config-parser/config.h"
#include "utils/exceptions.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <istream>
#include <limits>
#include <tuple>
#include <type_traits>

namespace orv {

namespace {

// Starts the message of every exception the constructor throws itself, so all validation failures
// read alike.
const std::string invalid_config_prefix = "Config file is invalid: ";

// An optional key: absent or of another kind, it is empty; an integer beyond
// the range of int is added to `problems` with its key and value.
template <typename T>
std::optional<T> optional_key(const libs::config::config& parsed, std::initializer_list<std::string> path,
                              std::vector<std::string>& problems) {
    auto found = parsed.get_by_path<T>(path);
    if (auto value = found.try_get()) {
        return std::move(*value);
    }
    // Only int keys report problems: a whole number that get_by_path<int> refused, such as
    // 3000000000, is taken as out of int's range, and its reason is recorded. A value like 2.5, a
    // string or an absent key adds nothing and simply yields empty.
    if constexpr (std::is_same_v<T, int>) {
        if (const auto number = parsed.get_by_path<double>(path).try_get();
            number && std::floor(*number) == *number) {
            problems.push_back(found.reason());
        }
    }
    return std::nullopt;
}

// An optional period in seconds (fractions allowed). A key that is present but
// not a number in range adds its problem to `problems` and keeps the default.
void read_period(const libs::config::config& parsed, const std::string& section, const std::string& key,
                 config::periods_t::duration& period, std::vector<std::string>& problems) {
    // From one millisecond to one day, in seconds; a value outside is reported, not clamped.
    constexpr double shortest = 0.001;
    constexpr double longest = 86400;
    // A missing section or key leaves the default from periods_t untouched and is not a problem.
    const auto object = parsed.get_root().get<const libs::config::dictionary&>(section);
    if (!object) {
        return;
    }
    const auto present = object->get_value(key);
    if (!present) {
        return;
    }
    const auto seconds = present->as_double();
    // Rejects non-numbers as well as values out of range; 0.0005 or 90000 is reported with the
    // value's text as written.
    if (!seconds || !(*seconds >= shortest && *seconds <= longest)) {
        problems.push_back(section + "." + key + " must be a number of seconds from 0.001 to 86400, not " +
                           present->text());
        return;
    }
    // Converts to milliseconds, rounding half up: 1.2345 s gives 1234.5 + 0.5, truncated to 1235;
    // the shortest, 0.001 s, gives 1 ms, so a period is never zero.
    period = config::periods_t::duration(static_cast<std::int64_t>(*seconds * 1000 + 0.5));
}

// The TLS keys of one server object; all optional.
tls_options read_tls(const libs::config::config& parsed, const std::string& section,
                     std::vector<std::string>& problems) {
    // Absent or mistyped string keys become empty strings, which check_tls treats as not set;
    // optional_key records problems only for int, so a mistyped TLS key counts as absent.
    tls_options tls;
    const auto text = [&](const char* key) {
        return optional_key<std::string>(parsed, {section, key}, problems).value_or("");
    };
    tls.ca = text("tls_ca");
    tls.cert = text("tls_cert");
    tls.key = text("tls_key");
    tls.server_name = text("tls_server_name");
    tls.min_version = text("tls_min_version");
    tls.insecure_skip_verify = optional_key<bool>(parsed, {section, "insecure_skip_verify"}, problems).value_or(false);
    return tls;
}

// An empty min_version passes, any other must be found in tls_versions. A tls_cert without a
// tls_key is accepted, but not the reverse.
void check_tls(const std::string& section, const tls_options& tls, std::vector<std::string>& problems) {
    if (!tls.min_version.empty() &&
        std::find(std::begin(tls_versions), std::end(tls_versions), tls.min_version) == std::end(tls_versions)) {
        problems.push_back(section + ".tls_min_version must be TLS10, TLS11, TLS12 or TLS13, not \"" +
                           tls.min_version + "\"");
    }
    if (!tls.key.empty() && tls.cert.empty()) {
        problems.push_back(section + ".tls_key needs " + section + ".tls_cert");
    }
}

} // namespace

config::config(std::istream& stream, const std::string& file_name) {
    using libs::config::value;
    // Throws before any key is read if the stream is unreadable or not valid JSON.
    const auto parsed = libs::config::config::create<libs::config::type::json>(stream);
    config_file_name = file_name;

    std::vector<std::string> problems;
    system_generate_backtrace =
        optional_key<bool>(*parsed, {"monitor_server", "generate_backtrace"}, problems).value_or(false);
    // An out-of-range integer here goes into problems; any other bad value leaves the port absent.
    monitor_server_port = optional_key<int>(*parsed, {"monitor_server", "port"}, problems);
    monitor_server_debug_port = optional_key<int>(*parsed, {"monitor_server", "debug_port"}, problems);
    monitor_server_debug_dry_run =
        optional_key<bool>(*parsed, {"monitor_server", "debug_dry_run"}, problems).value_or(false);
    metrics_address = optional_key<std::string>(*parsed, {"metrics", "address"}, problems);
    metrics_allow_remote = optional_key<bool>(*parsed, {"metrics", "allow_remote"}, problems).value_or(false);
    monitor_server_tls = read_tls(*parsed, "monitor_server", problems);
    local_server_tls = read_tls(*parsed, "local_server", problems);

    // Every required key is queried before anything is reported, so that one
    // error lists all that is missing.
    const auto required =
        parsed->get_by_path<std::string>({"system", "pidfile"}) +
        parsed->get_by_path<std::string>({"system", "uidfile"}) +
        parsed->get_by_path<std::string>({"system", "queuesdbfile"}) +
        parsed->get_by_path<std::string>({"proxy", "address"}) +
        parsed->get_by_path<int>({"proxy", "output_port"}) +
        parsed->get_by_path<int>({"proxy", "input_port"}) +
        parsed->get_by_path<std::string>({"local_server", "protocol"}) +
        parsed->get_by_path<std::string>({"local_server", "address"}) +
        parsed->get_by_path<int>({"local_server", "timeout"}) +
        parsed->get_by_path<std::string>({"monitor_server", "protocol"}) +
        parsed->get_by_path<std::string>({"monitor_server", "address"}) +
        parsed->get_by_path<int>({"monitor_server", "timeout"}) +
        parsed->get_by_path<int>({"monitor_server", "events_package_size"}) +
        parsed->get_by_path<std::string>({"monitor_server", "emailfile"}) +
        parsed->get_by_path<std::string>({"monitor_server", "passwordfile"}) +
        parsed->get_by_path<std::string>({"redis", "host"}) +
        parsed->get_by_path<int>({"redis", "port"}) +
        parsed->get_by_path<std::string>({"redis", "password"}) +
        parsed->get_by_path<int>({"events", "device_low_battery", "set_battery_level"}) +
        parsed->get_by_path<int>({"events", "device_low_battery", "clear_battery_level"}) +
        parsed->get_by_path<value::array>({"modules", "additional_modules"});
    // Periods are read whether or not the required keys were found, so their problems join the
    // same message as missing keys.
    read_period(*parsed, "monitor_server", "login_period", periods.login, problems);
    read_period(*parsed, "monitor_server", "delivery_period", periods.delivery, problems);
    read_period(*parsed, "monitor_server", "ping_period", periods.ping, problems);
    read_period(*parsed, "monitor_server", "stop_check_period", periods.worker_stop_check, problems);
    read_period(*parsed, "system", "queue_size_check_period", periods.queue_size_check, problems);
    read_period(*parsed, "system", "request_retry_period", periods.request_retry, problems);
    read_period(*parsed, "redis", "layout_check_period", periods.redis_layout_check, problems);
    value::array additional_modules;
    if (required.ok()) {
        // The order here must match the order of the summed get_by_path terms above, element for
        // element, or values land in the wrong members.
        std::tie(system_pidfile, system_uidfile, system_queuesdbfile, proxy_address, proxy_output_port,
                 proxy_input_port, local_server_protocol, local_server_address, local_server_timeout,
                 monitor_server_protocol, monitor_server_address, monitor_server_timeout,
                 monitor_server_events_package_size, monitor_server_emailfile,
                 monitor_server_passwordfile, redis_host, redis_port, redis_password,
                 events.device_low_battery.set_percentage,
                 events.device_low_battery.clear_percentage, additional_modules) = required.value();
        // check_ranges reads the members just assigned, so it runs only after a complete read.
        check_ranges(problems);
    }
    // Missing-key reasons come first, then each problem on its own line; a missing redis.port plus
    // a bad monitor_server.ping_period gives two lines after the prefix.
    if (!required.ok() || !problems.empty()) {
        std::string reasons = required.ok() ? "" : required.reason();
        for (const auto& problem : problems) {
            reasons += (reasons.empty() ? "" : "\n") + problem;
        }
        ORV_THROW_MSG(invalid_config_prefix + reasons);
    }

    // SQLite reads these two names as a database in memory: the queues would
    // be lost at every restart.
    if (system_queuesdbfile.empty() || system_queuesdbfile == ":memory:") {
        ORV_THROW_MSG(invalid_config_prefix + "system.queuesdbfile must name a database file, not \"" +
                      system_queuesdbfile + "\"");
    }

    // Counts elements so the message names the first non-string one; for ["a", 5] it reports
    // element 1.
    std::size_t position = 0;
    for (const auto& module : additional_modules) {
        auto name = module.as_string();
        if (!name) {
            ORV_THROW_MSG(invalid_config_prefix + "element " + std::to_string(position) +
                          " of the list additional_modules is not a string");
        }
        modules_additional_modules.push_back(std::move(*name));
        ++position;
    }
}

void config::check_ranges(std::vector<std::string>& problems) const {
    // Adds one line for each value outside lowest to highest inclusive; long long holds any int
    // member unchanged.
    const auto in_range = [&](const char* key, long long value, long long lowest, long long highest) {
        if (value < lowest || value > highest) {
            problems.push_back(std::string(key) + " must be from " + std::to_string(lowest) + " to " +
                               std::to_string(highest) + ", not " + std::to_string(value));
        }
    };
    // The largest int, so for the time-outs and the package size only the lower bound can fail.
    constexpr long long any = std::numeric_limits<int>::max();
    in_range("proxy.output_port", proxy_output_port, 1, 65535);
    in_range("proxy.input_port", proxy_input_port, 1, 65535);
    in_range("local_server.timeout", local_server_timeout, 1, any);
    in_range("monitor_server.timeout", monitor_server_timeout, 1, any);
    in_range("monitor_server.events_package_size", monitor_server_events_package_size, 1, any);
    if (monitor_server_port) {
        // 0: the port of the address (or its scheme's default), as when absent.
        in_range("monitor_server.port", *monitor_server_port, 0, 65535);
    }
    if (monitor_server_debug_port) {
        in_range("monitor_server.debug_port", *monitor_server_debug_port, 1, 65535);
    }
    in_range("redis.port", redis_port, 1, 65535);
    if (metrics_address) {
        // Splits at the last colon, so a bracketed IPv6 host like "[::1]:9100" keeps its own
        // colons.
        const auto colon = metrics_address->rfind(':');
        const std::string port = colon == std::string::npos ? "" : metrics_address->substr(colon + 1);
        // At most five digits keeps stoi from overflowing, and !digits is tested before stoi
        // below, so stoi only sees digits. Without a colon the port is empty and fails here.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string::npos;
        // colon == 0 rejects an empty host such as ":9100"; "localhost:99999" has five digits but
        // fails the upper bound.
        if (colon == 0 || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            problems.push_back("metrics.address must be \"host:port\" with a port from 1 to 65535, not \"" +
                               *metrics_address + "\"");
        } else if (!metrics_allow_remote) {
            // The endpoint has no authentication: every interface only when asked for.
            const std::string host = metrics_address->substr(0, colon);
            if (host == "0.0.0.0" || host == "::" || host == "[::]" || host == "*") {
                problems.push_back("metrics.address \"" + *metrics_address +
                                   "\" listens on every interface; set metrics.allow_remote to true to allow it");
            }
        }
    }
    check_tls("monitor_server", monitor_server_tls, problems);
    check_tls("local_server", local_server_tls, problems);
    const auto& battery = events.device_low_battery;
    in_range("events.device_low_battery.set_battery_level", battery.set_percentage, 0, 100);
    in_range("events.device_low_battery.clear_battery_level", battery.clear_percentage, 0, 100);
    // Strictly below: 20 with 20 is rejected. This is checked even when a level was already out of
    // range, so both lines can appear.
    if (battery.set_percentage >= battery.clear_percentage) {
        problems.push_back("events.device_low_battery.set_battery_level must be below clear_battery_level, not " +
                           std::to_string(battery.set_percentage) + " with " +
                           std::to_string(battery.clear_percentage));
    }
}

} // namespace orv
