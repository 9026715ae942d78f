/*
 * Answers the status query: inspect_pid_file tests whether an agent holds a lock on the pid file,
 * and print_status then prints the mode, the queue backlog and the last delivery. When the lock is
 * held and a metrics address is configured, the figures come from the agent's own exposition,
 * fetched over HTTP within one second. Otherwise they are read from the queue database file, and
 * the last delivery is unknown. The exit code follows from the lock alone. A lock test that fails
 * ends the query early as unknown.
 */
#include "application/status_command.h"

#include "clients/config.h"
#include "metrics/exposition_text.h"
#include "sqlite/queue_statistics.h"
#include "utils/timestamp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace orv {

// An agent holds a record lock on its pid file for its whole life. The query
// only tests for it: taking any lock here, even for a moment, could make an
// agent starting at that instant find its pid file taken and refuse to run.
pid_file_state inspect_pid_file(const std::string& path) {
    pid_file_state state;
    // A missing file reads as "no pid file" and any other open failure as unreadable; both leave
    // held false.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        state.detail = errno == ENOENT ? "no pid file" : std::string("pid file unreadable: ") + std::strerror(errno);
        return state;
    }
    // The buffer is zeroed and at most 31 bytes are read, so the text stays terminated. The pid is
    // kept byte for byte as the file holds it.
    char text[32] = {};
    const ssize_t length = ::pread(file, text, sizeof text - 1, 0);
    state.pid = length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
    // The value-initialised l_start and l_len of zero make the probe cover the whole file.
    // F_OFD_GETLK only reports a conflicting lock and never takes one.
    struct flock probe {};
    probe.l_type = F_RDLCK; // in conflict with the agent's write lock only
    probe.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_GETLK, &probe) != 0) {
        state.detail = std::string("fcntl(F_OFD_GETLK): ") + std::strerror(errno);
    } else if (probe.l_type != F_UNLCK) {
        state.held = true;
    } else {
        state.detail = "no agent holds the pid file";
    }
    ::close(file);
    return state;
}

namespace {

// The libcurl write callback. It appends each received chunk and returns the full count, since any
// other count makes libcurl abort the transfer.
std::size_t append_answer(char* data, std::size_t size, std::size_t count, void* answer) {
    static_cast<std::string*>(answer)->append(data, size * count);
    return size * count;
}

// The agent's exposition, or nothing when it does not answer within a second.
std::optional<std::string> fetch_metrics(const std::string& address) {
    CURL* handle = ::curl_easy_init();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::string answer;
    const std::string url = "http://" + address + "/metrics";
    ::curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    ::curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 1000L);
    ::curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    ::curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_answer);
    ::curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode result = ::curl_easy_perform(handle);
    long status = 0;
    ::curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    ::curl_easy_cleanup(handle);
    // A transport error and any non-200 answer alike count as no answer, so the caller falls back
    // to the queue file.
    if (result != CURLE_OK || status != 200) {
        return std::nullopt;
    }
    return answer;
}

// Rounds to whole seconds, then picks the unit: 95 gives "95 s", 130 gives "2 min", and 7300 gives
// "2 h 1 min" (7300/3600 = 2, 7300/60 % 60 = 1).
std::string age_text(double seconds) {
    const long long whole = std::llround(seconds);
    if (whole < 120) {
        return std::to_string(whole) + " s";
    }
    if (whole < 7200) {
        return std::to_string(whole / 60) + " min";
    }
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

std::string queue_line(double items, double bytes, std::optional<double> oldest_age) {
    std::string line = std::to_string(std::llround(items)) + " items, " + std::to_string(std::llround(bytes)) +
                       " bytes";
    // An empty queue has no oldest item, so no age is mentioned.
    if (items > 0) {
        line += oldest_age ? ", oldest " + age_text(*oldest_age) + " old" : ", age of the oldest unknown";
    }
    return line;
}

constexpr std::size_t label_width = 16;

// Pads each label to 16 columns so that the values line up. Every label passed in this file is
// shorter than that.
void print_line(std::ostream& out, const char* label, const std::string& value) {
    out << label << std::string(label_width - std::strlen(label), ' ') << value << '\n';
}

} // namespace

int print_status(const config& cfg, std::ostream& out, std::ostream& errors) {
    const auto pid_file = inspect_pid_file(cfg.system_pidfile);
    // Only a failed fcntl makes the state unknown, and the query exits with 4 before printing
    // anything. A missing or unreadable file is reported as not running.
    if (!pid_file.held && pid_file.detail.rfind("fcntl", 0) == 0) {
        errors << cfg.system_pidfile << ": " << pid_file.detail << '\n';
        return status_exit::unknown;
    }
    if (pid_file.held) {
        out << "zenk-monitor-agent is running (pid " << pid_file.pid << ", pid file " << cfg.system_pidfile << ")\n";
    } else {
        out << "zenk-monitor-agent is not running (" << pid_file.detail << ": " << cfg.system_pidfile << ")\n";
    }

    // Seconds since the epoch, as a double, to compare with the exposition's timestamps and the
    // queue times.
    const auto now = static_cast<double>(utils::timestamp::current_time().milliseconds_since_epoch()) / 1000;
    std::optional<std::string> exposition;
    if (pid_file.held && cfg.metrics_address) {
        exposition = fetch_metrics(*cfg.metrics_address);
    }
    if (exposition) {
        using metrics::sample;
        const auto samples = metrics::parse_exposition(*exposition);
        // A series that is absent from the exposition reads as 0.
        const auto value = [&](const std::string& series) { return sample(samples, series).value_or(0); };
        const auto queue = [&](const char* name) {
            const std::string label = std::string("{queue=\"") + name + "\"}";
            // The age is always passed as a value, so a missing series shows as an age of 0 s
            // rather than as unknown.
            const double age = value("zenk_agent_queue_oldest_age_seconds" + label);
            return queue_line(value("zenk_agent_queue_items" + label), value("zenk_agent_queue_bytes" + label),
                              age);
        };
        // There is one gauge per mode. When neither is 1, the agent has not entered a mode yet,
        // which is shown as "starting".
        const bool send_only = value("zenk_agent_mode{mode=\"send_only\"}") == 1;
        const bool normal = value("zenk_agent_mode{mode=\"normal\"}") == 1;
        print_line(out, "mode:", normal ? "normal run" : send_only ? "send-to-server-only" : "starting");
        print_line(out, "events queue:", queue("events"));
        print_line(out, "updates queue:", queue("updates"));
        print_line(out, "quarantined:", std::to_string(std::llround(value("zenk_agent_quarantined_items"))) + " items");
        // A Unix time in seconds; 0 means nothing was delivered or the series is missing. It is
        // scaled to milliseconds for the timestamp, so 1.5 s becomes 1500 ms.
        const double last = value("zenk_agent_last_delivery_timestamp_seconds");
        print_line(out, "last delivery:",
                   last > 0 ? utils::timestamp::from_milliseconds(static_cast<std::int64_t>(last * 1000))
                                      .to_json_string() +
                                  " (" + age_text(now - last) + " ago)"
                            : "none since the agent started");
        print_line(out, "figures from:", "http://" + *cfg.metrics_address + "/metrics");
        return status_exit::running;
    }

    print_line(out, "mode:", pid_file.held ? "unknown (no metrics endpoint answers: metrics.address)" : "stopped");
    struct stat queue_file {};
    // Only ENOENT is treated as a fresh installation. Any other stat failure still tries the read,
    // so its error is printed as "cannot be read".
    if (::stat(cfg.system_queuesdbfile.c_str(), &queue_file) != 0 && errno == ENOENT) {
        // A fresh installation: the agent creates the file at its first start.
        print_line(out, "queues:", "no queue database yet (the agent creates it at its first start)");
    } else {
        try {
            const auto figures = sqlite::read_queues_statistics(cfg.system_queuesdbfile);
            const auto queue = [&](const sqlite::queue_statistics& q) {
                std::optional<double> age;
                if (q.oldest_time) {
                    // Clamped at zero, so an item stamped later than now shows an age of 0 s
                    // rather than a negative one.
                    age = std::max(0.0, now - static_cast<double>(q.oldest_time->milliseconds_since_epoch()) / 1000);
                }
                return queue_line(static_cast<double>(q.items), static_cast<double>(q.bytes), age);
            };
            print_line(out, "events queue:", queue(figures.events));
            print_line(out, "updates queue:", queue(figures.updates));
            print_line(out, "quarantined:", std::to_string(figures.quarantined) + " items");
        } catch (const std::exception& e) {
            print_line(out, "queues:", std::string("cannot be read: ") + e.what());
        }
    }
    print_line(out, "last delivery:", pid_file.held ? "unknown (no metrics endpoint)"
                                                    : "unknown (only a running agent knows it)");
    print_line(out, "figures from:", cfg.system_queuesdbfile);
    // Without metrics, the exit code depends only on whether the lock is held.
    return pid_file.held ? status_exit::running : status_exit::not_running;
}

} // namespace orv
