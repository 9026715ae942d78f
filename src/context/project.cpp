/*
 * Defines the project record: its keys under "projects", its link to a parent company through the
 * company_uid field, and its creation, which links the project to a company before registering its
 * uid.
 */
#include "context/project.h"

#include "context/accessor.h"
#include "context/company.h"
#include "context/id_key.h"
#include "context/objects_repository.h"
#include "utils/exceptions.h"

namespace orv::context {

std::string project::keys::prefix() { return "projects"; }
redis::key project::keys::set() { return redis::key(prefix() + ":set"); }
redis::key project::keys::data(const std::string& uid) { return detail::id_key(prefix(), uid, ":data"); }
redis::key project::keys::locations(const std::string& uid) {
    return redis::key(prefix() + ":" + uid + ":locations");
}

// The id set and locations keys are passed as functions and built on first use; only the data key
// is built here.
project::project(std::string uid, redis::context& redis_context, accessor& context)
    : parent_linked_record(uid, &keys::set, &keys::locations, keys::data(uid), "company_uid", redis_context,
                           context) {}

void project::set_company_uid(const std::string& uid) {
    move_to_parent(m_context.get_companies(), uid, &company::add_project, &company::remove_project);
}

void project::remove() { remove_record(m_context.get_companies(), &company::remove_project); }

project project::create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                        const std::string& _company_uid) {
    // Checks the company before anything is written; set_company_uid would also fail on a missing
    // company, through get.
    ORV_CHECK(_context.get_companies().is_exists( _company_uid ));
    project result(_uid, _redis_context, _context);
    result.set_company_uid(_company_uid);
    // Registered last: a half-built record is not visible through the repository.
    result.register_id();
    return result;
}

} // namespace orv::context
