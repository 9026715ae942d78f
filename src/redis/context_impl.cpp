#include "redis/context_impl.h"

#include "metrics/agent_metrics.h"
#include "metrics/liveness.h"

#include "redis/cached_hash_impl.h"
#include "redis/cached_set_impl.h"
#include "redis/list_impl.h"
#include "redis/sorted_set_impl.h"
#include "utils/exceptions.h"
#include "utils/interruptible_sleep.h"
#include "utils/scope_guard.h"
#include "utils/syslog_sink.h"

#include <hiredis/hiredis.h>

#include <poll.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <ctime>
#include <pthread.h>

namespace orv::redis {
namespace {

// The "run_id" line of an INFO answer: a new value at each start of the server.
std::string server_run_id(const std::string& info) {
    static constexpr std::string_view field = "run_id:";
    const auto at = info.find(field);
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = at + field.size();
    return info.substr(begin, info.find_first_of("\r\n", begin) - begin);
}

// hiredis writes with write(2): a write to a connection that Redis has reset
// would raise SIGPIPE and end the process. While a command is sent the signal
// is blocked for this thread, and a SIGPIPE raised meanwhile is consumed; the
// write then simply fails and the command reconnects.
class sigpipe_guard {
public:
    sigpipe_guard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old_mask);
    }
    ~sigpipe_guard() {
        if (!m_was_pending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec no_wait{0, 0};
                while (sigtimedwait(&m_pipe, nullptr, &no_wait) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }
    sigpipe_guard(const sigpipe_guard&) = delete;
    sigpipe_guard& operator=(const sigpipe_guard&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old_mask;
    bool m_was_pending = false;
};

redisReply* as_reply(void* reply) { return static_cast<redisReply*>(reply); }

timeval to_timeval(std::chrono::milliseconds duration) {
    return timeval{static_cast<time_t>(duration.count() / 1000),
                   static_cast<suseconds_t>((duration.count() % 1000) * 1000)};
}

} // namespace

void context_impl::context_deleter::operator()(redisContext* context) const { redisFree(context); }

context_impl::context_impl(const std::string& host, int port, unsigned int db_number,
                           const std::string& password, std::atomic<bool>& should_stop)
    : m_host(host), m_port(port), m_db_number(db_number), m_password(password),
      m_should_stop(should_stop) {
    connect();
}

context_impl::~context_impl() = default;

std::string context_impl::address_note() const {
    return " (Redis at " + m_host + ":" + std::to_string(m_port) + ")";
}

void context_impl::connect() const {
    const timeval timeout{1, 500000};
    std::unique_ptr<redisContext, context_deleter> connection(
        redisConnectWithTimeout(m_host.c_str(), m_port, timeout));
    // The previous connection is freed only now, after the replacement.
    m_context_ptr = std::move(connection);
    if (!m_context_ptr) {
        ORV_THROW_MSG("REDIS: Connection error: can't allocate redis context" + address_note());
    }
    if (m_context_ptr->err != 0) {
        ORV_THROW_MSG(std::string("REDIS: Connection error: ") + m_context_ptr->errstr + address_note());
    }

    // A connection that is not authenticated and on the right database must not
    // carry the commands that are retried after a failed reconnect: they would
    // be refused, or run on database 0. Drop it unless both steps succeed.
    bool prepared = false;
    const auto drop_unprepared = utils::make_scope_guard([&] {
        if (!prepared) {
            m_context_ptr.reset();
        }
    });
    // Writes are bounded by the socket's time-out; replies are awaited in request().
    redisSetTimeout(m_context_ptr.get(), to_timeval(reply_timeout()));
    sigpipe_guard guard;
    std::string failure;
    if (!m_password.empty()) {
        redisReply* raw = as_reply(request(
            [&](redisContext* c) { return redisAppendCommand(c, "AUTH %s", m_password.c_str()); },
            reply_timeout(), failure));
        if (raw == nullptr) {
            ORV_THROW_MSG("REDIS: AUTH command failed - null reply" + address_note() + ": " + failure);
        }
        const reply auth(raw);
        if (auth.get_type() != reply_type::STATUS || auth.to_string() != "OK") {
            ORV_THROW_MSG("AUTH failed" + address_note());
        }
    }

    redisReply* raw = as_reply(request(
        [&](redisContext* c) { return redisAppendCommand(c, "SELECT %u", m_db_number); },
        reply_timeout(), failure));
    if (raw == nullptr) {
        ORV_THROW_MSG("REDIS: SELECT command failed - null reply" + address_note() + ": " + failure);
    }
    const reply select(raw);
    if (select.get_type() == reply_type::ERROR) {
        ORV_THROW_MSG("REDIS: SELECT failed: " + select.to_string() + address_note());
    }

    // The connection this one replaces may still carry commands that Redis has
    // not read yet (a reply time-out while Redis was busy): they would run after
    // whatever is sent again on this one. Closed on the server's side first,
    // everything it carried has either run already or never will.
    raw = as_reply(request([](redisContext* c) { return redisAppendCommand(c, "CLIENT ID"); },
                           reply_timeout(), failure));
    if (raw == nullptr) {
        ORV_THROW_MSG("REDIS: CLIENT ID command failed - null reply" + address_note() + ": " + failure);
    }
    const reply id(raw);
    // A server without client ids (before 5.0) answers an error: nothing to close later.
    const long long new_id = id.get_type() == reply_type::INTEGER ? as_reply(raw)->integer : 0;
    std::string run_id;
    if (new_id != 0) {
        raw = as_reply(request([](redisContext* c) { return redisAppendCommand(c, "INFO server"); },
                               reply_timeout(), failure));
        if (raw == nullptr) {
            ORV_THROW_MSG("REDIS: INFO command failed - null reply" + address_note() + ": " + failure);
        }
        const reply info(raw);
        run_id = server_run_id(info.to_string());
    }
    // A server that restarted took every connection of the old one with it, and
    // numbers its clients afresh: the old id may now be another client's.
    if (m_client_id != 0 && !run_id.empty() && run_id == m_client_server_run_id) {
        raw = as_reply(request(
            [this](redisContext* c) { return redisAppendCommand(c, "CLIENT KILL ID %lld", m_client_id); },
            reply_timeout(), failure));
        if (raw == nullptr) {
            ORV_THROW_MSG("REDIS: CLIENT KILL command failed - null reply" + address_note() + ": " + failure);
        }
        // An error says the old connection is gone already.
        const reply killed(raw);
    }
    m_client_id = new_id;
    m_client_server_run_id = run_id;
    prepared = true;
}

template <typename Append>
void* context_impl::request(Append append, std::chrono::milliseconds reply_timeout,
                            std::string& failure) const {
    redisContext* connection = m_context_ptr.get();
    if (append(connection) != REDIS_OK) {
        failure = connection->errstr;
        return nullptr;
    }
    int written = 0;
    while (written == 0) {
        if (redisBufferWrite(connection, &written) != REDIS_OK) {
            failure = connection->errstr;
            return nullptr;
        }
    }
    return await_reply(reply_timeout, failure);
}

void* context_impl::await_reply(std::chrono::milliseconds reply_timeout, std::string& failure) const {
    redisContext* connection = m_context_ptr.get();
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + reply_timeout;
    for (;;) {
        void* raw = nullptr;
        if (redisGetReplyFromReader(connection, &raw) != REDIS_OK) {
            failure = connection->errstr;
            return nullptr;
        }
        if (raw != nullptr) {
            return raw;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            failure = "no reply within " + std::to_string(reply_timeout.count()) + " ms";
            return nullptr;
        }
        const auto slice = std::min<clock::duration>(deadline - now, constants::stop_flag_poll_period);
        pollfd readable{connection->fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1,
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = std::strerror(errno);
            return nullptr;
        }
        if (ready == 0) {
            // A healthy Redis answers long before a poll period ends; a busy one
            // may not, and gets the grace of a stop before the wait is given up.
            if (!m_should_stop.load()) {
                m_stop_grace_end.reset();
                metrics::liveness::note_progress();
                continue;
            }
            const auto waited_at = clock::now();
            if (!m_stop_grace_end) {
                m_stop_grace_end = waited_at + constants::request_grace_after_stop;
            }
            if (waited_at >= *m_stop_grace_end) {
                // The reply may still come: this connection is out of step.
                m_context_ptr.reset();
                ORV_THROW_STOPPED();
            }
            continue;
        }
        if (redisBufferRead(connection) != REDIS_OK) {
            failure = connection->errstr;
            return nullptr;
        }
    }
}

void context_impl::reconnect_or_wait() const {
    try {
        connect();
        metrics::agent_metrics::process().redis_reconnected();
    } catch (...) {
        wait_after_failed_connect();
    }
    if (m_should_stop.load()) {
        ORV_THROW_STOPPED();
    }
}

void context_impl::wait_after_failed_connect() const {
    utils::sleep_unless_stopped(s_reconnect_retry_delay, m_should_stop);
}

template <typename Append>
reply context_impl::execute_loop(const std::string& command_name,
                                 std::chrono::milliseconds reply_timeout, Append append) const {
    close_open_writes();
    if (!m_queued.empty()) {
        // Queued writes go first, in the same round trip: a command sees every
        // write made before it.
        void* raw = nullptr;
        const std::function<int(redisContext*)> command = append;
        const std::string refused = send_queued(&command, reply_timeout, &raw);
        reply result(as_reply(raw));
        if (!refused.empty()) {
            // The caller's own writes did not reach Redis: it fails as they would have one by one.
            ORV_THROW(writes_refused_exception(refused));
        }
        if (result.get_type() == reply_type::ERROR) {
            ORV_THROW_MSG("REDIS: Command: " + command_name + ", error: " + result.to_string());
        }
        return result;
    }
    bool failure_logged = false;
    for (;;) {
        metrics::liveness::note_progress();
        redisReply* raw = nullptr;
        std::string failure;
        // A failed reconnect may have left no connection object at all.
        if (m_context_ptr) {
            sigpipe_guard guard;
            raw = as_reply(request(append, reply_timeout, failure));
        }
        if (raw == nullptr && !failure.empty() && !failure_logged) {
            // Once per command: the reconnect loop below may run for long.
            utils::write_syslog(LOG_ERR, "REDIS: Command: " + command_name + " got no reply" +
                                             address_note() + ": " + failure + "; reconnecting");
            failure_logged = true;
        }
        if (raw != nullptr) {
            reply result(raw);
            if (result.get_type() == reply_type::ERROR) {
                ORV_THROW_MSG("REDIS: Command: " + command_name + ", error: " + result.to_string());
            }
            return result;
        }
        reconnect_or_wait();
    }
}

namespace {

// Appends one bulk string of the Redis protocol; answers where its bytes begin.
std::size_t append_bulk(std::string& out, std::string_view text) {
    out += '$';
    out += std::to_string(text.size());
    out += "\r\n";
    const std::size_t at = out.size();
    out.append(text.data(), text.size());
    out += "\r\n";
    return at;
}

// Commands that take any number of fields or members after their key: two of
// them in a row on one key are one command with the arguments of both.
bool joinable(std::string_view command) {
    return command == "HSET" || command == "HDEL" || command == "SADD" || command == "SREM" || command == "ZADD" ||
           command == "ZREM";
}

} // namespace

bool context_impl::queue_write(write_target target, const char* command,
                               std::initializer_list<std::string_view> args) {
    if (m_batch_depth == 0) {
        return false;
    }
    ORV_CHECK(args.size() >= 1);
    hold_back(target, command, args);
    // Counted as writes, not commands: a send's size stays bounded however they join.
    if (++m_waiting_writes >= constants::redis::pipeline_commands) {
        send_queued_or_throw();
    }
    return true;
}

void context_impl::hold_back(write_target target, const char* command,
                             std::initializer_list<std::string_view> args) {
    const std::string_view key = *args.begin();
    const bool joins = joinable(command);
    open_write* held = nullptr;
    for (auto& slot : m_open_writes) {
        if (slot.name != nullptr && slot.key == key) {
            held = &slot;
        }
    }
    if (held != nullptr && joins && std::string_view(held->name) == command) {
        for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
            append_bulk(held->text, *arg);
        }
        held->arguments += args.size() - 1;
        held->last_use = ++m_write_count;
        return;
    }
    if (held != nullptr) {
        // The key's earlier write goes first.
        close_open_write(*held);
    }
    if (!joins) {
        queued_write write{m_queued_text.size(), 0, key.size(), target, command};
        m_queued_text += '*';
        m_queued_text += std::to_string(args.size() + 1);
        m_queued_text += "\r\n";
        append_bulk(m_queued_text, command);
        for (auto arg = args.begin(); arg != args.end(); ++arg) {
            const std::size_t at = append_bulk(m_queued_text, *arg);
            if (arg == args.begin()) {
                write.key_offset = at;
            }
        }
        m_queued.push_back(write);
        return;
    }
    // A free slot, else the one written longest ago.
    open_write* slot = &*std::min_element(
        m_open_writes.begin(), m_open_writes.end(), [](const open_write& a, const open_write& b) {
            return (a.name == nullptr ? 0 : a.last_use + 1) < (b.name == nullptr ? 0 : b.last_use + 1);
        });
    if (slot->name != nullptr) {
        close_open_write(*slot);
    }
    slot->name = command;
    slot->target = target;
    slot->key.assign(key.data(), key.size());
    slot->arguments = args.size() - 1;
    slot->text.clear();
    for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
        append_bulk(slot->text, *arg);
    }
    slot->last_use = ++m_write_count;
}

void context_impl::close_open_write(open_write& open) const {
    queued_write write{m_queued_text.size(), 0, open.key.size(), open.target, open.name};
    m_queued_text += '*';
    m_queued_text += std::to_string(open.arguments + 2);
    m_queued_text += "\r\n";
    append_bulk(m_queued_text, open.name);
    write.key_offset = append_bulk(m_queued_text, open.key);
    m_queued_text += open.text;
    m_queued.push_back(write);
    open.name = nullptr;
    open.text.clear();
}

void context_impl::close_open_writes() const {
    // They are of different keys, so any order would do; the oldest first
    // keeps the queue close to the order of writing.
    for (;;) {
        open_write* oldest = nullptr;
        for (auto& slot : m_open_writes) {
            if (slot.name != nullptr && (oldest == nullptr || slot.last_use < oldest->last_use)) {
                oldest = &slot;
            }
        }
        if (oldest == nullptr) {
            return;
        }
        close_open_write(*oldest);
    }
}

void context_impl::begin_batch() { ++m_batch_depth; }

void context_impl::end_batch() {
    ORV_CHECK(m_batch_depth > 0);
    if (--m_batch_depth == 0) {
        send_queued_or_throw();
    }
}

void context_impl::send_queued_or_throw() const {
    const std::string refused = send_queued();
    if (!refused.empty()) {
        ORV_THROW(writes_refused_exception(refused));
    }
}

void context_impl::reload_queued_keys() const {
    for (const auto& write : m_queued) {
        const std::string key = m_queued_text.substr(write.key_offset, write.key_size);
        if (write.target == write_target::hash) {
            m_hash_cache.reload_later(key);
        } else if (write.target == write_target::set) {
            m_set_cache.reload_later(key);
        }
    }
}

std::string context_impl::send_queued(const std::function<int(redisContext*)>* command,
                                      std::chrono::milliseconds command_timeout, void** command_reply) const {
    close_open_writes();
    if (m_queued.empty()) {
        return {};
    }
    const auto forget_queued = [this] {
        m_waiting_writes = 0;
        m_queued.clear();
        m_queued_text.clear();
        if (m_queued_text.capacity() > 1024 * 1024) {
            // A long batch (an initial load) does not keep its buffer.
            std::string().swap(m_queued_text);
            std::vector<queued_write>().swap(m_queued);
        }
    };
    // Whether the transaction's outcome is known (its EXEC answered).
    bool answered = false;
    bool failure_logged = false;
    std::string refused;
    try {
        for (;;) {
            std::string failure;
            // A failed reconnect may have left no connection object at all.
            if (m_context_ptr) {
                sigpipe_guard guard;
                ++m_pipeline_flushes;
                if (send_transaction(answered, refused, failure, command, command_timeout, command_reply)) {
                    break;
                }
            }
            if (!failure.empty() && !failure_logged) {
                utils::write_syslog(LOG_ERR, "REDIS: " + std::to_string(m_queued.size()) +
                                                 " pipelined writes got no reply" + address_note() + ": " +
                                                 failure + "; reconnecting to send them again");
                failure_logged = true;
            }
            metrics::liveness::note_progress();
            reconnect_or_wait();
        }
    } catch (...) {
        // Their outcome may be unknown: the copies of their keys are loaded again.
        reload_queued_keys();
        forget_queued();
        if (m_flush_listener) {
            m_flush_listener(flush_outcome::unknown);
        }
        throw;
    }
    if (!refused.empty()) {
        reload_queued_keys();
        utils::write_syslog(LOG_ERR, refused + address_note() + "; none of the " + std::to_string(m_queued.size()) +
                                         " writes sent with it were stored");
    }
    forget_queued();
    if (m_flush_listener) {
        m_flush_listener(refused.empty() ? flush_outcome::stored : flush_outcome::refused);
    }
    return refused;
}

bool context_impl::send_transaction(bool& answered, std::string& refused, std::string& failure,
                                    const std::function<int(redisContext*)>* command,
                                    std::chrono::milliseconds command_timeout, void** command_reply) const {
    static constexpr std::string_view multi = "*1\r\n$5\r\nMULTI\r\n";
    static constexpr std::string_view exec = "*1\r\n$4\r\nEXEC\r\n";
    redisContext* connection = m_context_ptr.get();
    if (!answered &&
        (redisAppendFormattedCommand(connection, multi.data(), multi.size()) != REDIS_OK ||
         redisAppendFormattedCommand(connection, m_queued_text.data(), m_queued_text.size()) != REDIS_OK ||
         redisAppendFormattedCommand(connection, exec.data(), exec.size()) != REDIS_OK)) {
        failure = connection->errstr;
        return false;
    }
    if (command != nullptr && (*command)(connection) != REDIS_OK) {
        failure = connection->errstr;
        return false;
    }
    int written = 0;
    while (written == 0) {
        if (redisBufferWrite(connection, &written) != REDIS_OK) {
            failure = connection->errstr;
            return false;
        }
    }
    if (!answered) {
        const auto refusal = [](const char* name, const reply& error) {
            return std::string("REDIS: Command: ") + name + ", error: " + error.to_string();
        };
        // Sent again after a lost connection: what the lost one heard no longer counts.
        refused.clear();
        // MULTI, then each write's "QUEUED" or the refusal that makes EXEC discard them all.
        for (std::size_t i = 0; i <= m_queued.size(); ++i) {
            void* raw = await_reply(reply_timeout(), failure);
            if (raw == nullptr) {
                return false;
            }
            const reply queued(as_reply(raw));
            if (queued.get_type() == reply_type::ERROR && refused.empty()) {
                refused = refusal(i == 0 ? "MULTI" : m_queued[i - 1].name, queued);
            }
        }
        void* raw = await_reply(reply_timeout(), failure);
        if (raw == nullptr) {
            return false;
        }
        answered = true;
        const reply result(as_reply(raw));
        const redisReply* executed = as_reply(raw);
        if (executed->type == REDIS_REPLY_ARRAY) {
            // Stored; a write that failed as it ran (a key of another type) is
            // the only one without effect.
            for (std::size_t i = 0; i < executed->elements && i < m_queued.size(); ++i) {
                if (executed->element[i]->type == REDIS_REPLY_ERROR && refused.empty()) {
                    refused = std::string("REDIS: Command: ") + m_queued[i].name + ", error: " +
                              std::string(executed->element[i]->str, executed->element[i]->len);
                }
            }
        } else if (refused.empty()) {
            refused = result.get_type() == reply_type::ERROR ? refusal("EXEC", result)
                                                              : "REDIS: Command: EXEC, error: transaction aborted";
        }
    }
    if (command == nullptr) {
        return true;
    }
    void* raw = await_reply(command_timeout, failure);
    if (raw == nullptr) {
        return false;
    }
    *command_reply = raw;
    return true;
}

reply context_impl::execute_command_argv(std::vector<const char*> args) const {
    if (args.empty()) {
        // Redis answers nothing at all to an empty command: sending it would
        // block this thread for good.
        ORV_THROW_MSG("REDIS: Command: unknown, error: empty command");
    }
    const std::string name = args.front();
    std::vector<std::size_t> lengths;
    lengths.reserve(args.size());
    for (const char* arg : args) {
        ORV_CHECK(arg != nullptr);
        lengths.push_back(std::char_traits<char>::length(arg));
    }
    return execute_loop(name, reply_timeout(), [&](redisContext* connection) {
        return redisAppendCommandArgv(connection, static_cast<int>(args.size()), args.data(),
                                      lengths.data());
    });
}

reply context_impl::execute_command_format(std::chrono::milliseconds reply_timeout,
                                           const char* format, ...) const {
    if (std::string(format).find_first_not_of(' ') == std::string::npos) {
        ORV_THROW_MSG(std::string("REDIS: Command: ") + format + ", error: empty command");
    }
    va_list args;
    va_start(args, format);
    try {
        auto result = execute_loop(format, reply_timeout, [&](redisContext* connection) {
            va_list copy;
            va_copy(copy, args);
            const int appended = redisvAppendCommand(connection, format, copy);
            va_end(copy);
            return appended;
        });
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::string context_impl::get_type(const key& key) const {
    return execute_command_argv({"TYPE", key.as_string().c_str()}).to_string();
}

std::string context_impl::type_to_open(const key& key) const {
    const std::string& name = key.as_string();
    if (!m_learned_types || m_hash_cache.knows(name) || m_set_cache.knows(name)) {
        // Opened before: its copy, not the scan, follows what happened to it since.
        return get_type(key);
    }
    const auto found = m_learned_types->find(name);
    if (found == m_learned_types->end()) {
        return "none";
    }
    switch (found->second) {
    case learned_type::hash:
        return "hash";
    case learned_type::set:
        return "set";
    case learned_type::other:
        break;
    }
    return get_type(key);
}

void context_impl::learn_key_types() {
    std::unordered_map<std::string, learned_type> types;
    const auto scan_keys = [this, &types](const char* type, learned_type as) {
        std::string cursor = "0";
        do {
            const reply batch = type == nullptr
                                    ? execute_command_argv({"SCAN", cursor.c_str(), "COUNT", "1000"})
                                    : execute_command_argv({"SCAN", cursor.c_str(), "COUNT", "1000", "TYPE", type});
            const reply_array parts = batch.as_array();
            cursor = parts[0].to_string();
            parts[1].as_array().for_each_element([&types, as](const reply_element& element) {
                types[element.to_string()] = as;
                return true;
            });
        } while (cursor != "0");
    };
    try {
        scan_keys(nullptr, learned_type::other);
        scan_keys("hash", learned_type::hash);
        scan_keys("set", learned_type::set);
    } catch (...) {
        if (m_should_stop) {
            throw;
        }
        // A Redis without typed scans: every key is asked for when opened.
        return;
    }
    m_learned_types = std::move(types);
}

void context_impl::forget_key_types() { m_learned_types.reset(); }

void context_impl::forget_learned_type(const key& key) {
    // The key's copy answers from now on.
    if (m_learned_types) {
        m_learned_types->erase(key.as_string());
    }
}

reply context_impl::flush_db() {
    auto result = execute_command_format(
        std::chrono::duration_cast<std::chrono::milliseconds>(constants::redis::flush_reply_timeout),
        "FLUSHDB");
    m_hash_cache.empty_all();
    m_set_cache.empty_all();
    if (m_learned_types) {
        m_learned_types->clear();
    }
    return result;
}

namespace {

std::string invalid_type(const std::string& key, const std::string& type, const char* expected) {
    return "Invalid type, actual type is: " + type + " (key \"" + key + "\", expected " + expected + ")";
}

} // namespace

void context_impl::check_type(const std::string& key, const char* expected) const {
    const auto type = get_type(redis::key(key));
    if (type != "none" && type != expected) {
        ORV_THROW_MSG(invalid_type(key, type, expected));
    }
}

template <typename Handle, typename Cache>
std::unique_ptr<Handle> context_impl::open_cached(const key& key, Cache& cache, const char* type_name) {
    if (const auto held = cache.held(key.as_string())) {
        return std::make_unique<Handle>(key.as_string(), *this, held);
    }
    // The type is checked when the connection holds no copy of the key yet.
    const auto type = type_to_open(key);
    if (type != "none" && type != type_name) {
        ORV_THROW_MSG(invalid_type(key.as_string(), type, type_name));
    }
    auto opened = std::make_unique<Handle>(key.as_string(), *this, cache, type == "none");
    forget_learned_type(key);
    return opened;
}

std::unique_ptr<hash> context_impl::get_hash(const key& key) {
    return open_cached<cached_hash_impl>(key, m_hash_cache, "hash");
}

std::unique_ptr<set> context_impl::get_set(const key& key) {
    return open_cached<cached_set_impl>(key, m_set_cache, "set");
}

std::unique_ptr<list> context_impl::get_list(const key& key) {
    const auto type = get_type(key);
    if (type != "none" && type != "list") {
        ORV_THROW_MSG(invalid_type(key.as_string(), type, "list"));
    }
    return std::make_unique<list_impl>(key.as_string(), *this);
}

std::unique_ptr<sorted_set> context_impl::get_sorted_set(const key& key) {
    const auto type = get_type(key);
    if (type != "none" && type != "zset") {
        ORV_THROW_MSG(invalid_type(key.as_string(), type, "zset"));
    }
    return std::make_unique<sorted_set_impl>(key.as_string(), *this);
}

bool context_impl::has_value(const key& key) const { return get_type(key) == "string"; }

std::string context_impl::get_value(const key& key) const {
    return execute_command_argv({"GET", key.as_string().c_str()}).to_string();
}

void context_impl::set_value(const key& key, const std::string& value) {
    if (m_learned_types) {
        (*m_learned_types)[key.as_string()] = learned_type::other;
    }
    if (queue_write(write_target::value, "SET", {key.as_string(), value})) {
        return;
    }
    execute_command_argv({"SET", key.as_string().c_str(), value.c_str()});
}

} // namespace orv::redis
