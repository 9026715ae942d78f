/*
 * Runs a throwaway redis-server as a child process and lets tests send raw commands to it through
 * hiredis. The constructor picks a port once and calls start. start forks, execs the server with
 * persistence off in the temp directory, then polls it with PING until it answers. stop and
 * stop_keeping_data wait for the process and reset the pid, so start can run again on the same
 * port. Each command call opens its own short-lived connection through connect and turns the reply
 * into text with reply_text; no connection stays open between calls.
 */
#include "support/redis_server.h"

#include "support/wait.h"

#include <hiredis/hiredis.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orv::test {
namespace {

using context_ptr = std::unique_ptr<redisContext, decltype(&redisFree)>;

// Returns a null pointer instead of throwing when the server cannot be reached within two seconds,
// so callers can poll. The AUTH reply is thrown away, so a refused password shows up only in the
// reply to the next command.
context_ptr connect(const std::string& host, int port, const std::string& password) {
    timeval timeout{2, 0};
    context_ptr c(redisConnectWithTimeout(host.c_str(), port, timeout), &redisFree);
    if (!c || c->err) {
        return context_ptr(nullptr, &redisFree);
    }
    if (!password.empty()) {
        auto* reply = static_cast<redisReply*>(redisCommand(c.get(), "AUTH %s", password.c_str()));
        if (reply != nullptr) {
            freeReplyObject(reply);
        }
    }
    return c;
}

// Arrays are flattened recursively, one element per line: a reply of ["a", "b"] becomes "a\nb",
// and an empty array becomes "". Reply types not listed also give "".
std::string reply_text(const redisReply* reply) {
    switch (reply->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
        return std::string(reply->str, reply->len);
    case REDIS_REPLY_INTEGER:
        return std::to_string(reply->integer);
    case REDIS_REPLY_NIL:
        return "(nil)";
    case REDIS_REPLY_ARRAY: {
        std::string out;
        for (size_t i = 0; i < reply->elements; ++i) {
            if (i != 0) {
                out += "\n";
            }
            out += reply_text(reply->element[i]);
        }
        return out;
    }
    default:
        return "";
    }
}

} // namespace

// The port is chosen once, here, so a restarted server is reached at the same host and port.
redis_server::redis_server(std::string password) : m_password(std::move(password)), m_port(free_port()) {
    start();
}

redis_server::~redis_server() { stop(); }

void redis_server::start() {
    // A running server is left alone, so calling start twice still starts only one process.
    if (m_pid > 0) {
        return;
    }
    // --save "" turns snapshots off. The log goes to redis.log in the temp directory, because the
    // child's own output is sent to /dev/null.
    std::vector<std::string> args = {"redis-server", "--port", std::to_string(m_port),
                                     "--bind", m_host, "--dir", m_dir.path(),
                                     "--save", "", "--appendonly", "no",
                                     "--daemonize", "no", "--loglevel", "warning",
                                     "--logfile", m_dir.file("redis.log")};
    if (!m_password.empty()) {
        args.push_back("--requirepass");
        args.push_back(m_password);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The server must not outlive a test binary that crashes, nor hold its
        // output pipes open (ctest would wait for them to close).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execvp("redis-server", argv.data());
        ::_exit(127);
    }
    // The pid is set before waiting, so stop can still reach the process if wait_until_ready
    // throws.
    m_pid = pid;
    wait_until_ready();
}

void redis_server::pause() const {
    if (m_pid > 0) {
        ::kill(m_pid, SIGSTOP);
    }
}

void redis_server::resume() const {
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT);
    }
}

void redis_server::stop() {
    if (m_pid <= 0) {
        return;
    }
    // A paused server would not act on SIGTERM.
    ::kill(m_pid, SIGCONT);
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid is retried only when a signal interrupts it, so the pid is reset after the child has
    // been reaped.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Deleting dump.rdb after this means a later start begins empty, even if an earlier
    // stop_keeping_data saved data.
    m_pid = -1;
    ::unlink(m_dir.file("dump.rdb").c_str());
}

void redis_server::stop_keeping_data() {
    if (m_pid <= 0) {
        return;
    }
    // If no connection can be made, no SHUTDOWN is sent and the call goes straight to waiting for
    // the process.
    if (auto c = connect(m_host, m_port, m_password)) {
        // No reply: the server closes the connection once the data is saved.
        auto* reply = static_cast<redisReply*>(redisCommand(c.get(), "SHUTDOWN SAVE"));
        if (reply != nullptr) {
            freeReplyObject(reply);
        }
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

void redis_server::wait_until_ready() const {
    const bool answered = wait_until(
        [this] {
            int status = 0;
            // If exec fails, the child exits with 127. That exit is seen here and turned into an
            // error at once instead of waiting out the full ten seconds.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                throw std::runtime_error("redis-server exited at start (is it installed?)");
            }
            auto c = connect(m_host, m_port, m_password);
            if (!c) {
                return false;
            }
            auto* reply = static_cast<redisReply*>(redisCommand(c.get(), "PING"));
            const bool ok = reply != nullptr && reply->type == REDIS_REPLY_STATUS;
            if (reply != nullptr) {
                freeReplyObject(reply);
            }
            return ok;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    if (!answered) {
        throw std::runtime_error("redis-server did not answer on port " + std::to_string(m_port));
    }
}

std::string redis_server::command(const char* format, ...) const {
    va_list ap;
    va_start(ap, format);
    auto text = vcommand(0, format, ap);
    va_end(ap);
    return text;
}

std::string redis_server::command_in_db(int db, const char* format, ...) const {
    va_list ap;
    va_start(ap, format);
    auto text = vcommand(db, format, ap);
    va_end(ap);
    return text;
}

std::string redis_server::vcommand(int db, const char* format, va_list ap) const {
    auto c = connect(m_host, m_port, m_password);
    if (!c) {
        throw std::runtime_error("cannot connect to the test redis-server");
    }
    // A fresh connection starts in database 0, so SELECT is sent only for other databases. Its
    // reply is not checked.
    if (db != 0) {
        auto* selected = static_cast<redisReply*>(redisCommand(c.get(), "SELECT %d", db));
        if (selected != nullptr) {
            freeReplyObject(selected);
        }
    }
    auto* reply = static_cast<redisReply*>(redisvCommand(c.get(), format, ap));
    // Only a null reply, meaning a connection-level failure, throws. A Redis error reply comes
    // back as its message text.
    if (reply == nullptr) {
        throw std::runtime_error(std::string("redis command failed: ") + format);
    }
    const auto text = reply_text(reply);
    freeReplyObject(reply);
    return text;
}

void redis_server::flushall() const { command("FLUSHALL"); }

redis_server& shared_redis_server() {
    // Built on the first call with no password, and destroyed with the other statics at exit,
    // which stops the server.
    static redis_server server;
    return server;
}

} // namespace orv::test
