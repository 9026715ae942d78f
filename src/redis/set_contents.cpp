/*
 * Keeps a record's set members in memory with a change count that moves only when membership
 * really changes. A repeated insert or an erase of a missing member leaves it alone. ascending()
 * gives members sorted, optionally after a given one.
 */
#include "redis/set_contents.h"

#include <algorithm>
#include <utility>

namespace orv::redis {

bool set_contents::insert(const std::string& member) {
    // insert reports false for a member already present, and then the count stays as it was.
    const bool added = m_members.insert(member).second;
    m_changes += added ? 1 : 0;
    return added;
}

bool set_contents::erase(const std::string& member) {
    const bool removed = m_members.erase(member) != 0;
    m_changes += removed ? 1 : 0;
    return removed;
}

void set_contents::clear() {
    m_members.clear();
    // Counted even when the set was already empty.
    ++m_changes;
}

void set_contents::swap(set_contents& other) noexcept {
    m_members.swap(other.m_members);
    // Both hold other members now: walks of either start their order again.
    const std::uint64_t changes = std::max(m_changes, other.m_changes) + 1;
    m_changes = changes;
    other.m_changes = changes;
}

std::vector<const std::string*> set_contents::ascending(const std::string* after) const {
    std::vector<const std::string*> members;
    members.reserve(m_members.size());
    for (const auto& member : m_members) {
        // A null `after` keeps every member; otherwise only members strictly greater than it are
        // kept. Members {b, a, c} after "a" give b, c.
        if (after == nullptr || *after < member) {
            members.push_back(&member);
        }
    }
    std::sort(members.begin(), members.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    return members;
}

} // namespace orv::redis
