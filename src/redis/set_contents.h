#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace orv::redis {

// A set's members. Membership is a hash lookup: a site's id sets hold tens of
// thousands of members and are asked for one on every notification. The
// members are walked in ascending order (bytes compared as std::string compares
// them) by sorting them when a walk asks.
class set_contents {
public:
    set_contents() = default;
    set_contents(const set_contents&) = delete;
    set_contents& operator=(const set_contents&) = delete;

    bool empty() const { return m_members.empty(); }
    std::size_t size() const { return m_members.size(); }
    // The rules judging one update ask for the same member again and again
    // (the node of the anchor updated): the last member found is answered
    // without a lookup until the members change.
    bool contains(const std::string& member) const {
        if (m_last_found != nullptr && m_last_found_at == m_changes && *m_last_found == member) {
            return true;
        }
        const auto found = m_members.find(member);
        if (found == m_members.end()) {
            return false;
        }
        m_last_found = &*found;
        m_last_found_at = m_changes;
        return true;
    }
    // True when the member was not there.
    bool insert(const std::string& member);
    // True when the member was there.
    bool erase(const std::string& member);
    void clear();
    void swap(set_contents& other) noexcept;

    // The members greater than `after` (every member when it is null), in
    // ascending order; valid until the contents change.
    std::vector<const std::string*> ascending(const std::string* after = nullptr) const;
    // Counts the changes, so that a walk knows when its order is out of date.
    std::uint64_t changes() const { return m_changes; }

private:
    std::unordered_set<std::string> m_members;
    std::uint64_t m_changes = 0;
    // A member of m_members while m_changes is m_last_found_at (an element of
    // an unordered set stays where it is until it is erased).
    mutable const std::string* m_last_found = nullptr;
    mutable std::uint64_t m_last_found_at = 0;
};

} // namespace orv::redis
