/*
 * Builds and holds the services one thread of the agent uses. It reads the configuration and the
 * secret files once, and its constructor connects to Redis and migrates the layout. Each client
 * (logger, events loop, Redis, local server, message stream, monitor-server HTTP client,
 * filesystem, system) is created on first request and cached in a member. enter_thread copies the
 * settings into a new environment that refers to the same stop flag and ZeroMQ context but holds
 * none of the clients, which are rebuilt there on first use. check_start_files inspects the secret
 * and TLS files and only reports, leaving the decision to the caller.
 */
#include "module_environment/module_environment.h"
#include "module_environment/redis_wait_report.h"

#include "clients/config.h"
#include "constants/constants.h"
#include "context/accessor_impl.h"
#include "environment/filesystem_impl.h"
#include "environment/system_impl.h"
#include "clients/localserver_impl.h"
#include "migrations/controller.h"
#include "clients/http_client_impl.h"
#include "redis/context_impl.h"
#include "utils/exceptions.h"
#include "utils/impl/events_loop_impl.h"
#include "utils/impl/message_stream_zmq.h"
#include "utils/interruptible_sleep.h"
#include "utils/syslog_sink.h"

#include <syslog.h>
#include <sys/stat.h>
#include <zmq.hpp>

#include <cstdio>
#include <utility>

namespace orv {

// A function-local static, so it is built once, on the first call, with one I/O thread and room
// for 1023 sockets. Every environment made by the constructor uses it, and copies from
// enter_thread refer to the same one.
zmq::context_t& process_zmq_context() {
    static zmq::context_t context = [] {
        zmq::context_t c;
        c.set(zmq::ctxopt::io_threads, 1);
        c.set(zmq::ctxopt::max_sockets, 1023);
        return c;
    }();
    return context;
}

// Reading the uid, email and password files and opening the queue database throw out of the
// constructor when they fail. An unset monitor-server port is stored as 0. An unset debug port is
// stored as an empty string, which get_monitor_server_http_client tests.
module_environment::module_environment(config& cfg, std::atomic<bool>& should_stop)
    : m_filesystem(std::make_unique<environment::filesystem_impl>()),
      m_should_stop(should_stop),
      m_logger_verbose(false),
      m_logger_log_stacktrace(cfg.system_generate_backtrace),
      m_zmq_context(process_zmq_context()),
      m_queues_db(sqlite::get_queues_database(cfg.system_queuesdbfile, should_stop)),
      m_agent_uid(read_agent_uid(get_filesystem(), cfg.system_uidfile)),
      m_config(cfg),
      m_system_pidfile(cfg.system_pidfile),
      m_proxy_address(cfg.proxy_address),
      m_proxy_output_port(cfg.proxy_output_port),
      m_local_server_protocol(cfg.local_server_protocol),
      m_local_server_address(cfg.local_server_address),
      m_local_server_timeout(cfg.local_server_timeout),
      m_monitor_server_protocol(cfg.monitor_server_protocol),
      m_monitor_server_address(cfg.monitor_server_address),
      m_monitor_server_port(cfg.monitor_server_port.value_or(0)),
      m_monitor_server_timeout(cfg.monitor_server_timeout),
      m_number_of_events_in_package(cfg.monitor_server_events_package_size),
      m_monitor_server_debug_port(cfg.monitor_server_debug_port
                                      ? std::to_string(*cfg.monitor_server_debug_port)
                                      : std::string()),
      m_monitor_server_dry_run(cfg.monitor_server_debug_dry_run),
      m_ma_credentials{read_single_line(get_filesystem(), cfg.monitor_server_emailfile),
                       read_single_line(get_filesystem(), cfg.monitor_server_passwordfile), m_agent_uid},
      m_redis_host(cfg.redis_host),
      m_redis_port(cfg.redis_port),
      m_redis_password(cfg.redis_password),
      m_additional_modules(cfg.modules_additional_modules) {
    // This is the first Redis connection, so the constructor blocks until Redis answers, or throws
    // when the stop flag is set during the wait. Copies made by enter_thread skip this step.
    migrations::controller(get_redis_context(), m_queues_db).migrate();
}

// Copies settings and refers to the same stop flag, but leaves every client pointer empty, so each
// thread builds its own logger, Redis connection and other clients on first use. The copy's logger
// is neither verbose nor logs stack traces, whatever the original's settings.
module_environment::module_environment(const module_environment& other,
                                       utils::badge<module_environment>)
    : m_should_stop(other.m_should_stop),
      m_logger_verbose(false),
      m_logger_log_stacktrace(false),
      m_zmq_context(other.m_zmq_context),
      m_queues_db(other.m_queues_db),
      m_agent_uid(other.m_agent_uid),
      m_config(other.m_config),
      m_system_pidfile(other.m_system_pidfile),
      m_proxy_address(other.m_proxy_address),
      m_proxy_output_port(other.m_proxy_output_port),
      m_local_server_protocol(other.m_local_server_protocol),
      m_local_server_address(other.m_local_server_address),
      m_local_server_timeout(other.m_local_server_timeout),
      m_monitor_server_protocol(other.m_monitor_server_protocol),
      m_monitor_server_address(other.m_monitor_server_address),
      m_monitor_server_port(other.m_monitor_server_port),
      m_monitor_server_timeout(other.m_monitor_server_timeout),
      m_number_of_events_in_package(other.m_number_of_events_in_package),
      m_monitor_server_debug_port(other.m_monitor_server_debug_port),
      m_monitor_server_dry_run(other.m_monitor_server_dry_run),
      m_ma_credentials(other.m_ma_credentials),
      m_redis_host(other.m_redis_host),
      m_redis_port(other.m_redis_port),
      m_redis_password(other.m_redis_password),
      m_additional_modules(other.m_additional_modules),
      m_emergency_modules(other.m_emergency_modules) {}

module_environment::~module_environment() = default;

// The new environment shares the stop flag with this one, so a stop reaches both.
module_environment::ptr module_environment::enter_thread() const {
    return std::make_unique<module_environment>(*this, utils::badge<module_environment>{});
}

// Only the first line is read, and the path is named when read_line yields none. Exactly one
// trailing carriage return is dropped: a line read as `pw\r` becomes `pw`, and blanks are kept.
std::string module_environment::read_single_line(environment::filesystem& filesystem, const std::string& path) {
    auto file = filesystem.open_file(path, environment::filesystem::open_mode::read);
    auto line = file->read_line();
    if (!line) {
        ORV_THROW_MSG(path + ": cannot read line");
    }
    // A file written with CRLF line ends: the carriage return is part of the
    // line end, not of the value.
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return *line;
}

namespace {

// Keeps the permission, setuid, setgid and sticky bits as four octal digits: a stat mode of
// 0100644 becomes "0644".
std::string octal_mode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

} // namespace

// Never throws for a bad file; it collects the problems and warnings. A TLS file is only opened,
// so its content is not checked here.
module_environment::start_findings module_environment::check_start_files(environment::filesystem& filesystem,
                                                                         const config& cfg) {
    start_findings findings;
    // Like OpenSSH with a loose key: a secret others may change is refused, one
    // others may read is only warned about.
    for (const auto* path : {&cfg.system_uidfile, &cfg.monitor_server_emailfile, &cfg.monitor_server_passwordfile}) {
        const auto mode = filesystem.permissions(*path);
        if (!mode) {
            continue; // reading it reports the problem
        }
        // Example: mode 0646 has S_IWOTH and is refused; 0644 has only S_IROTH and is warned
        // about; 0640 passes.
        if ((*mode & S_IWOTH) != 0) {
            findings.problems.push_back(*path + ": mode " + octal_mode(*mode) +
                                        " lets others write this secrets file; refused (chmod o-rw)");
        } else if ((*mode & S_IROTH) != 0) {
            findings.warnings.push_back(*path + ": mode " + octal_mode(*mode) +
                                        " lets others read this secrets file (chmod o-r)");
        }
    }
    const std::pair<const char*, const tls_options*> links[] = {{"monitor_server", &cfg.monitor_server_tls},
                                                                {"local_server", &cfg.local_server_tls}};
    for (const auto& [section, tls] : links) {
        // An empty path means the setting is unused and goes unchecked. A file that fails to open
        // is reported as, for example, `local_server.tls_key: ` followed by the error's text.
        for (const auto& [key, path] : {std::pair<const char*, const std::string*>{"tls_ca", &tls->ca},
                                        {"tls_cert", &tls->cert},
                                        {"tls_key", &tls->key}}) {
            if (path->empty()) {
                continue;
            }
            try {
                filesystem.open_file(*path, environment::filesystem::open_mode::read);
            } catch (const std::exception& error) {
                findings.problems.push_back(std::string(section) + "." + key + ": " + error.what());
            }
        }
        // Reported whether or not any TLS path is set.
        if (tls->insecure_skip_verify) {
            findings.warnings.push_back(std::string(section) +
                                        ".insecure_skip_verify is true: the server's certificate and name "
                                        "are not verified");
        }
    }
    return findings;
}

// Example: a line ` \tab12 \r` loses its carriage return in read_single_line, then blanks and tabs
// at both ends, which leaves `ab12`; blanks inside the uid stay.
std::string module_environment::read_agent_uid(environment::filesystem& filesystem, const std::string& path) {
    auto uid = read_single_line(filesystem, path);
    // Blanks and tabs around the uid are no part of it (an editor's or a
    // script's leftovers), like the carriage return of a CRLF line end.
    const auto first = uid.find_first_not_of(" \t");
    // A line of blanks only has no first non-blank (npos) and becomes empty, which the next check
    // refuses.
    uid = first == std::string::npos ? std::string() : uid.substr(first, uid.find_last_not_of(" \t") - first + 1);
    // An empty uid would pass the check against a stored one and name no agent.
    if (uid.empty()) {
        ORV_THROW_MSG(path + ": cannot read line");
    }
    return uid;
}

// Each environment builds its own logger on first use with the flags it was made with. The logger
// is not synchronised, so an environment belongs to one thread.
utils::logger& module_environment::get_logger() {
    if (!m_logger) {
        m_logger = std::make_unique<utils::logger>(m_logger_verbose, m_logger_log_stacktrace,
                                                   utils::logger::log_exceptions{true});
    }
    return *m_logger;
}

// Built on first use, after the logger it is given.
utils::events_loop& module_environment::get_events_loop() {
    if (!m_events_loop) {
        m_events_loop = std::make_unique<utils::events_loop_impl>(get_logger());
    }
    return *m_events_loop;
}

// Blocks until Redis accepts a connection. After each failed attempt it sleeps the retry period,
// cut short by a stop, and tries again. The report is given the time of each failure and of the
// success and decides which of them reach syslog, so a long outage writes a few lines, not one per
// attempt.
redis::context& module_environment::get_redis_context() {
    if (m_redis_context) {
        return *m_redis_context;
    }
    redis_wait_report report(m_redis_host + ":" + std::to_string(m_redis_port), constants::redis_connect_retry_period,
                             constants::redis_wait_report_period);
    while (!m_redis_context) {
        // Checked before every attempt, so a stop that ends the sleep throws at the next pass
        // without another connection attempt.
        if (m_should_stop.load()) {
            ORV_THROW_STOPPED();
        }
        try {
            m_redis_context = std::make_unique<redis::context_impl>(
                m_redis_host, m_redis_port, constants::redis_db, m_redis_password, m_should_stop);
        } catch (const std::exception& e) {
            // A Redis that is not there yet may stay away for minutes: said once,
            // then at long intervals, not at every attempt.
            if (const auto line = report.failed(redis_wait_report::clock::now(), e.what())) {
                utils::write_syslog(LOG_ERR, *line);
            }
            utils::sleep_unless_stopped(constants::redis_connect_retry_period, m_should_stop);
        }
    }
    if (const auto line = report.connected(redis_wait_report::clock::now())) {
        utils::write_syslog(LOG_NOTICE, *line);
    }
    return *m_redis_context;
}

// Needs Redis, so the first call may block in get_redis_context.
context::accessor& module_environment::get_context() {
    if (!m_context_accessor) {
        m_context_accessor = std::make_unique<context::accessor_impl>(get_redis_context(), m_queues_db);
    }
    return *m_context_accessor;
}

// Uses this environment's logger and stop flag, so it serves the thread that owns the environment;
// make_local_server gives another thread a client of its own.
localserver& module_environment::get_local_server() {
    if (!m_localserver) {
        m_localserver = std::make_unique<localserver_impl>(
            m_local_server_protocol, m_local_server_address, "", "", 0, get_logger(), nullptr, false,
            m_local_server_timeout, m_should_stop, retry_sleeper{}, m_config.periods.request_retry,
            m_config.local_server_tls);
    }
    return *m_localserver;
}

namespace {

// The logger goes first: the client logs through it until its end.
struct logger_holder {
    utils::logger own_logger;
};

// A local server client with a logger of its own, for another thread (the
// logger is not synchronised).
class own_localserver : logger_holder, public localserver_impl {
public:
    // The logger is never verbose; only the stack-trace setting comes from the caller.
    own_localserver(const std::string& protocol, const std::string& address,
                    utils::logger::log_stacktrace log_stacktrace,
                    server::timeout request_timeout, std::atomic<bool>& should_stop,
                    std::chrono::milliseconds retry_period, const tls_options& tls)
        : logger_holder{utils::logger(utils::logger::verbose{false}, log_stacktrace,
                                      utils::logger::log_exceptions{true})},
          localserver_impl(protocol, address, "", "", 0, own_logger, nullptr, false, request_timeout,
                           should_stop, retry_sleeper{}, retry_period, tls) {}
};

} // namespace

// Takes a stop flag of its own, so the caller can stop this client apart from the environment. The
// stack-trace setting is this environment's, which copies made by enter_thread have set to false.
std::unique_ptr<localserver> module_environment::make_local_server(std::atomic<bool>& should_stop) {
    return std::make_unique<own_localserver>(m_local_server_protocol, m_local_server_address,
                                             m_logger_log_stacktrace, m_local_server_timeout,
                                             should_stop, m_config.periods.request_retry,
                                             m_config.local_server_tls);
}

utils::message_stream& module_environment::get_message_stream() {
    if (!m_message_stream) {
        m_message_stream = std::make_unique<utils::message_stream_zmq>(
            m_zmq_context, "tcp://" + m_proxy_address + ":" + std::to_string(m_proxy_output_port),
            get_events_loop(), get_logger());
    }
    return *m_message_stream;
}

// The debug socket exists only when a debug port was configured; it is created and bound before
// the client and handed over to it.
monitor_server::http_client& module_environment::get_monitor_server_http_client() {
    if (!m_monitor_server_http_client) {
        server::zmq_socket_ptr debug_socket;
        if (!m_monitor_server_debug_port.empty()) {
            debug_socket.reset(new zmq::socket_t(m_zmq_context, zmq::socket_type::pub));
            // Loopback only: the mirror shows every request (secrets masked) to
            // whoever subscribes.
            debug_socket->bind("tcp://127.0.0.1:" + m_monitor_server_debug_port);
            // Give subscribers time to connect before the first message.
            utils::sleep_unless_stopped(constants::monitor_server::debug_socket_warm_up, m_should_stop);
        }
        // The stored port, 0 when unset, is narrowed to an unsigned 32-bit value.
        m_monitor_server_http_client = std::make_unique<monitor_server::http_client_impl>(
            m_monitor_server_protocol, m_monitor_server_address, "", "",
            static_cast<std::uint32_t>(m_monitor_server_port), get_logger(), std::move(debug_socket),
            m_monitor_server_dry_run, m_monitor_server_timeout, m_should_stop, retry_sleeper{},
            m_config.periods.request_retry, m_config.monitor_server_tls);
    }
    return *m_monitor_server_http_client;
}

// Set in the main constructor; an environment from enter_thread starts with none and builds one
// here.
environment::filesystem& module_environment::get_filesystem() {
    if (!m_filesystem) {
        m_filesystem = std::make_unique<environment::filesystem_impl>();
    }
    return *m_filesystem;
}

// Built on first use, one per environment.
environment::system& module_environment::get_system() {
    if (!m_system) {
        m_system = std::make_unique<environment::system_impl>();
    }
    return *m_system;
}

} // namespace orv
