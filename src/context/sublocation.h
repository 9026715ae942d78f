#pragma once

#include "context/parent_linked_record.h"
#include "redis/context.h"
#include "redis/key.h"

#include <string>

namespace orv::context {

class accessor;

// A sublocation (site) of a location; its child set lists the uids of its anchors.
class sublocation : public detail::parent_linked_record {
public:
    struct keys {
        static std::string prefix();                       // "sublocations"
        static redis::key set();                           // "sublocations:set"
        static redis::key data(const std::string& uid);    // "sublocations:<uid>:data"
        static redis::key anchors(const std::string& uid); // "sublocations:<uid>:anchors"
    };

    sublocation(std::string uid, redis::context& redis_context, accessor& context);

    bool has_anchor(const std::string& uid) const { return has_child(uid); }
    void add_anchor(const std::string& uid) { add_child(uid); }
    void remove_anchor(const std::string& uid) { remove_child(uid); }
    // Ascending uid order; stops at the first false and returns false.
    bool for_each_anchor(const uid_callback& callback) const { return for_each_child(callback); }

    // Uid of the parent location; empty when never set.
    std::string get_location_uid() const { return get_parent_uid(); }
    // Moves the record from its current parent's child set to the given location's.
    // An unregistered new parent fails (does-not-exist) before anything changes;
    // a former parent that is no longer registered is skipped.
    void set_location_uid(const std::string& uid);

    // Unregisters the record, unlinks it from its parent (when that parent is
    // still registered) and deletes its keys.
    // Its anchors stay registered.
    void remove();

    static sublocation create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                              const std::string& _location_uid);
};

} // namespace orv::context
