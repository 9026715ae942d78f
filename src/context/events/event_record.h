#pragma once

#include "context/events/base_event_info.h"
#include "context/events/event_type.h"

#include <memory>
#include <string>
#include <vector>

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

// The record of one kind for one subject (an anchor, a sublocation, a module;
// no subject for the server's kinds), at the keys its kind's family gives.
class event_record : public base_event_info {
public:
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

    const std::string& get_owner_uid() const { return m_owner_uid; }

protected:
    // A wrapper on one of the kind's extra fields.
    redis::string_wrapper extra_field(const char* name) const;
    // One of the kind's extra hashes.
    std::unique_ptr<redis::hash> extra_hash(const char* name) const;

private:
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

} // namespace orv::context::events
