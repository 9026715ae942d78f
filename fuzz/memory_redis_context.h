/*
 * Keeps a Redis-like store in memory so that fuzz targets can run the context code without a
 * server and compare whole-database states. All data lives in one state value. Each handle from
 * get_hash, get_set, get_list or get_sorted_set holds a reference to the map of its kind, its key
 * as a string, and the shared write counter, and looks its key up on every call through
 * operator[]. A read can therefore leave an empty entry behind; snapshot drops such entries, so an
 * emptied key and a missing key compare alike. Every mutating call bumps the write counter, which
 * lets restore skip the copy when nothing was written.
 */
#pragma once

// A Redis database in memory for the fuzz targets: hashes and sets kept as
// ordered maps, so that a target can take the whole database's state before a
// message and compare it after. Batches and key-type learning do nothing (every
// write lands at once).
#include "redis/context.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orv::fuzz {

class memory_redis_context : public redis::context {
public:
    using hashes = std::map<std::string, std::map<std::string, std::string>>;
    using sets = std::map<std::string, std::set<std::string>>;
    using lists = std::map<std::string, std::vector<std::string>>;
    // member -> score
    using sorted_sets = std::map<std::string, std::map<std::string, std::int64_t>>;

    // Everything stored, for comparisons; an emptied hash or set is no key, as in Redis.
    struct state {
        hashes h;
        sets s;
        std::map<std::string, std::string> values;
        lists l;
        sorted_sets z;
        // Compares all five maps, including any empty entries; compare snapshots when empty keys
        // should count as absent.
        bool operator==(const state& other) const {
            return h == other.h && s == other.s && values == other.values && l == other.l && z == other.z;
        }
    };

    // Works on a copy and drops each empty hash, set, list and sorted set. Plain values are not
    // filtered, so a key set to an empty string stays a key.
    state snapshot() const {
        state copy{m_state.h, m_state.s, m_state.values, m_state.l, m_state.z};
        for (auto it = copy.h.begin(); it != copy.h.end();) {
            it = it->second.empty() ? copy.h.erase(it) : std::next(it);
        }
        for (auto it = copy.s.begin(); it != copy.s.end();) {
            it = it->second.empty() ? copy.s.erase(it) : std::next(it);
        }
        for (auto it = copy.l.begin(); it != copy.l.end();) {
            it = it->second.empty() ? copy.l.erase(it) : std::next(it);
        }
        for (auto it = copy.z.begin(); it != copy.z.end();) {
            it = it->second.empty() ? copy.z.erase(it) : std::next(it);
        }
        return copy;
    }
    // How many writes were made: a target restores a saved state only after one.
    std::size_t writes() const { return m_writes; }
    // Copies the saved state back only after at least one write, and then resets the count.
    // Assigning through raw() leaves the count unchanged.
    void restore(const state& saved) {
        if (m_writes != 0) {
            m_state = saved;
            m_writes = 0;
        }
    }

    // The state itself: a target may restore a saved one (handles look their
    // key up on every call, so none is left dangling).
    state& raw() { return m_state; }

    // Throws, so code under fuzzing that flushes the database fails rather than wiping the state.
    redis::reply flush_db() override { throw std::logic_error("flush_db is not kept in memory"); }
    // The handle refers to m_state.h and m_writes, so it must not outlive this context.
    std::unique_ptr<redis::hash> get_hash(const redis::key& key) override {
        return std::make_unique<hash_handle>(m_state.h, key.as_string(), m_writes);
    }
    std::unique_ptr<redis::set> get_set(const redis::key& key) override {
        return std::make_unique<set_handle>(m_state.s, key.as_string(), m_writes);
    }
    std::unique_ptr<redis::list> get_list(const redis::key& key) override {
        return std::make_unique<list_handle>(m_state.l, key.as_string(), m_writes);
    }
    std::unique_ptr<redis::sorted_set> get_sorted_set(const redis::key& key) override {
        return std::make_unique<sorted_set_handle>(m_state.z, key.as_string(), m_writes);
    }
    bool has_value(const redis::key& key) const override { return m_state.values.count(key.as_string()) != 0; }
    std::string get_value(const redis::key& key) const override {
        const auto found = m_state.values.find(key.as_string());
        // A missing key reads as an empty string; has_value is the only way to tell it apart.
        return found == m_state.values.end() ? std::string() : found->second;
    }
    void set_value(const redis::key& key, const std::string& value) override {
        ++m_writes;
        m_state.values[key.as_string()] = value;
    }
    // Batching, the flush listener and key-type learning are no-ops, so every write lands in
    // m_state at once.
    void begin_batch() override {}
    void end_batch() override {}
    void set_flush_listener(flush_listener) override {}
    void learn_key_types() override {}
    void forget_key_types() override {}

private:
    class hash_handle : public redis::hash {
    public:
        hash_handle(hashes& all, std::string key, std::size_t& writes)
            : m_all(all), m_key(std::move(key)), m_writes(writes) {}
        // Even a read goes through fields(), which creates an empty entry for an unknown key.
        bool exists(const std::string& field) const override { return fields().count(field) != 0; }
        std::string get(const std::string& field) const override { return try_get(field).second; }
        std::pair<bool, std::string> try_get(const std::string& field) const override {
            const auto found = fields().find(field);
            return found == fields().end() ? std::make_pair(false, std::string()) : std::make_pair(true, found->second);
        }
        // Returns true when the field is new and false when an existing value is overwritten.
        bool set(const std::string& field, const std::string& value) override {
            ++m_writes;
            return fields().insert_or_assign(field, value).second;
        }
        // Counts a write even when the field was absent.
        void del(const std::string& field) override {
            ++m_writes;
            fields().erase(field);
        }
        void clear() override {
            ++m_writes;
            fields().clear();
        }
        bool for_each_element(elements_callback callback) const override {
            // A copy: the callback may write the hash.
            const auto copy = fields();
            for (const auto& [field, value] : copy) {
                if (!callback(field, value)) {
                    return false;
                }
            }
            return true;
        }

    private:
        std::map<std::string, std::string>& fields() const { return m_all[m_key]; }
        hashes& m_all;
        std::string m_key;
        std::size_t& m_writes;
    };

    class list_handle : public redis::list {
    public:
        list_handle(lists& all, std::string key, std::size_t& writes)
            : m_all(all), m_key(std::move(key)), m_writes(writes) {}
        // Inserting at the front shifts every element, which is linear in the list's length.
        void lpush(const std::string& value) override {
            ++m_writes;
            elements().insert(elements().begin(), value);
        }
        void rpush(const std::string& value) override {
            ++m_writes;
            elements().push_back(value);
        }
        // An empty list yields an empty string and counts no write.
        std::string lpop() override {
            if (elements().empty()) {
                return {};
            }
            ++m_writes;
            auto value = elements().front();
            elements().erase(elements().begin());
            return value;
        }
        std::string rpop() override {
            if (elements().empty()) {
                return {};
            }
            ++m_writes;
            auto value = elements().back();
            elements().pop_back();
            return value;
        }
        int len() override { return static_cast<int>(elements().size()); }
        // A negative index counts from the end; one past the end yields an empty string.
        std::string lindex(int index) override {
            const auto at = position(index);
            return at < elements().size() ? elements()[at] : std::string();
        }
        // For example, with 5 elements, lrange(1,-2) gives first 1, last position(-2)=3 and end
        // min(4,5)=4, so it returns elements 1 to 3. lrange(0,-1) returns the whole list, and a
        // stop past the end is cut off at size.
        std::vector<std::string> lrange(int start, int stop) override {
            const auto size = elements().size();
            const auto first = position(start);
            const auto last = stop < 0 ? position(stop) : static_cast<std::size_t>(stop);
            // A negative stop that reaches before the start, such as -4 on 3 elements, gives an
            // empty range.
            if (size == 0 || first >= size || (stop < 0 && static_cast<std::size_t>(-stop) > size)) {
                return {};
            }
            const auto end = std::min(last + 1, size);
            return first < end ? std::vector<std::string>(elements().begin() + static_cast<std::ptrdiff_t>(first),
                                                          elements().begin() + static_cast<std::ptrdiff_t>(end))
                               : std::vector<std::string>();
        }
        // Keeps exactly what lrange would return for the same bounds, and counts a write even if
        // nothing changes.
        void ltrim(int start, int stop) override {
            ++m_writes;
            elements() = lrange(start, stop);
        }
        // Removes the first `count` equal elements (from the end when negative, all when 0).
        void lrem(int count, const std::string& value) override {
            ++m_writes;
            auto& all = elements();
            // A count of 0 sets the budget to the list size, which removes every match.
            std::size_t left = count == 0 ? all.size() : static_cast<std::size_t>(count < 0 ? -count : count);
            // For a negative count, the list is reversed before and after, so the scan from the
            // front removes from the end. For example, [a,b,a,a] with lrem(-2,a) becomes
            // [a,a,b,a], then [b,a], and finally [a,b].
            if (count < 0) {
                std::reverse(all.begin(), all.end());
            }
            for (auto it = all.begin(); it != all.end() && left > 0;) {
                if (*it == value) {
                    it = all.erase(it);
                    --left;
                } else {
                    ++it;
                }
            }
            if (count < 0) {
                std::reverse(all.begin(), all.end());
            }
        }
        void clear() override {
            ++m_writes;
            elements().clear();
        }

    private:
        // A negative index counts from the end, as in Redis.
        std::size_t position(int index) const {
            // Works in signed long long so that a negative index does not wrap: with size 5, index
            // -2 gives 3. Anything still below 0 becomes 0.
            const auto size = static_cast<long long>(elements().size());
            const long long at = index < 0 ? size + index : index;
            return at < 0 ? 0 : static_cast<std::size_t>(at);
        }
        std::vector<std::string>& elements() const { return m_all[m_key]; }
        lists& m_all;
        std::string m_key;
        std::size_t& m_writes;
    };

    class sorted_set_handle : public redis::sorted_set {
    public:
        sorted_set_handle(sorted_sets& all, std::string key, std::size_t& writes)
            : m_all(all), m_key(std::move(key)), m_writes(writes) {}
        // Adding an existing member replaces its score.
        void add(std::int64_t score, const std::string& member) override {
            ++m_writes;
            members()[member] = score;
        }
        void remove(const std::string& member) override {
            ++m_writes;
            members().erase(member);
        }
        std::vector<std::string> range(long start, long stop) override {
            std::vector<std::string> result;
            for (const auto& [score, member] : by_rank(start, stop)) {
                result.push_back(member);
            }
            return result;
        }
        // by_rank returns its own vector, so erasing members does not disturb the loop.
        void remove_range(long start, long stop) override {
            ++m_writes;
            for (const auto& [score, member] : by_rank(start, stop)) {
                members().erase(member);
            }
        }
    private:
        // (score, member) from rank start to rank stop, negative ranks from the end, as in Redis.
        std::vector<std::pair<std::int64_t, std::string>> by_rank(long start, long stop) const {
            std::vector<std::pair<std::int64_t, std::string>> ordered;
            for (const auto& [member, score] : members()) {
                ordered.emplace_back(score, member);
            }
            // Pairs sort by score and then by member name. For x:5, y:1 and z:5 the ranks are y,
            // x, z; range(-2,-1) gives x and z.
            std::sort(ordered.begin(), ordered.end());
            const long size = static_cast<long>(ordered.size());
            // Negative ranks are turned into positions, and both ends are clamped to the set's
            // bounds; if the start then passes the stop, the range is empty.
            const long first = std::max(0L, start < 0 ? size + start : start);
            const long last = std::min(size - 1, stop < 0 ? size + stop : stop);
            if (first > last) {
                return {};
            }
            return {ordered.begin() + first, ordered.begin() + last + 1};
        }
        std::map<std::string, std::int64_t>& members() const { return m_all[m_key]; }
        sorted_sets& m_all;
        std::string m_key;
        std::size_t& m_writes;
    };

    class set_handle : public redis::set {
    public:
        set_handle(sets& all, std::string key, std::size_t& writes)
            : m_all(all), m_key(std::move(key)), m_writes(writes) {}
        bool is_member(const std::string& member) const override { return members().count(member) != 0; }
        // Returns 1 for a new member and 0 for an existing one, and counts a write either way.
        int add(const std::string& member) override {
            ++m_writes;
            return members().insert(member).second ? 1 : 0;
        }
        // Returns how many members were removed, either 0 or 1.
        int rem(const std::string& member) override {
            ++m_writes;
            return static_cast<int>(members().erase(member));
        }
        void clear() override {
            ++m_writes;
            members().clear();
        }
        // Iterates over a copy, as the hash handle does, so the callback may change the set.
        bool for_each_member(members_callback callback) const override {
            const auto copy = members();
            for (const auto& member : copy) {
                if (!callback(member)) {
                    return false;
                }
            }
            return true;
        }

    private:
        std::set<std::string>& members() const { return m_all[m_key]; }
        sets& m_all;
        std::string m_key;
        std::size_t& m_writes;
    };

    state m_state;
    // Shared by reference with every handle and incremented by each mutating call; only restore
    // resets it.
    std::size_t m_writes = 0;
};

} // namespace orv::fuzz
