#pragma once

#include <iosfwd>
#include <string>

namespace orv {

struct config;

// `--status`: whether an agent holds the configuration's pid file, its mode,
// the backlog of the queue database and the last delivery. The figures are the
// live ones of the agent's metrics endpoint when it runs and has one, and
// otherwise read from the queue file. Exit codes as an LSB init script's
// status action: 0 running, 3 not running, 4 when that cannot be told.
int print_status(const config& cfg, std::ostream& out, std::ostream& errors);

struct pid_file_state {
    bool held = false;
    std::string pid;    // as the file names it
    std::string detail; // when not held: why
};
// Whether an agent holds the pid file, found without taking any lock on it.
pid_file_state inspect_pid_file(const std::string& path);

namespace status_exit {
inline constexpr int running = 0;
inline constexpr int not_running = 3;
inline constexpr int unknown = 4;
} // namespace status_exit

} // namespace orv
