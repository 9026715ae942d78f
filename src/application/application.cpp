#include "application/application.h"

#include "clients/config.h"
#include "clients/localserver.h"
#include "application/agent_status.h"
#include "application/configuration_check.h"
#include "application/status_command.h"
#include "application/supervision.h"
#include "environment/filesystem_impl.h"
#include "environment/service_manager.h"
#include "metrics/agent_metrics.h"
#include "metrics/endpoint.h"
#include "metrics/liveness.h"
#include "redis/probe.h"
#include "constants/constants.h"
#include "context/accessor.h"
#include "context/agent.h"
#include "context/monitor_server.h"
#include "data_synchronization/data_synchronizer_impl.h"
#include "events/events_distributor_impl.h"
#include "events/rule_table.h"
#include "migrations/controller.h"
#include "monitor_server/monitor_server.h"
#include "win_link/sf_watcher.h"
#include "sqlite/calculate_table_size.h"
#include "utils/events_loop.h"
#include "utils/exceptions.h"
#include "utils/scope_guard.h"
#include "utils/syslog_sink.h"
#include "utils/timestamp.h"
#include "win_link/win_message_sender_impl.h"

#include <boost/format.hpp>
#include <curl/curl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <getopt.h>
#include <malloc.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace orv {

application::mode_periods application::mode_periods::of(const config& cfg) {
    return {constants::stop_flag_check_period, cfg.periods.queue_size_check};
}

application::application(config& cfg, std::atomic<bool>& should_stop)
    : application(cfg, should_stop, mode_periods::of(cfg)) {}

application::application(config& cfg, std::atomic<bool>& should_stop, mode_periods periods)
    : m_next_state(execution_state::WRITE_PID), m_config(cfg), m_should_stop(should_stop),
      m_module_environment(cfg, should_stop), m_logger(m_module_environment.get_logger()), m_periods(periods) {}

int application::run() {
    try {
        while (m_next_state != execution_state::EXIT) {
            const auto state = m_next_state;
            m_next_state = execution_state::EXIT;
            switch (state) {
            case execution_state::WRITE_PID:
                write_pid(m_module_environment.get_pid_file_name());
                break;
            case execution_state::NORMAL_RUN:
                normal_run();
                break;
            case execution_state::SEND_TO_SERVER_ONLY:
                send_to_server_only();
                break;
            default:
                return 0;
            }
        }
    } catch (...) {
        m_logger.log_exception();
        // A stop request that interrupted a mode is a normal end.
        return m_should_stop.load() ? 0 : 1;
    }
    return 0;
}

application::~application() {
    if (m_pid_file >= 0) {
        ::close(m_pid_file);
    }
}

namespace {

std::string pid_file_error(const std::string& pid_file_name, const std::string& what) {
    return "Error opening pid-file: " + pid_file_name + ": " + what;
}

} // namespace

void application::lock_pid_file(int file, const std::string& pid_file_name) {
    // The lock is held for the life of the process and decides alone: the
    // check of a previous instance and the write below are one step for every
    // other instance started on the same file.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ORV_THROW_MSG("Process is running");
        }
        ORV_THROW_MSG(pid_file_error(pid_file_name, std::string("flock(): ") + std::strerror(errno)));
    }
    // The mark that `--status` looks for: a record lock, which it can test
    // (F_OFD_GETLK) without taking any lock itself, so that a status query never
    // holds a lock that a starting agent would find taken. Owned by this open
    // file like the flock lock, it ends with it.
    struct flock mark {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_SETLK, &mark) != 0) {
        ORV_THROW_MSG(pid_file_error(pid_file_name, std::string("fcntl(F_OFD_SETLK): ") + std::strerror(errno)));
    }
}

void application::write_pid(const std::string& pid_file_name) {
    // Opening neither truncates nor writes: an instance that loses the lock
    // leaves the file as it found it. Children (popen) do not inherit it.
    // A link is never followed (its target may be any file the agent can
    // write), and only a regular file takes the pid: O_NONBLOCK keeps the open
    // of a FIFO from waiting for a writer.
    const int file = ::open(pid_file_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (file < 0) {
        if (errno == ELOOP) {
            ORV_THROW_MSG(pid_file_error(pid_file_name, "is a symbolic link, which the agent does not follow"));
        }
        ORV_THROW_MSG(pid_file_error(pid_file_name, std::strerror(errno)));
    }
    bool keep_file = false;
    const auto close_file = utils::make_scope_guard([&] {
        if (!keep_file) {
            ::close(file);
        }
    });
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        ORV_THROW_MSG(pid_file_error(pid_file_name, std::string("fstat(): ") + std::strerror(errno)));
    }
    if (!S_ISREG(status.st_mode)) {
        ORV_THROW_MSG(pid_file_error(pid_file_name, "is not a regular file"));
    }
    lock_pid_file(file, pid_file_name);

    // Nobody holds the lock: whatever pid the file names (after a reboot pids
    // are reused by other programs), no agent runs on it. The file is ours.
    const std::string own_pid = std::to_string(::getpid());
    if (::ftruncate(file, 0) != 0 ||
        ::pwrite(file, own_pid.data(), own_pid.size(), 0) != static_cast<ssize_t>(own_pid.size())) {
        ORV_THROW_MSG(pid_file_error(pid_file_name, std::strerror(errno)));
    }
    keep_file = true;
    m_pid_file = file;
    m_next_state = execution_state::SEND_TO_SERVER_ONLY;
}

std::int64_t application::queues_size(module_environment& environment) {
    auto& database = environment.get_queues_db();
    return static_cast<std::int64_t>(sqlite::calculate_table_size("events", database).value) +
           static_cast<std::int64_t>(sqlite::calculate_table_size("updates", database).value);
}

bool application::is_queue_too_big(std::int64_t size) {
    return size > constants::queues::queue_upper_bound_size;
}

bool application::is_queue_small_enough(std::int64_t size) {
    return size < constants::queues::queue_lower_bound_size;
}

bool application::should_go_to_normal_mode(module_environment& environment) {
    return is_queue_small_enough(queues_size(environment));
}

void application::check_is_uid_changed(const std::string& agent_uid, context::accessor& context) {
    context.get_monitor_server().check_agent_uid(agent_uid);
}

// Normal run: every object of the mode, in construction order.
struct application::normal_run_objects {
    normal_run_objects(application& app, module_environment::ptr env)
        : environment(std::move(env)),
          events_loop(environment->get_events_loop()),
          context(environment->get_context()),
          local_server(environment->get_local_server()),
          message_stream(environment->get_message_stream()),
          shm_status_sender([env = environment.get()](std::atomic<bool>& should_stop) {
              return env->make_local_server(should_stop);
          }, environment->get_should_stop()),
          agent_uid(app.start_agent(*environment, context)),
          monitor_server(agent_uid, context, app.m_logger, *environment,
                         monitor_server::monitor_server::should_send_pings{true},
                         monitor_server::monitor_server::should_clear_updates{true},
                         monitor_server::monitor_server::worker::periods::of(app.m_config.periods)),
          data_synchronizer(agent_uid, context, monitor_server, local_server, environment->get_filesystem(),
                            environment->get_system(), message_stream, events_loop, app.m_logger,
                            environment->get_additional_modules()),
          events_distributor(agent_uid, monitor_server, shm_status_sender, context, app.m_logger, events_loop,
                             app.m_config.periods.request_retry),
          message_sender("tcp://" + app.m_config.proxy_address + ":" +
                             std::to_string(app.m_config.proxy_input_port),
                         app.m_logger),
          sync_frame_watcher(app.m_logger, events_loop, message_sender, context, data_synchronizer),
          rules(context, events_distributor, message_sender, data_synchronizer, app.m_logger,
                message_stream, events_loop, environment->get_emergency_modules(), app.m_config.events,
                environment->get_should_stop()) {}

    module_environment::ptr environment;
    utils::events_loop& events_loop;
    context::accessor& context;
    localserver& local_server;
    utils::message_stream& message_stream;
    // The anchors' alarm lists: taken down after the monitor server link, so that
    // at a stop the lists still waiting are put (from the stop flag on) while the
    // link's worker makes its last delivery.
    events::shm_status_sender shm_status_sender;
    // Set once the start time is stored and the uid checked, so that nothing
    // built after it reports to the monitor server under a changed uid.
    const std::string agent_uid;
    monitor_server::monitor_server monitor_server;
    data_synchronization::data_synchronizer_impl data_synchronizer;
    events::events_distributor_impl events_distributor;
    win_message_sender_impl message_sender;
    sf_watcher sync_frame_watcher;
    // Destroyed first: its rules send the agent's stop event through the
    // distributor and the link, which are still there.
    events::rule_table rules;
};

// Send-to-server-only mode: the monitor server link only delivers what is
// queued, without pings and keeping the pending updates.
struct application::send_to_server_only_objects {
    send_to_server_only_objects(application& app, module_environment::ptr env)
        : environment(std::move(env)),
          events_loop(environment->get_events_loop()),
          context(environment->get_context()),
          agent_uid(environment->get_agent_uid()),
          monitor_server(agent_uid, context, app.m_logger, *environment,
                         monitor_server::monitor_server::should_send_pings{false},
                         monitor_server::monitor_server::should_clear_updates{false},
                         monitor_server::monitor_server::worker::periods::of(app.m_config.periods)) {}

    module_environment::ptr environment;
    utils::events_loop& events_loop;
    context::accessor& context;
    const std::string agent_uid;
    monitor_server::monitor_server monitor_server;
};

std::string application::start_agent(module_environment& environment, context::accessor& context) {
    context.get_agent().set_start_time(utils::timestamp::current_time());
    std::string agent_uid = environment.get_agent_uid();
    check_is_uid_changed(agent_uid, context);
    return agent_uid;
}

void application::report_to(agent_status& status, supervision& supervisor) {
    m_status = &status;
    m_supervisor = &supervisor;
}

void application::entered(bool normal_run, bool working) {
    if (m_status == nullptr) {
        return;
    }
    m_status->set_mode(normal_run ? metrics::agent_metrics::mode::normal : metrics::agent_metrics::mode::send_only);
    if (working) {
        m_supervisor->ready();
    } else {
        m_supervisor->status_changed();
    }
}

void application::run_mode_loop(utils::events_loop& events_loop,
                                const std::function<bool()>& should_switch, execution_state next) {
    using clock = metrics::liveness::clock;
    constexpr std::chrono::seconds tick_period{1};
    auto last_tick = clock::now();
    metrics::liveness::note_tick();
    auto liveness_timer = events_loop.repeat_action(tick_period, [&](utils::timestamp) {
        const auto now = clock::now();
        const auto late = std::max(clock::duration::zero(), now - last_tick - tick_period);
        last_tick = now;
        metrics::liveness::note_tick();
        metrics::agent_metrics::process().set_loop_lag(std::chrono::duration<double>(late).count());
    });
    auto stop_timer = events_loop.repeat_action(m_periods.stop_flag_check, [&](utils::timestamp) {
        if (m_should_stop.load()) {
            if (m_supervisor != nullptr) {
                m_supervisor->stop_requested();
            }
            events_loop.stop();
        }
    });
    auto queue_timer = events_loop.repeat_action(m_periods.queue_size_check, [&](utils::timestamp) {
        // Pages freed since (after a burst of notifications or a delivery of a
        // large backlog) go back to the system rather than stay resident.
        ::malloc_trim(0);
        if (should_switch()) {
            m_next_state = next;
            events_loop.stop();
        }
    });
    events_loop.start();
}

int application::normal_run() {
    normal_run_objects mode(*this, std::make_unique<module_environment>(m_config, m_should_stop));
    entered(true, false);
    mode.data_synchronizer.initialize_context();
    // Alarm lists that an earlier run changed but did not get accepted.
    mode.events_distributor.put_unaccepted_shm_statuses();
    entered(true, true);
    // The load's answers and documents are gone: give their pages back.
    ::malloc_trim(0);
    auto& redis = mode.environment->get_redis_context();
    // The rules' first tick, due as soon as the loop runs, walks every anchor's
    // records, most of which the load never opened: the key types learned for
    // the load answer for them, instead of a round trip each (some 20,000 on a
    // site of 10,000 anchors), until this timer, due after that tick. Its later
    // runs find nothing left to forget.
    auto forget_key_types_timer = mode.events_loop.repeat_action(
        2 * constants::periodic_update_period, [&](utils::timestamp) { redis.forget_key_types(); });
    // A Redis that restarted without its data (or was flushed) has lost the site
    // while the caches of this run still hold it: a fresh normal run stamps the
    // layout again and reloads the whole site. One command every few seconds,
    // off the notification path.
    auto layout_timer =
        mode.events_loop.repeat_action(m_config.periods.redis_layout_check, [&](utils::timestamp) {
            if (!m_should_stop.load() && !migrations::controller::has_layout_stamp(redis)) {
                utils::write_syslog(LOG_WARNING, "Redis database has lost its layout stamp (\"version\"): "
                                                 "starting a fresh normal run, which reloads the site");
                m_next_state = execution_state::NORMAL_RUN;
                mode.events_loop.stop();
            }
        });
    run_mode_loop(
        mode.events_loop,
        [&] {
            const auto size = queues_size(*mode.environment);
            if (!is_queue_too_big(size)) {
                return false;
            }
            utils::write_syslog(LOG_INFO, "The queues hold " + std::to_string(size) +
                                              " bytes: switching to send-to-server-only mode");
            return true;
        },
        execution_state::SEND_TO_SERVER_ONLY);
    return 0;
}

void application::send_to_server_only() {
    auto environment = std::make_unique<module_environment>(m_config, m_should_stop);
    if (should_go_to_normal_mode(*environment)) {
        m_next_state = execution_state::NORMAL_RUN;
        return;
    }
    send_to_server_only_objects mode(*this, std::move(environment));
    entered(false, true);
    run_mode_loop(
        mode.events_loop,
        [&] {
            const auto size = queues_size(*mode.environment);
            if (!is_queue_small_enough(size)) {
                return false;
            }
            utils::write_syslog(LOG_INFO, "The queues hold " + std::to_string(size) +
                                              " bytes: switching back to normal run");
            return true;
        },
        execution_state::NORMAL_RUN);
}

namespace {

std::string format_with_program(const char* format, const char* program) {
    return (boost::format(format) % program).str();
}

// How long /health waits for Redis's answer.
constexpr std::chrono::milliseconds redis_probe_timeout{1000};

// Makes sure the process may open the descriptors its sockets and files need,
// raising the soft limit up to the hard one if needed. ZeroMQ aborts the
// process when it runs out of descriptors, so a limit that is too low is
// refused at start. Returns the error text, empty when the limit suffices.
std::string ensure_file_descriptor_limit() {
    const auto needed = static_cast<rlim_t>(constants::required_file_descriptors);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::string("getrlimit(RLIMIT_NOFILE): ") + std::strerror(errno);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
            return "Too few file descriptors: the limit RLIMIT_NOFILE is " + std::to_string(limit.rlim_cur) +
                   " (hard limit " + std::to_string(limit.rlim_max) + "), the agent needs " +
                   std::to_string(needed);
        }
        limit.rlim_cur = needed;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return "Too few file descriptors: cannot raise RLIMIT_NOFILE to " + std::to_string(needed) + ": " +
                   std::strerror(errno);
        }
    }
    return {};
}

struct command_line {
    std::string config_file_name;
    bool check_only = false;   // -t
    bool status = false;       // --status
    bool help = false;         // -h, --help
    bool version = false;      // -V, --version
    bool wrong_option = false; // an unknown option or one without its argument
    std::string wrong_option_text; // what is wrong with it
    std::vector<std::string> extra_arguments; // words that are no option: none is expected
    // Anything the usage does not allow.
    bool is_wrong() const { return wrong_option || !extra_arguments.empty(); }
};

constexpr int status_option = 1000;

// Parsing stops at the first wrong option.
command_line parse_command_line(int argc, char** argv) {
    static const ::option long_options[] = {
        {"config", required_argument, nullptr, 'c'},
        {"status", no_argument, nullptr, status_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    command_line result;
    optind = 0; // full re-initialisation, so that the parse can run more than once in a process
    opterr = 0; // the fault is said here, so that syslog gets the same text
    int option = 0;
    while ((option = ::getopt_long(argc, argv, ":tc:hV", long_options, nullptr)) != -1) {
        if (option == 'c') {
            result.config_file_name = optarg;
        } else if (option == 't') {
            result.check_only = true;
        } else if (option == status_option) {
            result.status = true;
        } else if (option == 'h') {
            result.help = true;
        } else if (option == 'V') {
            result.version = true;
        } else {
            // optind has moved past the word that holds the wrong option.
            const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            const std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : word;
            result.wrong_option = true;
            result.wrong_option_text =
                (option == ':' ? "Option " + name + " needs an argument" : "Unknown option: " + name) + "\n";
            break;
        }
    }
    if (!result.wrong_option) {
        for (int i = optind; i < argc; ++i) {
            result.extra_arguments.emplace_back(argv[i]);
        }
    }
    return result;
}

// The one usage text, for standard error and syslog alike.
std::string usage(const char* program) {
    return format_with_program(
        "Usage: %1% -c CONFIG           run the agent\n"
        "       %1% -t -c CONFIG        check the configuration\n"
        "       %1% --status -c CONFIG  show whether the agent runs, its mode and backlog\n"
        "Options:\n"
        "  -c, --config CONFIG  the configuration file (JSON); the last one given counts\n"
        "  -t                   check CONFIG and the files it names, report on stderr, exit 0 or 1\n"
        "      --status         print the agent's state; exit 0 running, 3 not running, 4 unknown\n"
        "  -h, --help           print this help and exit\n"
        "  -V, --version        print the version and exit\n",
        program);
}

// What is wrong with the command line, before the usage: an extra word is
// named, so that a typo is not taken for a word the agent ignored.
std::string command_line_fault(const command_line& arguments) {
    if (arguments.wrong_option) {
        return arguments.wrong_option_text;
    }
    if (arguments.extra_arguments.empty()) {
        return {};
    }
    std::string words;
    for (const auto& word : arguments.extra_arguments) {
        words += (words.empty() ? "" : " ") + ("'" + word + "'");
    }
    return "Unexpected argument" + std::string(arguments.extra_arguments.size() > 1 ? "s" : "") + ": " + words +
           "\n";
}

// `--status`: on standard output, errors on standard error; nothing in syslog.
int run_status(const command_line& arguments, const char* program) {
    if (arguments.is_wrong() || arguments.config_file_name.empty()) {
        std::cerr << command_line_fault(arguments) << usage(program);
        return status_exit::unknown;
    }
    try {
        std::ifstream stream = open_config_file(arguments.config_file_name);
        const config cfg(stream, arguments.config_file_name);
        if (::curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            std::cerr << "curl_global_init failed\n";
            return status_exit::unknown;
        }
        const int code = print_status(cfg, std::cout, std::cerr);
        ::curl_global_cleanup();
        return code;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return status_exit::unknown;
    }
}

// `-t`: the configuration check, reported on standard error only; nothing is
// written to syslog, so that scripts may run it as often as they like.
int run_configuration_check(const command_line& arguments, const char* program) {
    if (arguments.is_wrong()) {
        std::cerr << command_line_fault(arguments) << usage(program);
        return 1;
    }
    if (arguments.config_file_name.empty()) {
        std::cerr << "The configuration file is not defined!\n" << usage(program);
        return 1;
    }
    return check_configuration(arguments.config_file_name, std::cerr);
}

// Warns about every secrets file others may read and every link that verifies
// nothing, at every start; a secrets file others may write or a TLS file that
// cannot be read stops the start.
void check_start_files(const config& cfg) {
    environment::filesystem_impl filesystem;
    const auto findings = module_environment::check_start_files(filesystem, cfg);
    for (const auto& warning : findings.warnings) {
        utils::write_syslog(LOG_WARNING, warning);
    }
    if (!findings.problems.empty()) {
        std::string reasons;
        for (const auto& problem : findings.problems) {
            reasons += (reasons.empty() ? "" : "\n") + problem;
        }
        ORV_THROW_MSG(reasons);
    }
}

} // namespace

std::string root_run_warning(uid_t effective_uid, const std::string& queue_file, const std::string& pid_file) {
    if (effective_uid != 0) {
        return {};
    }
    return "zenk-monitor-agent runs as root: the files it creates (the queue database " + queue_file +
           " and its companions, the pid file " + pid_file +
           ") will belong to root, and an agent running as another user (the service runs as "
           "zenk-monitor-agent) cannot write them until they are given back to it; its unit does that at its "
           "start\n";
}

int agent_main(int argc, char** argv, std::atomic<bool>& should_stop) {
    using utils::write_syslog;
    const char* program = argc > 0 ? argv[0] : "zenk-monitor-agent";
    const command_line arguments = parse_command_line(argc, argv);
    if (arguments.help && !arguments.is_wrong()) {
        std::cout << usage(program);
        return 0;
    }
    if (arguments.version && !arguments.is_wrong()) {
        std::cout << "zenk-monitor-agent " << ORV_AGENT_VERSION << '\n';
        return 0;
    }
    if (arguments.check_only) {
        return run_configuration_check(arguments, program);
    }
    if (arguments.status) {
        return run_status(arguments, program);
    }

    write_syslog(LOG_INFO, "Starting zenk-monitor-agent");
    if (arguments.is_wrong()) {
        const std::string text = command_line_fault(arguments) + usage(program);
        write_syslog(LOG_ERR, text);
        std::cerr << text;
        return 1;
    }
    const std::string& config_file_name = arguments.config_file_name;
    if (config_file_name.empty()) {
        const std::string text = "The configuration file is not defined!\n" + usage(program);
        write_syslog(LOG_ERR, text);
        std::cerr << text;
        return 1;
    }

    const std::string limit_error = ensure_file_descriptor_limit();
    if (!limit_error.empty()) {
        write_syslog(LOG_ERR, limit_error);
        return 1;
    }

    const CURLcode curl_code = ::curl_global_init(CURL_GLOBAL_ALL);
    if (curl_code != CURLE_OK) {
        write_syslog(LOG_ERR, format_with_program("curl_global_init: %1% -c config_file\n",
                                                  ::curl_easy_strerror(curl_code)));
        return 1;
    }

    int exit_code = 0;
    try {
        std::ifstream stream = open_config_file(config_file_name);
        config cfg(stream, config_file_name);
        std::cerr << root_run_warning(::geteuid(), cfg.system_queuesdbfile, cfg.system_pidfile);
        check_start_files(cfg);
        // This thread runs the operating modes: the watchdog follows it.
        metrics::liveness::watch_this_thread();
        auto& process_metrics = metrics::agent_metrics::process();
        process_metrics.set_build_info(ORV_AGENT_VERSION);
        agent_status status(cfg.system_queuesdbfile, process_metrics, [&cfg] {
            return redis::probe(cfg.redis_host, cfg.redis_port, cfg.redis_password, redis_probe_timeout);
        });
        environment::service_manager_impl service_manager;
        supervision supervisor(service_manager, should_stop, [&status] {
            status.refresh();
            return status.summary();
        });
        std::unique_ptr<metrics::endpoint> metrics_endpoint;
        if (cfg.metrics_address) {
            metrics_endpoint = std::make_unique<metrics::endpoint>(
                *cfg.metrics_address, process_metrics, [&status] { status.refresh(); },
                [&status] { return status.health_problem(); });
        }
        application app(cfg, should_stop);
        app.report_to(status, supervisor);
        exit_code = app.run();
    } catch (...) {
        utils::logger emergency_logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                                       utils::logger::log_exceptions{true}};
        emergency_logger.log_exception();
        exit_code = should_stop.load() ? 0 : 1;
    }
    ::curl_global_cleanup();
    return exit_code;
}

} // namespace orv
