// The configuration file read as at start: every problem is reported as the
// reader's own error ("Cannot parse json: ..." or "Config file is invalid:
// ..."), never as a crash or another exception, and the same text read twice
// gives the same settings or the same error.
#include "clients/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace orv;

// Prints what went wrong and the detail to stderr, then aborts so that the fuzzer records the
// input as a crash.
[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "configuration: %s: %s\n", what, detail.c_str());
    std::abort();
}

// An absent number is written as "none" and a present one as its decimal digits, each followed by
// the separator.
void put(std::ostringstream& out, const std::optional<int>& value) {
    out << (value ? std::to_string(*value) : "none") << '|';
}
// A present string is prefixed with "=", so a present "none" gives "=none|" and cannot print the
// same as an absent value, which gives "none|".
void put(std::ostringstream& out, const std::optional<std::string>& value) {
    out << (value ? "=" + *value : "none") << '|';
}
// The TLS block is flattened field by field, so two reads match only if every TLS field matches.
void put(std::ostringstream& out, const tls_options& tls) {
    out << tls.ca << '|' << tls.cert << '|' << tls.key << '|' << tls.server_name << '|' << tls.min_version << '|'
        << tls.insecure_skip_verify << '|';
}

// Every setting, one after the other.
std::string describe(const config& c) {
    std::ostringstream out;
    // The fields go out in a fixed order, so two reads give equal text only when each listed
    // setting prints the same.
    out << c.config_file_name << '|' << c.system_queuesdbfile << '|' << c.system_uidfile << '|'
        << c.system_pidfile << '|' << c.system_generate_backtrace << '|' << c.proxy_address << '|'
        << c.proxy_output_port << '|' << c.proxy_input_port << '|' << c.local_server_protocol << '|'
        << c.local_server_address << '|' << c.local_server_timeout << '|' << c.monitor_server_protocol << '|'
        << c.monitor_server_address << '|';
    put(out, c.monitor_server_port);
    out << c.monitor_server_timeout << '|' << c.monitor_server_events_package_size << '|';
    put(out, c.monitor_server_debug_port);
    out << c.monitor_server_debug_dry_run << '|' << c.monitor_server_emailfile << '|'
        << c.monitor_server_passwordfile << '|' << c.redis_host << '|' << c.redis_port << '|' << c.redis_password
        << '|' << c.events.device_low_battery.set_percentage << '|' << c.events.device_low_battery.clear_percentage
        << '|';
    // Each period is written as its duration's tick count, so periods stored in different units
    // could still print alike.
    for (const auto period : {c.periods.login, c.periods.delivery, c.periods.ping, c.periods.worker_stop_check,
                              c.periods.queue_size_check, c.periods.redis_layout_check, c.periods.request_retry}) {
        out << period.count() << '|';
    }
    // Modules are separated by commas and not closed by '|'; the next put writes its own separator
    // after the metrics address.
    for (const auto& module : c.modules_additional_modules) {
        out << module << ',';
    }
    put(out, c.metrics_address);
    out << c.metrics_allow_remote << '|';
    put(out, c.monitor_server_tls);
    put(out, c.local_server_tls);
    return out.str();
}

std::string read(const std::string& text) {
    std::istringstream stream(text);
    try {
        // Only the stream is read; the path is just an argument to the constructor, and it shows
        // up in the description only if the constructor stores it in config_file_name.
        return "settings " + describe(config(stream, "/etc/zenk-monitor-agent/config.json"));
    } catch (const std::exception& e) {
        const std::string what = e.what();
        // Any exception whose message has neither of the reader's two prefixes aborts the run. A
        // reported error comes back with its full message, so the second read must fail with the
        // same text.
        if (what.find("Cannot parse json") == std::string::npos &&
            what.find("Config file is invalid") == std::string::npos) {
            fail("a problem reported as another error", what);
        }
        return "error " + what;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The "settings " and "error " prefixes keep a successful read from ever comparing equal to a
    // failed one.
    if (read(text) != read(text)) {
        fail("the same text read twice differs", text);
    }
    return 0;
}
