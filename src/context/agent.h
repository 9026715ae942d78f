#pragma once

#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/wrappers/string_wrapper.h"
#include "utils/timestamp.h"

#include <memory>
#include <string>

namespace orv::context {

// The agent's own singleton record.
class agent {
public:
    struct keys {
        static redis::key data();  // "agent"
    };

    explicit agent(redis::context& redis_context);

    // The epoch when never written. Asked by the rules for every update they
    // judge: the stored text is parsed again only when it changed.
    utils::timestamp get_start_time() const;
    void set_start_time(const utils::timestamp& time);

private:
    std::unique_ptr<redis::hash> m_data;
    redis::string_wrapper m_start_time;
    redis::context& m_redis_context;
    // The text read last, and the last text parsed with its time (the empty
    // text reads as the epoch).
    mutable std::string m_read_text;
    mutable std::string m_parsed_text;
    mutable utils::timestamp m_parsed_time;
};

} // namespace orv::context
