#pragma once

#include "context/events/event_type.h"
#include "context/events_context.h"
#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/wrappers/bool_wrapper.h"
#include "redis/wrappers/string_wrapper.h"
#include "utils/timestamp.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::context {
class accessor;
}

namespace orv::context::events {

// Whose keys a kind's records live under.
enum class key_family {
    server,       // "server:<kind>", one record per kind
    anchors,      // "anchors:<uid>:<kind>": anchors, and the battery records of every device
    sublocations, // "sublocations:<uid>:<kind>"
    modules,      // "modules:<uid>:<kind>"
};

// What the agent stores for one event kind: where its records live, the
// severity its rule raises them with, and what the record holds beyond the
// fields every record has ("raised", "id", "raise_time"): fields of its data
// hash and hashes of its own at the record's prefix + ":" + name.
struct event_record_kind {
    orv::events::event_type type;
    key_family family;
    orv::events::event_severity severity;
    std::vector<std::string> extra_fields;
    std::vector<std::string> extra_hashes;
};

// Every kind the agent raises, in the order of event_type.
const std::vector<event_record_kind>& event_record_kinds();
// The entry of a kind; throws std::out_of_range for a kind the agent never raises.
const event_record_kind& record_kind(orv::events::event_type type);

// The persistent record of one event instance: whether it is raised, under
// which identifier and since when. A record is of one kind for one subject (an
// anchor, a sublocation, a module; no subject for the server's kinds), in the
// hash at the keys its kind's family gives, with the fields "raised", "id" and
// "raise_time". Nothing is kept in memory; every call reads or writes Redis.
class event_record {
public:
    using event_id = std::string;
    using event_type = orv::events::event_type;
    using timestamp = utils::timestamp;

    struct keys {
        // "<family>:<owner>:<kind>", or "server:<kind>"
        static std::string prefix(const std::string& owner, event_type type);
        // prefix + ":data"
        static redis::key data(const std::string& owner, event_type type);
        // prefix + ":" + name, one of the kind's extra hashes
        static redis::key extra_hash(const std::string& owner, event_type type, const std::string& name);
    };

    event_record(const std::string& owner_uid, event_type type, redis::context& redis_context,
                 accessor& context);
    event_record(event_record&&) = default;
    virtual ~event_record() = default;

    const std::string& get_owner_uid() const { return m_owner_uid; }
    event_type get_type() const;

    // Deletes the record; it must not be raised.
    void remove();
    void set(const event_id& id, const timestamp& raise_time);
    void clear();
    bool is_raised() const;
    // The record must be raised.
    event_id get_id() const;
    // The record must be raised.
    void set_raise_time(const timestamp& raise_time);
    // The record must be raised.
    timestamp get_raise_time() const;

protected:
    redis::context& get_redis_context() const { return m_redis_context; }
    accessor& get_context() const { return m_context; }
    // A wrapper on one of the kind's extra fields; `name` must outlive it (a literal).
    redis::string_wrapper extra_field(const char* name) const;
    // One of the kind's extra hashes.
    std::unique_ptr<redis::hash> extra_hash(const char* name) const;

private:
    // A wrapper on one field of the data hash; `name` must outlive it (a literal).
    redis::string_wrapper field(const char* name) const;

    std::unique_ptr<redis::hash> m_data;
    redis::context& m_redis_context;
    accessor& m_context;
    event_type m_type;
    redis::bool_wrapper m_is_raised;
    redis::string_wrapper m_event_id;
    redis::string_wrapper m_raise_time;
    std::string m_owner_uid;
};

// The record of a kind fixed at compile time, for the kinds that hold nothing
// beyond the common fields: event_record_of<KIND>(subject_uid, ...).
template <orv::events::event_type Type>
class event_record_of : public event_record {
public:
    event_record_of(const std::string& owner_uid, redis::context& redis_context, accessor& context)
        : event_record(owner_uid, Type, redis_context, context) {}
    // A record of one of the server's kinds.
    event_record_of(redis::context& redis_context, accessor& context)
        : event_record(std::string(), Type, redis_context, context) {}
};

// Builds a record of kind T for a subject from the events context, e.g.
// make_event_record<T>(context.get_events(), subject_uid).
template <typename T, typename... Subject>
T make_event_record(const events_context& events, Subject&&... subject) {
    return T(std::forward<Subject>(subject)..., events.get_redis_context(), events.get_context());
}

} // namespace orv::context::events
