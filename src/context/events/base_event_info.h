#pragma once

#include "context/events/event_info.h"
#include "context/events_context.h"
#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/wrappers/bool_wrapper.h"
#include "redis/wrappers/string_wrapper.h"

#include <memory>
#include <utility>

namespace orv::context {
class accessor;
}

namespace orv::context::events {

// An event record over one Redis hash, its data key, with the fields
// "raised", "id" and "raise_time".
class base_event_info : public event_info {
public:
    base_event_info(const redis::key& data_key, event_type type, redis::context& redis_context,
                    accessor& context);

    void remove() override;
    event_type get_type() const override;
    void set(const event_id& id, const timestamp& raise_time) override;
    void clear() override;
    bool is_raised() const override;
    event_id get_id() const override;
    void set_raise_time(const timestamp& raise_time) override;
    timestamp get_raise_time() const override;

protected:
    redis::hash& get_data() const { return *m_data; }
    redis::context& get_redis_context() const { return m_redis_context; }
    accessor& get_context() const { return m_context; }
    // A wrapper on one more field of the data hash.
    redis::string_wrapper field(const char* name) const;

private:
    std::unique_ptr<redis::hash> m_data;
    redis::context& m_redis_context;
    accessor& m_context;
    event_type m_type;
    redis::bool_wrapper m_is_raised;
    redis::string_wrapper m_event_id;
    redis::string_wrapper m_raise_time;
};

// Builds a record of kind T for a subject from the events context, e.g.
// make_event_info<T>(context.get_events(), subject_uid).
template <typename T, typename... Subject>
T make_event_info(const events_context& events, Subject&&... subject) {
    return T(std::forward<Subject>(subject)..., events.get_redis_context(), events.get_context());
}

} // namespace orv::context::events
