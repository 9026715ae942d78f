#pragma once

#include "module_environment/module_environment.h"
#include "utils/noncopyable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace orv {

struct config;
class agent_status;
class supervision;

namespace context {
class accessor;
}
namespace utils {
class events_loop;
}

// Top-level state machine: writes the pid file, then alternates between the
// normal run and the send-to-server-only mode until the stop flag is set.
class application : utils::noncopyable {
public:
    enum class execution_state { WRITE_PID = 0, NORMAL_RUN = 1, SEND_TO_SERVER_ONLY = 2, EXIT = 3 };

    // Periods of the two timers of every operating mode.
    struct mode_periods {
        std::chrono::milliseconds stop_flag_check; // ends the mode once the stop flag is set
        std::chrono::milliseconds queue_size_check; // switches the mode on the queues' size
        // The stop flag twice a second, the queues at the configured period.
        static mode_periods of(const config& cfg);
    };

    application(config& cfg, std::atomic<bool>& should_stop);
    application(config& cfg, std::atomic<bool>& should_stop, mode_periods periods);
    // Closes the pid file, which releases its lock.
    ~application();

    // Runs the states until EXIT. Returns 0 when the program ended normally and
    // 1 when an exception ended it.
    int run();

    // Takes the exclusive lock of the pid file and writes the own pid into it;
    // the lock is held until the application is destroyed. "Process is running"
    // when another instance holds the lock or the file names a live process.
    void write_pid(const std::string& pid_file_name);
    // The locks of write_pid() on the opened file: the exclusive flock lock that
    // decides between instances, then the record lock that `--status` tests.
    // Throws "Process is running" when another instance holds the file.
    static void lock_pid_file(int file, const std::string& pid_file_name);
    int normal_run();
    void send_to_server_only();
    bool should_go_to_normal_mode(module_environment& environment);
    void check_is_uid_changed(const std::string& agent_uid, context::accessor& context);
    // The start of normal run: stores the start time in the agent record, checks
    // the uid against the stored one and returns it.
    std::string start_agent(module_environment& environment, context::accessor& context);

    execution_state next_state() const { return m_next_state; }

    // Where the modes report themselves: the mode entered, and that the agent
    // does its work (after the initial load in normal run, at once in
    // send-to-server-only). Without it they report nothing.
    void report_to(agent_status& status, supervision& supervisor);

    // Bytes used by the "events" and "updates" queue tables together.
    static std::int64_t queues_size(module_environment& environment);
    // The mode decisions, on a measured size.
    static bool is_queue_too_big(std::int64_t size);
    static bool is_queue_small_enough(std::int64_t size);

private:
    // The objects of each operating mode, members in construction order, so
    // that they are destroyed in the reverse order when the mode ends.
    struct normal_run_objects;
    struct send_to_server_only_objects;

    // A mode was entered; `working`: it does its work now.
    void entered(bool normal_run, bool working);

    // Runs the mode's loop with its timers: every stop_flag_check_period the
    // stop flag ends it; every queue_size_check_period `should_switch` is asked
    // whether the queues call for `next`, which then ends it too; every second
    // the loop's liveness and lag are recorded.
    void run_mode_loop(utils::events_loop& events_loop, const std::function<bool()>& should_switch,
                       execution_state next);

    execution_state m_next_state;
    config& m_config;
    std::atomic<bool>& m_should_stop;
    module_environment m_module_environment;
    utils::logger& m_logger;
    mode_periods m_periods;
    int m_pid_file = -1; // open and locked once write_pid succeeded
    agent_status* m_status = nullptr;
    supervision* m_supervisor = nullptr;
};

// What a run as root (effective uid 0) says on standard error before it
// creates any file; empty for any other user.
std::string root_run_warning(uid_t effective_uid, const std::string& queue_file, const std::string& pid_file);

// The program: command line, syslog, libcurl, configuration, application.
// Returns the process exit code.
int agent_main(int argc, char** argv, std::atomic<bool>& should_stop);

} // namespace orv
