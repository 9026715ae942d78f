#pragma once

#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/sorted_set.h"
#include "redis/wrappers/string_wrapper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::context {

class accessor;

// Singleton record of the agent's identity towards the monitor server.
class monitor_server {
public:
    struct keys {
        static redis::key data();            // "monitor_server:data"
        static redis::key events_held();     // "monitor_server:events_held"
        // Where earlier versions held them, in a list.
        static redis::key events_unqueued(); // "monitor_server:events_unqueued"
    };

    monitor_server(redis::context& redis_context, accessor& context);

    std::string get_agent_uid() const;
    void set_agent_uid(const std::string& uid);
    // Throws "Server uid was changed! ..." when a uid is stored and names another
    // agent than `agent_uid`. Blanks, tabs and carriage returns around either uid
    // are no part of it: earlier versions stored the uid as its file had it.
    void check_agent_uid(const std::string& agent_uid) const;

    // Events whose records Redis holds but which may not be in the queue file
    // yet, oldest first. An event is held in the same batch (the same
    // transaction) as the writes of its record, and released once the queue
    // file has it: a start queues what an earlier run left held. They are the
    // members of a sorted set, in the order held: a transaction sent again
    // after its reply was lost (a Redis that went down after running it) holds
    // an event once all the same (no two events have the same text: each has
    // its own uid), and a release costs the same however many are held.
    void hold_event(const std::string& json);
    void release_event(const std::string& json);
    // Those that an earlier version left in its list come first.
    std::vector<std::string> held_events();
    // Releases the `count` oldest held events.
    void release_oldest_events(std::size_t count);

    void remove();

private:
    std::unique_ptr<redis::hash> m_data;
    // Those held in a list by an earlier version join the sorted set, ahead of
    // any other (their scores are below 0).
    void adopt_listed_events();

    std::unique_ptr<redis::sorted_set> m_events_held;
    // The score of the last event held.
    std::int64_t m_last_hold = 0;
    redis::string_wrapper m_agent_uid;
    redis::context& m_redis_context;
    accessor& m_context;
};

} // namespace orv::context
