/*
 * Stores a sublocation in the key-value store and ties it to its parent location through the
 * shared parent-linked record. The constructor hands the base the key functions and the name of
 * the parent field. The methods pass the base the location repository together with the location's
 * add and remove methods, so the base can update the parent's child set.
 */
#include "context/sublocation.h"

#include "context/accessor.h"
#include "context/id_key.h"
#include "context/location.h"
#include "context/objects_repository.h"
#include "utils/exceptions.h"

namespace orv::context {

std::string sublocation::keys::prefix() { return "sublocations"; }
redis::key sublocation::keys::set() { return redis::key(prefix() + ":set"); }
redis::key sublocation::keys::data(const std::string& uid) { return detail::id_key(prefix(), uid, ":data"); }
redis::key sublocation::keys::anchors(const std::string& uid) {
    return redis::key(prefix() + ":" + uid + ":anchors");
}

sublocation::sublocation(std::string uid, redis::context& redis_context, accessor& context)
    : parent_linked_record(uid, &keys::set, &keys::anchors, keys::data(uid), "location_uid", redis_context,
                           context) {}

void sublocation::set_location_uid(const std::string& uid) {
    move_to_parent(m_context.get_locations(), uid, &location::add_sublocation, &location::remove_sublocation);
}

void sublocation::remove() { remove_record(m_context.get_locations(), &location::remove_sublocation); }

sublocation sublocation::create(redis::context& _redis_context, accessor& _context, const std::string& _uid,
                                const std::string& _location_uid) {
    // The parent must already be registered; this check fails before any key is written.
    ORV_CHECK(_context.get_locations().is_exists( _location_uid ));
    sublocation result(_uid, _redis_context, _context);
    result.set_location_uid(_location_uid);
    // Registered last: a half-built record is not visible through the repository.
    result.register_id();
    return result;
}

} // namespace orv::context
