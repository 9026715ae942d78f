#pragma once

#include "clients/tls_options.h"
#include "constants/constants.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// The agent's settings, read once at start-up from the JSON configuration file.
struct config {
    struct events_t {
        struct device_low_battery_t {
            int set_percentage = 0;
            int clear_percentage = 0;
        };
        device_low_battery_t device_low_battery;
    };

    // Periods of the agent's own timers and pauses. Each has an optional key,
    // in seconds with fractions allowed (tests and impatient sites shorten
    // them); absent keys keep these defaults.
    struct periods_t {
        using duration = std::chrono::milliseconds;
        duration login = constants::monitor_server::login_period;             // monitor_server.login_period
        duration delivery = constants::monitor_server::data_send_period;      // monitor_server.delivery_period
        duration ping = constants::monitor_server::ping_period;               // monitor_server.ping_period
        duration worker_stop_check = constants::monitor_server::stop_check_period; // monitor_server.stop_check_period
        duration queue_size_check = constants::queue_size_check_period;       // system.queue_size_check_period
        duration redis_layout_check = constants::redis_layout::check_period;  // redis.layout_check_period
        duration request_retry = constants::request_retry_period;             // system.request_retry_period
    };

    // Parses and validates the whole file. Throws std::runtime_error
    // "Cannot parse json: ..." for an unreadable stream or invalid JSON, and
    // orv::exception "Config file is invalid: ..." listing every missing or
    // mistyped required key, one per line; also for a queue database path that
    // SQLite would keep in memory ("" or ":memory:"), for a period key that is
    // not a number of seconds from 0.001 to 86400, and for a value out of its
    // range (ports 1 to 65535 but monitor_server.port 0 to 65535, 0 taking the
    // port from the address; time-outs and package size at least 1, battery
    // levels 0 to 100 with the set level below the clear level, a metrics
    // address "host:port" with a port from 1 to 65535, on every interface only
    // with metrics.allow_remote; a tls_min_version among tls_versions, a tls_key
    // only with a tls_cert).
    config(std::istream& stream, const std::string& file_name);

    std::string config_file_name;
    std::string system_queuesdbfile;
    std::string system_uidfile;
    std::string system_pidfile;
    bool system_generate_backtrace = false;
    std::string proxy_address;
    int proxy_output_port = 0;
    int proxy_input_port = 0;
    std::string local_server_protocol;
    std::string local_server_address;
    int local_server_timeout = 0;
    std::string monitor_server_protocol;
    std::string monitor_server_address;
    std::optional<int> monitor_server_port;
    int monitor_server_timeout = 0;
    int monitor_server_events_package_size = 0;
    std::optional<int> monitor_server_debug_port;
    bool monitor_server_debug_dry_run = false;
    std::string monitor_server_emailfile;
    std::string monitor_server_passwordfile;
    std::string redis_host;
    int redis_port = 0;
    std::string redis_password;
    events_t events;
    periods_t periods;
    std::vector<std::string> modules_additional_modules;
    // metrics.address, "host:port" of the metrics endpoint; absent: no endpoint.
    std::optional<std::string> metrics_address;
    // metrics.allow_remote: lets metrics.address name every interface (0.0.0.0, [::]).
    bool metrics_allow_remote = false;
    // The tls_* keys and insecure_skip_verify of monitor_server and local_server.
    tls_options monitor_server_tls;
    tls_options local_server_tls;

private:
    // Adds a line for every read value out of its range.
    void check_ranges(std::vector<std::string>& problems) const;
};

} // namespace orv
