/*
 * Hash and set handles that hold a connection and a key, or a function that builds the key. They
 * ask the connection for the real handle only on the first call. Every override forwards to that
 * handle. The handle is kept in a mutable pointer so that const calls can open it, and later calls
 * reuse it.
 */
#pragma once

#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/set.h"

#include <functional>
#include <memory>
#include <string>

namespace orv::redis {

// A hash handle that asks the connection for the key's handle only when it is
// first used, so that a record holding several keys pays for the ones it
// touches. The connection must outlive it.
class lazy_hash : public hash {
public:
    // Builds the key's text only when the handle is first used.
    using key_maker = std::function<key()>;

    lazy_hash(context& context, key key) : m_context(context), m_key(std::move(key)) {}
    // m_key stays empty: opened() prefers the maker whenever one is given, so this key is never
    // used.
    lazy_hash(context& context, key_maker make_key)
        : m_context(context), m_key(std::string()), m_make_key(std::move(make_key)) {}

    bool exists(const std::string& field) const override { return opened().exists(field); }
    std::string get(const std::string& field) const override { return opened().get(field); }
    std::pair<bool, std::string> try_get(const std::string& field) const override {
        return opened().try_get(field);
    }
    // read() is forwarded rather than left to the base version, which goes through try_get and
    // builds a string. The inner handle's own read is used instead.
    bool read(std::string_view field, std::string& value) const override { return opened().read(field, value); }
    bool set(const std::string& field, const std::string& value) override { return opened().set(field, value); }
    void del(const std::string& field) override { opened().del(field); }
    void clear() override { opened().clear(); }
    bool for_each_element(elements_callback callback) const override {
        return opened().for_each_element(std::move(callback));
    }
    // Without this override the base version would always answer none, and the inner handle's
    // change count would never reach the reader.
    std::optional<std::uint64_t> changes() const override { return opened().changes(); }

private:
    hash& opened() const {
        // The key is built and the handle fetched only when no handle is held yet. Every later
        // call goes straight to the held handle.
        if (!m_handle) {
            m_handle = m_context.get_hash(m_make_key ? m_make_key() : m_key);
        }
        return *m_handle;
    }

    context& m_context;
    key m_key;
    key_maker m_make_key;
    // Mutable because const methods such as exists() and get() must be able to open the handle.
    mutable std::unique_ptr<hash> m_handle;
};

// The same for a set.
class lazy_set : public set {
public:
    using key_maker = lazy_hash::key_maker;

    lazy_set(context& context, key key) : m_context(context), m_key(std::move(key)) {}
    lazy_set(context& context, key_maker make_key)
        : m_context(context), m_key(std::string()), m_make_key(std::move(make_key)) {}

    bool is_member(const std::string& member) const override { return opened().is_member(member); }
    int add(const std::string& member) override { return opened().add(member); }
    int rem(const std::string& member) override { return opened().rem(member); }
    void clear() override { opened().clear(); }
    bool for_each_member(members_callback callback) const override {
        return opened().for_each_member(std::move(callback));
    }

private:
    // Opens the set handle on first use, the same way lazy_hash::opened() opens its hash.
    set& opened() const {
        if (!m_handle) {
            m_handle = m_context.get_set(m_make_key ? m_make_key() : m_key);
        }
        return *m_handle;
    }

    context& m_context;
    key m_key;
    key_maker m_make_key;
    mutable std::unique_ptr<set> m_handle;
};

} // namespace orv::redis
