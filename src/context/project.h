#pragma once

#include "context/parent_linked_record.h"
#include "redis/context.h"
#include "redis/key.h"

#include <string>

namespace orv::context {

class accessor;

// A project of a company; its child set lists the uids of its locations.
class project : public detail::parent_linked_record {
public:
    struct keys {
        static std::string prefix();                         // "projects"
        static redis::key set();                             // "projects:set"
        static redis::key data(const std::string& uid);      // "projects:<uid>:data"
        static redis::key locations(const std::string& uid); // "projects:<uid>:locations"
    };

    project(std::string uid, redis::context& redis_context, accessor& context);

    bool has_location(const std::string& uid) const { return has_child(uid); }
    void add_location(const std::string& uid) { add_child(uid); }
    void remove_location(const std::string& uid) { remove_child(uid); }
    // Ascending uid order; stops at the first false and returns false.
    bool for_each_location(const uid_callback& callback) const { return for_each_child(callback); }

    // Uid of the parent company; empty when never set.
    std::string get_company_uid() const { return get_parent_uid(); }
    // Moves the record from its current parent's child set to the given company's.
    // An unregistered new parent fails (does-not-exist) before anything changes;
    // a former parent that is no longer registered is skipped.
    void set_company_uid(const std::string& uid);

    // Unregisters the record, unlinks it from its parent (when that parent is
    // still registered) and deletes its keys.
    // Its locations stay registered.
    void remove();

    static project create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                          const std::string& _company_uid);
};

} // namespace orv::context
