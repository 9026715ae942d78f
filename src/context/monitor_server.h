#pragma once

#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/list.h"
#include "redis/wrappers/string_wrapper.h"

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
    // file has it: a start queues what an earlier run left held. A release
    // removes every copy: a transaction sent again after its reply was lost (a
    // Redis that went down after running it) may have held an event twice, and
    // no two events have the same text (each has its own uid).
    void hold_event(const std::string& json);
    void release_event(const std::string& json);
    std::vector<std::string> held_events() const;
    // Releases the `count` oldest held events.
    void release_oldest_events(std::size_t count);

    void remove();

private:
    std::unique_ptr<redis::hash> m_data;
    std::unique_ptr<redis::list> m_events_unqueued;
    redis::string_wrapper m_agent_uid;
    redis::context& m_redis_context;
    accessor& m_context;
};

} // namespace orv::context
