#pragma once

#include "context/events/event_type.h"
#include "redis/context.h"
#include "redis/key.h"
#include "redis/set.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::context {

class accessor;

// The event kinds currently recorded for one anchor, keyed by the anchor's uid
// (its alarm list), and whether the local server has accepted the latest list:
// a change of the kinds lists the anchor as unaccepted, in the same batch of
// writes, until the list put after it was accepted. A start puts the lists of
// the anchors still listed, so that the local server catches up with changes
// whose lists a stop, a crash or a refusal kept from it.
class shm_status {
public:
    using event_type = orv::events::event_type;
    using event_callback = std::function<bool(event_type)>;

    struct keys {
        static std::string prefix();                       // "anchors"
        static redis::key set();                           // "anchors:set_shm_status"
        static redis::key events(const std::string& uid);  // "anchors:<uid>:events"
        static redis::key unaccepted();                    // "anchors:set_shm_status_unaccepted"
    };

    shm_status(std::string uid, redis::context& redis_context, accessor& context);

    const std::string& get_uid() const { return m_uid; }

    bool has_event(event_type type) const;
    // Both list the anchor as unaccepted.
    void add_event(event_type type);
    void remove_event(event_type type);
    // Ascending name order; a stored name that is no event kind is passed as
    // event_type::_unknown. Stops at the first false and returns false.
    bool for_each_event(const event_callback& callback) const;

    // Also takes the anchor off the unaccepted ones.
    void remove();

    static shm_status create(redis::context& _redis_context, accessor& _context, const std::string& _uid);

    // The anchors whose latest list the local server has not accepted yet, in
    // ascending uid order; an anchor removed since may be among them.
    static std::vector<std::string> get_unaccepted(accessor& context);
    // Takes the anchor off them: its latest list was accepted, or it is gone.
    static void set_accepted(accessor& context, const std::string& uid);

private:
    void mark_unaccepted();

    std::string m_uid;
    std::unique_ptr<redis::set> m_events;
    std::unique_ptr<redis::set> m_unaccepted;
    redis::context& m_redis_context;
    accessor& m_context;
};

} // namespace orv::context
