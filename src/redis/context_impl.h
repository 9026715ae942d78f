#pragma once

#include "redis/cache_registry.h"
#include "constants/constants.h"
#include "redis/context.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <initializer_list>
#include <type_traits>
#include <vector>

struct redisContext;

namespace orv::redis {

// The hiredis connection. A command that finds the connection broken, or gets
// no reply within constants::redis::reply_timeout, reconnects and re-sends
// itself until Redis answers or the stop flag is set. While a reply is awaited
// the stop flag is looked at whenever nothing arrived for
// constants::stop_flag_poll_period, so a silent Redis cannot hold up a stop.
class context_impl : public context {
public:
    static constexpr std::chrono::seconds s_reconnect_retry_delay{1};

    // Connects (and authenticates, and selects the database); throws when that fails.
    context_impl(const std::string& host, int port, unsigned int db_number,
                 const std::string& password, std::atomic<bool>& should_stop);
    ~context_impl() override;

    reply flush_db() override;
    std::unique_ptr<hash> get_hash(const key& key) override;
    std::unique_ptr<set> get_set(const key& key) override;
    std::unique_ptr<list> get_list(const key& key) override;
    std::unique_ptr<sorted_set> get_sorted_set(const key& key) override;
    bool has_value(const key& key) const override;
    std::string get_value(const key& key) const override;
    void set_value(const key& key, const std::string& value) override;
    void begin_batch() override;
    void end_batch() override;
    void set_flush_listener(flush_listener listener) override { m_flush_listener = std::move(listener); }
    void learn_key_types() override;
    void forget_key_types() override;

    // The copy a queued write updates, so that a refused one can be reloaded.
    enum class write_target { hash, set, value };
    // Queues the write `command` (a literal) with `args` (the key first) while a
    // batch is open and returns true; otherwise returns false and the caller
    // runs it at once.
    bool queue_write(write_target target, const char* command, std::initializer_list<std::string_view> args);
    // Pipelined sends of queued writes so far (each one round trip, unless a
    // reconnect made it send again).
    std::size_t pipeline_flushes() const { return m_pipeline_flushes; }

    // Throws "Invalid type, actual type is: <type> (key "<key>", expected
    // <expected>)" unless the key holds no value or one of type `expected`.
    void check_type(const std::string& key, const char* expected) const;

    // Sends each argument with its C-string length (no NUL bytes inside).
    reply execute_command_argv(std::vector<const char*> args) const;

    // A printf-style command formatted by hiredis ("HSCAN %s %d"); the arguments
    // must be of the plain C types the format names.
    template <typename... Args>
    reply execute_command(const std::string& format, Args... args) const {
        static_assert(((std::is_arithmetic_v<Args> || std::is_pointer_v<Args>) && ...),
                      "only C strings and numbers can be formatted into a command");
        return execute_command_format(reply_timeout(), format.c_str(), args...);
    }

protected:
    // Pause after a failed reconnect, before the stop flag is checked and the
    // command is sent again; ends early when the stop flag is set.
    virtual void wait_after_failed_connect() const;

private:
    static constexpr std::chrono::milliseconds reply_timeout() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(constants::redis::reply_timeout);
    }

    struct context_deleter {
        void operator()(redisContext* context) const;
    };

    void connect() const;
    // One attempt to reconnect after a round trip without reply (a pause when it
    // fails); throws once a stop is requested.
    void reconnect_or_wait() const;
    // Sends the queued writes as one transaction and reads their replies (see
    // begin_batch()). Returns the refusal ("REDIS: Command: HSET, error: ..."),
    // empty when Redis stored them; the flush listener hears which.
    // With `command`, that command is appended after them, in the same round
    // trip, and its reply (whatever it is) handed over in `command_reply`.
    std::string send_queued(const std::function<int(redisContext*)>* command = nullptr,
                            std::chrono::milliseconds command_timeout = reply_timeout(),
                            void** command_reply = nullptr) const;
    // send_queued(), throwing the refusal.
    void send_queued_or_throw() const;
    // One attempt on the current connection: the transaction unless `stored`
    // says its outcome is known already, then `command`, if any. True once
    // every reply needed is read; false, saying why in `failure`, otherwise.
    bool send_transaction(bool& stored, std::string& refused, std::string& failure,
                          const std::function<int(redisContext*)>* command,
                          std::chrono::milliseconds command_timeout, void** command_reply) const;
    // The copies of every key a queued write touched are loaded again.
    void reload_queued_keys() const;
    // Waits for one reply on the current connection (see request()).
    void* await_reply(std::chrono::milliseconds reply_timeout, std::string& failure) const;
    reply execute_command_format(std::chrono::milliseconds reply_timeout, const char* format, ...) const;
    // Appends the command through append() and waits for its reply, at most
    // `reply_timeout`; reconnects and sends it again until a reply arrives.
    template <typename Append>
    reply execute_loop(const std::string& command_name, std::chrono::milliseconds reply_timeout,
                       Append append) const;
    // Writes what append() buffered and waits for one reply on the current
    // connection. Returns nothing and says why in `failure` when the connection
    // broke or stayed silent past the time-out; throws "Stopped" (dropping the
    // connection) when the stop flag is set and nothing arrives within the grace
    // a stop leaves to replies (see m_stop_grace_end).
    template <typename Append>
    void* request(Append append, std::chrono::milliseconds reply_timeout, std::string& failure) const;
    // " (Redis at host:port)", for the messages an operator must act on.
    std::string address_note() const;
    std::string get_type(const key& key) const;
    // The type of a hash or set key about to be opened (see learn_key_types()).
    std::string type_to_open(const key& key) const;
    // A key now opened no longer needs its learned type.
    void forget_learned_type(const key& key);
    // A cached handle (cached_hash_impl, cached_set_impl) of a key that holds no
    // value or one of type `type_name`.
    template <typename Handle, typename Cache>
    std::unique_ptr<Handle> open_cached(const key& key, Cache& cache, const char* type_name);

    mutable std::unique_ptr<redisContext, context_deleter> m_context_ptr;
    // The server's id of the last connection that was set up (0 before the
    // first, or when the server gives none): a reconnect closes it on the
    // server's side before anything is sent again.
    mutable long long m_client_id = 0;
    // The "run_id" of the server that gave m_client_id: a restarted server
    // numbers its clients afresh, so an id of the old one names another client.
    mutable std::string m_client_server_run_id;
    // Once the stop flag is set, replies are still awaited until this moment
    // (counted from the first wait that found the flag set), so that the last
    // writes of a stop, the agent's stop event among them, reach a Redis that is
    // merely slow; a silent one holds the stop up no longer than that.
    mutable std::optional<std::chrono::steady_clock::time_point> m_stop_grace_end;
    std::string m_host;
    int m_port;
    unsigned int m_db_number;
    std::string m_password;
    std::atomic<bool>& m_should_stop;
    mutable hash_cache_map m_hash_cache;
    mutable set_cache_map m_set_cache;

    // What learn_key_types() found: every key of the database, with its type
    // when it is a hash or a set (any other type is asked for again).
    enum class learned_type : unsigned char { hash, set, other };
    std::optional<std::unordered_map<std::string, learned_type>> m_learned_types;

    // Writes waiting for the end of the batch: their commands in the Redis
    // protocol, one after the other, and where each one and its key start.
    struct queued_write {
        std::size_t offset;
        std::size_t key_offset;
        std::size_t key_size;
        write_target target;
        const char* name;
    };
    mutable std::string m_queued_text;
    mutable std::vector<queued_write> m_queued;

    // The last writes of a few keys, held back so that further writes of the
    // same command to the same key join them as arguments: a record's fields
    // go out as one HSET, a load's new ids as one SADD. Any other write of
    // such a key, any other command and every send put them into the queue
    // first, so that each key still sees its writes in order; writes of
    // different keys commute within the one transaction a send is.
    struct open_write {
        const char* name = nullptr; // none: the slot is free
        write_target target = write_target::hash;
        std::string key;
        std::size_t arguments = 0; // after the key
        std::string text;          // the arguments after the key, in the Redis protocol
        std::uint64_t last_use = 0;
    };
    static constexpr std::size_t s_open_writes = 16;
    // Joins the write to the held-back one of its key, or holds it back.
    void hold_back(write_target target, const char* command, std::initializer_list<std::string_view> args);
    // Queues the held-back write of the slot, leaving the slot free.
    void close_open_write(open_write& open) const;
    // Queues every held-back write (before a send or any other command).
    void close_open_writes() const;
    mutable std::array<open_write, s_open_writes> m_open_writes;
    std::uint64_t m_write_count = 0;
    // Writes queued since the last send, joined ones included.
    mutable std::size_t m_waiting_writes = 0;
    int m_batch_depth = 0;
    mutable std::size_t m_pipeline_flushes = 0;
    flush_listener m_flush_listener;
};

} // namespace orv::redis
