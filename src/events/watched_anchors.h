#pragma once

#include "context/accessor.h"
#include "context/objects_repository.h"
#include "utils/timestamp.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orv::events {

// The anchors whose state a ticking rule has to look at again as time passes:
// a running countdown, a raised alarm waiting to expire. An idle site then
// costs the tick nothing, where judging every anchor each second would keep
// the process busy on a large site.
//
// The rule's first walk covers every registered anchor, since records may be
// raised or counting from an earlier run; from then on the rule keeps the list
// up to date from its own handlers, which see every change that can start a
// countdown. The list lives in memory only.
class watched_anchors {
public:
    using timestamp = utils::timestamp;

    // Watches the anchor; walks before `due` pass it by (by default none does).
    void watch(const std::string& anchor_uid, const timestamp& due = every_walk()) {
        m_due[anchor_uid] = due;
        m_next_due = std::min(m_next_due, due);
    }

    void forget(const std::string& anchor_uid) { m_due.erase(anchor_uid); }

    // Watches the anchor at every walk, or stops watching it.
    void set(const std::string& anchor_uid, bool watched) {
        if (watched) {
            watch(anchor_uid);
        } else {
            forget(anchor_uid);
        }
    }

    // Calls keep(uid) on the watched anchors that are due at t (on every
    // registered anchor the first time). An anchor stays watched while keep
    // returns true, and is due at every walk unless keep gave it a later time
    // through watch(). When keep throws, the exception goes on to the caller;
    // the anchor it failed on and those not walked yet are due at the next walk.
    template <typename Keep>
    void for_each(context::accessor& context, const timestamp& t, Keep keep) {
        std::vector<std::string> uids;
        if (m_walked_all) {
            if (t < m_next_due) {
                return;
            }
            m_next_due = no_walk();
            for (const auto& watched : m_due) {
                if (watched.second <= t) {
                    uids.push_back(watched.first);
                } else {
                    m_next_due = std::min(m_next_due, watched.second);
                }
            }
        } else {
            uids = context.get_anchors().get_ids();
            m_walked_all = true;
        }
        for (std::size_t i = 0; i < uids.size(); ++i) {
            bool kept = false;
            try {
                kept = keep(uids[i]);
            } catch (...) {
                // The anchor that failed and those not walked yet stay due, so
                // that the next walk takes them up.
                for (std::size_t rest = i; rest < uids.size(); ++rest) {
                    keep_watching(uids[rest]);
                }
                throw;
            }
            if (kept) {
                keep_watching(uids[i]);
            } else {
                forget(uids[i]);
            }
        }
    }

private:
    // Watches the anchor at every walk unless it already has a time of its own.
    void keep_watching(const std::string& anchor_uid) {
        const auto watched = m_due.find(anchor_uid);
        if (watched == m_due.end()) {
            watch(anchor_uid);
        } else {
            m_next_due = std::min(m_next_due, watched->second);
        }
    }

    static timestamp every_walk() { return timestamp(timestamp::time_point::min()); }
    static timestamp no_walk() { return timestamp(timestamp::time_point::max()); }

    std::map<std::string, timestamp> m_due;
    // No anchor is due before this time (an anchor forgotten since may have been the one).
    timestamp m_next_due = no_walk();
    bool m_walked_all = false;
};

} // namespace orv::events
