#pragma once

#include "redis/hash_contents.h"
#include "redis/set_contents.h"

#include <string>
#include <unordered_map>

namespace orv::redis {

// The copies of keys that one connection holds, one per key, shared by every
// cached handle of that key on the connection. Handles point into the
// registry: its entries are never removed (nor moved: the map's nodes stay
// where they are), and it lives as long as the connection, which outlives
// every handle. Registry and handles belong to the connection's thread.
//
// A copy is made when the first handle of a key is opened (after the key's
// type was checked) and is kept for the life of the connection, also when it
// is empty: every write through the connection updates it, so a later handle
// of the key needs neither a type check nor a scan. A write that fails leaves
// Redis in doubt; the key is then loaded again by its next handle.
template <typename Contents>
class cache_registry {
public:
    using contents_ptr = Contents*;

    // The copy a new handle of the key can use as it is, or none.
    contents_ptr held(const std::string& key) {
        const auto it = m_entries.find(key);
        return it != m_entries.end() && !it->second.reload ? &it->second.contents : nullptr;
    }

    // True when the connection has opened the key before (whatever its copy holds now).
    bool knows(const std::string& key) const { return m_entries.count(key) != 0; }

    // The copy for a new handle of the key. When none is held (or it is to be
    // reloaded), `load` fills a fresh one from Redis; a failed load leaves the
    // registry as it was.
    template <typename Load>
    contents_ptr open(const std::string& key, Load load) {
        auto it = m_entries.find(key);
        if (it != m_entries.end() && !it->second.reload) {
            return &it->second.contents;
        }
        Contents loaded;
        load(loaded);
        if (it == m_entries.end()) {
            it = m_entries.emplace(key, entry{}).first;
        }
        // Loaded into the shared copy, so that handles still attached to it see the reload.
        it->second.contents.swap(loaded);
        it->second.reload = false;
        return &it->second.contents;
    }

    // The copy a detached handle joins again when it writes.
    contents_ptr attach(const std::string& key) {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            // Never loaded: the copy starts empty and the next handle loads the key.
            it = m_entries.emplace(key, entry{Contents(), true}).first;
        }
        return &it->second.contents;
    }

    // The key was deleted through the connection: its copy is empty for every handle.
    void empty(const std::string& key) {
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            it->second.contents.clear();
        }
    }

    // A write whose outcome in Redis is unknown: the next new handle loads the
    // key again, type check included.
    void reload_later(const std::string& key) {
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            it->second.reload = true;
        }
    }

    // The whole database was emptied through the connection.
    void empty_all() {
        for (auto& held : m_entries) {
            held.second.contents.clear();
            held.second.reload = false;
        }
    }

private:
    struct entry {
        Contents contents;
        bool reload = false;
    };

    // Looked up for every handle a record opens (a rule's tick over a site opens
    // thousands a second): hashed, not compared along the keys' common prefixes.
    std::unordered_map<std::string, entry> m_entries;
};

using hash_contents_ptr = cache_registry<hash_contents>::contents_ptr;
using hash_cache_map = cache_registry<hash_contents>;
using set_contents_ptr = cache_registry<set_contents>::contents_ptr;
using set_cache_map = cache_registry<set_contents>;

} // namespace orv::redis
