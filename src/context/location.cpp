/*
 * Stores a project's location as a parent-linked record: a data hash, membership in
 * "locations:set", and a set of sublocation uids. Its "project_uid" field names the parent
 * project, whose child set lists it. create checks the project, links to it and only then
 * registers the uid. set_project_uid and remove keep the project's child set in step through
 * project::add_location and project::remove_location.
 */
#include "context/location.h"

#include "context/accessor.h"
#include "context/id_key.h"
#include "context/project.h"
#include "context/objects_repository.h"
#include "utils/exceptions.h"

namespace orv::context {

std::string location::keys::prefix() { return "locations"; }
redis::key location::keys::set() { return redis::key(prefix() + ":set"); }
// For uid "L1" this gives "locations:L1:data".
redis::key location::keys::data(const std::string& uid) { return detail::id_key(prefix(), uid, ":data"); }
redis::key location::keys::sublocations(const std::string& uid) {
    return redis::key(prefix() + ":" + uid + ":sublocations");
}

location::location(std::string uid, redis::context& redis_context, accessor& context)
    : parent_linked_record(uid, &keys::set, &keys::sublocations, keys::data(uid), "project_uid", redis_context,
                           context) {}

void location::set_project_uid(const std::string& uid) {
    // Hands the base class the projects repository and the project's add and remove members. The
    // base class can then check the new parent, unlink from the old one and link to the new one.
    move_to_parent(m_context.get_projects(), uid, &project::add_location, &project::remove_location);
}

void location::remove() { remove_record(m_context.get_projects(), &project::remove_location); }

location location::create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                          const std::string& _project_uid) {
    // Checked before anything is built, so an unknown project leaves nothing written.
    ORV_CHECK(_context.get_projects().is_exists( _project_uid ));
    location result(_uid, _redis_context, _context);
    result.set_project_uid(_project_uid);
    // Registered last: a half-built record is not visible through the repository.
    result.register_id();
    return result;
}

} // namespace orv::context
