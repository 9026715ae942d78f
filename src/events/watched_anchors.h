#pragma once

#include "context/accessor.h"
#include "context/objects_repository.h"

#include <set>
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
    // Watches the anchor, or stops watching it.
    void set(const std::string& anchor_uid, bool watched) {
        if (watched) {
            m_uids.insert(anchor_uid);
        } else {
            m_uids.erase(anchor_uid);
        }
    }

    // Calls keep(uid) on the watched anchors (on every registered anchor the
    // first time); an anchor stays watched while keep returns true. keep may
    // change the list through set().
    template <typename Keep>
    void for_each(context::accessor& context, Keep keep) {
        std::vector<std::string> uids;
        if (m_walked_all) {
            uids.assign(m_uids.begin(), m_uids.end());
        } else {
            uids = context.get_anchors().get_ids();
            m_walked_all = true;
        }
        for (const auto& uid : uids) {
            set(uid, keep(uid));
        }
    }

private:
    std::set<std::string> m_uids;
    bool m_walked_all = false;
};

} // namespace orv::events
