/*
 * Wraps another Redis context and hands out hash and set handles that add a command-style line to
 * a shared write log before forwarding each write to the inner handle. Reads and every other call
 * go straight through. set_value is logged the same way, as a SET line, but lists and sorted sets
 * are returned unwrapped, so their writes are not logged. The handles hold a reference to the
 * context's log, so they must not outlive the context. A watcher installed with watch_writes runs
 * inside the log's push_back, before the line is stored and before the inner call is made.
 */
#pragma once

#include "redis/context.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {

// A Redis connection decorator that logs every write made through the hash and
// set handles it hands out, in order ("HSET key field value", "HDEL key field",
// "SADD key member", "SREM key member", "DEL key"), and forwards everything to
// the real connection. An optional watcher hears each write just before it is
// sent, so that a test can look at Redis at that moment (for example when a
// record is registered).
class recording_redis_context : public redis::context {
public:
    using write_watcher = std::function<void(const std::string& write)>;

    // Only a reference is kept, so the inner context must outlive this one.
    explicit recording_redis_context(redis::context& inner) : m_inner(inner) {}

    const std::vector<std::string>& writes() const { return m_writes; }
    // Leaves the watcher in place; only the recorded lines go.
    void clear_writes() { m_writes.clear(); }
    // Replaces any earlier watcher. An empty function turns watching off, because push_back tests
    // it before calling.
    void watch_writes(write_watcher watcher) { m_writes.watcher = std::move(watcher); }

    redis::reply flush_db() override { return m_inner.flush_db(); }
    std::unique_ptr<redis::hash> get_hash(const redis::key& key) override {
        // The key is turned into text once, here, so every line from this handle carries the same
        // key string: set("f", "v") on key k logs "HSET k f v".
        return std::make_unique<hash_handle>(key.as_string(), m_inner.get_hash(key), m_writes);
    }
    std::unique_ptr<redis::set> get_set(const redis::key& key) override {
        return std::make_unique<set_handle>(key.as_string(), m_inner.get_set(key), m_writes);
    }
    std::unique_ptr<redis::list> get_list(const redis::key& key) override { return m_inner.get_list(key); }
    std::unique_ptr<redis::sorted_set> get_sorted_set(const redis::key& key) override {
        return m_inner.get_sorted_set(key);
    }
    bool has_value(const redis::key& key) const override { return m_inner.has_value(key); }
    std::string get_value(const redis::key& key) const override { return m_inner.get_value(key); }
    void set_value(const redis::key& key, const std::string& value) override {
        m_writes.push_back("SET " + key.as_string() + " " + value);
        m_inner.set_value(key, value);
    }
    void begin_batch() override { m_inner.begin_batch(); }
    void end_batch() override { m_inner.end_batch(); }
    void set_flush_listener(flush_listener listener) override { m_inner.set_flush_listener(std::move(listener)); }
    void learn_key_types() override { m_inner.learn_key_types(); }
    void forget_key_types() override { m_inner.forget_key_types(); }

private:
    // The writes in order, and who hears each one before it is sent.
    struct write_log : std::vector<std::string> {
        // push_back below hides the vector's own push_back rather than overriding it. The handles
        // hold a write_log reference, so their calls reach this version and the watcher.
        write_watcher watcher;
        void push_back(std::string write) {
            // The watcher runs before the line is appended, so writes() read from inside it does
            // not yet hold the current write.
            if (watcher) {
                watcher(write);
            }
            std::vector<std::string>::push_back(std::move(write));
        }
    };

    class hash_handle : public redis::hash {
    public:
        hash_handle(std::string key, std::unique_ptr<redis::hash> inner, write_log& writes)
            : m_key(std::move(key)), m_inner(std::move(inner)), m_writes(writes) {}
        bool exists(const std::string& field) const override { return m_inner->exists(field); }
        std::string get(const std::string& field) const override { return m_inner->get(field); }
        std::pair<bool, std::string> try_get(const std::string& field) const override {
            return m_inner->try_get(field);
        }
        bool set(const std::string& field, const std::string& value) override {
            // The line is logged before forwarding, so it stays in the log even if the inner set
            // then fails or throws.
            m_writes.push_back("HSET " + m_key + " " + field + " " + value);
            return m_inner->set(field, value);
        }
        void del(const std::string& field) override {
            m_writes.push_back("HDEL " + m_key + " " + field);
            m_inner->del(field);
        }
        void clear() override {
            // Clearing a hash is recorded as a DEL of the whole key, the same line that clearing a
            // set gives.
            m_writes.push_back("DEL " + m_key);
            m_inner->clear();
        }
        bool for_each_element(elements_callback callback) const override {
            return m_inner->for_each_element(std::move(callback));
        }

    private:
        std::string m_key;
        std::unique_ptr<redis::hash> m_inner;
        write_log& m_writes;
    };

    class set_handle : public redis::set {
    public:
        set_handle(std::string key, std::unique_ptr<redis::set> inner, write_log& writes)
            : m_key(std::move(key)), m_inner(std::move(inner)), m_writes(writes) {}
        bool is_member(const std::string& member) const override { return m_inner->is_member(member); }
        int add(const std::string& member) override {
            m_writes.push_back("SADD " + m_key + " " + member);
            return m_inner->add(member);
        }
        int rem(const std::string& member) override {
            m_writes.push_back("SREM " + m_key + " " + member);
            return m_inner->rem(member);
        }
        void clear() override {
            m_writes.push_back("DEL " + m_key);
            m_inner->clear();
        }
        bool for_each_member(members_callback callback) const override {
            return m_inner->for_each_member(std::move(callback));
        }

    private:
        std::string m_key;
        std::unique_ptr<redis::set> m_inner;
        write_log& m_writes;
    };

    redis::context& m_inner;
    write_log m_writes;
};

} // namespace orv::test
