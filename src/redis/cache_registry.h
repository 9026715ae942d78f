#pragma once

#include "redis/hash_contents.h"
#include "redis/set_contents.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::redis {

// The copies of keys that one connection holds, one per key, shared by every
// cached handle of that key on the connection. Handles point into the
// registry: its entries are never removed (nor moved: each lives in a block of
// its own), and it lives as long as the connection, which outlives every
// handle. Registry and handles belong to the connection's thread.
//
// A copy is made when the first handle of a key is opened (after the key's
// type was checked) and is kept for the life of the connection, also when it
// is empty: every write through the connection updates it, so a later handle
// of the key needs neither a type check nor a scan. A write that fails leaves
// the copy in doubt; the key is then loaded again before it is read, by the
// handles open and by a new one alike, so a handle may be kept as long as the
// connection lives.
template <typename Contents>
class cache_registry {
public:
    // One key's copy, where every handle of the key reads it. One block per
    // key: the copy, then the key's bytes. A big site's load opens near a
    // million keys; a standard hash map's node and the key's own string took
    // some 150 bytes a key besides the copy, this takes 8 and the key's bytes
    // in one allocation, and the table a pointer and a byte or two.
    struct copy {
        Contents contents;
        // A write whose outcome in Redis is unknown: the copy may differ from
        // Redis, and is loaded again before it is read.
        bool in_doubt = false;
        std::uint32_t key_size = 0;

        std::string_view key() const { return {reinterpret_cast<const char*>(this + 1), key_size}; }
    };

    cache_registry() = default;
    ~cache_registry() {
        for (copy* held : m_slots) {
            if (held != nullptr) {
                destroy(held);
            }
        }
    }
    cache_registry(const cache_registry&) = delete;
    cache_registry& operator=(const cache_registry&) = delete;

    // The copy a new handle of the key can use as it is, or none.
    copy* held(const std::string& key) {
        copy* found = find(key);
        return found != nullptr && !found->in_doubt ? found : nullptr;
    }

    // True when the connection has opened the key before (whatever its copy holds now).
    bool knows(const std::string& key) const { return find(key) != nullptr; }

    // The copy for a new handle of the key. When none is held (or it is in
    // doubt), `load` fills a fresh one from Redis; a failed load leaves the
    // registry as it was.
    template <typename Load>
    copy* open(const std::string& key, Load load) {
        copy* found = find(key);
        if (found != nullptr && !found->in_doubt) {
            return found;
        }
        Contents loaded;
        load(loaded);
        if (found == nullptr) {
            found = insert(key);
        }
        // Loaded into the shared copy, so that every handle of the key sees the reload.
        found->contents.swap(loaded);
        found->in_doubt = false;
        return found;
    }

    // Loads a copy in doubt again, for the handles that read it; a failed
    // load leaves it in doubt.
    template <typename Load>
    static void reload(copy& held, Load load) {
        Contents loaded;
        load(loaded);
        held.contents.swap(loaded);
        held.in_doubt = false;
    }

    // A write whose outcome in Redis is unknown: the copy is loaded again
    // before its next read, type check included.
    void reload_later(const std::string& key) {
        if (copy* found = find(key)) {
            found->in_doubt = true;
        }
    }

    // The whole database was emptied through the connection.
    void empty_all() {
        for (copy* held : m_slots) {
            if (held != nullptr) {
                held->contents.clear();
                held->in_doubt = false;
            }
        }
    }

private:
    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

    static void destroy(copy* held) {
        held->~copy();
        ::operator delete(held);
    }

    // Open addressing with linear probing. Beside each slot, a byte of its
    // key's hash: a probe past other keys compares that byte and reads no
    // block but the one it finds. The table holds pointers to the blocks, so
    // that growing it moves no copy. At most three quarters full.
    static std::uint8_t tag_of(std::size_t hash) { return static_cast<std::uint8_t>(hash >> 56); }

    copy* find(std::string_view key) const {
        if (m_slots.empty()) {
            return nullptr;
        }
        const std::size_t hash = hash_of(key);
        const std::uint8_t tag = tag_of(hash);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            copy* held = m_slots[at];
            if (held == nullptr) {
                return nullptr;
            }
            if (m_tags[at] == tag && held->key() == key) {
                return held;
            }
        }
    }

    copy* insert(std::string_view key) {
        if (4 * (m_count + 1) > 3 * m_slots.size()) {
            grow();
        }
        void* block = ::operator new(sizeof(copy) + key.size());
        copy* created = new (block) copy();
        created->key_size = static_cast<std::uint32_t>(key.size());
        if (!key.empty()) {
            std::memcpy(static_cast<char*>(block) + sizeof(copy), key.data(), key.size());
        }
        place(created, hash_of(key));
        ++m_count;
        return created;
    }

    void place(copy* held, std::size_t hash) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash & mask;
        while (m_slots[at] != nullptr) {
            at = (at + 1) & mask;
        }
        m_slots[at] = held;
        m_tags[at] = tag_of(hash);
    }

    void grow() {
        std::vector<copy*> old(m_slots.empty() ? 64 : 2 * m_slots.size(), nullptr);
        old.swap(m_slots);
        m_tags.assign(m_slots.size(), 0);
        for (copy* held : old) {
            if (held != nullptr) {
                place(held, hash_of(held->key()));
            }
        }
    }

    std::vector<copy*> m_slots;
    std::vector<std::uint8_t> m_tags;
    std::size_t m_count = 0;
};

using hash_copy = cache_registry<hash_contents>::copy;
using hash_cache_map = cache_registry<hash_contents>;
using set_copy = cache_registry<set_contents>::copy;
using set_cache_map = cache_registry<set_contents>;

} // namespace orv::redis
