#pragma once

#include "context/parent_linked_record.h"
#include "redis/context.h"
#include "redis/key.h"

#include <string>

namespace orv::context {

class accessor;

// A location of a project; its child set lists the uids of its sublocations.
class location : public detail::parent_linked_record {
public:
    struct keys {
        static std::string prefix();                            // "locations"
        static redis::key set();                                // "locations:set"
        static redis::key data(const std::string& uid);         // "locations:<uid>:data"
        static redis::key sublocations(const std::string& uid); // "locations:<uid>:sublocations"
    };

    location(std::string uid, redis::context& redis_context, accessor& context);

    bool has_sublocation(const std::string& uid) const { return has_child(uid); }
    void add_sublocation(const std::string& uid) { add_child(uid); }
    void remove_sublocation(const std::string& uid) { remove_child(uid); }
    // Ascending uid order; stops at the first false and returns false.
    bool for_each_sublocation(const uid_callback& callback) const { return for_each_child(callback); }

    // Uid of the parent project; empty when never set.
    std::string get_project_uid() const { return get_parent_uid(); }
    // Moves the record from its current parent's child set to the given project's.
    // An unregistered new parent fails (does-not-exist) before anything changes;
    // a former parent that is no longer registered is skipped.
    void set_project_uid(const std::string& uid);

    // Unregisters the record, unlinks it from its parent (when that parent is
    // still registered) and deletes its keys.
    // Its sublocations stay registered.
    void remove();

    static location create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                           const std::string& _project_uid);
};

} // namespace orv::context
