#pragma once

#include "utils/noncopyable.h"
#include "utils/timestamp.h"

namespace orv::context {
class accessor;
class company;
class project;
class location;
class sublocation;
class anchor;
} // namespace orv::context

namespace orv::data_synchronization {

class context_updates_distributor;

// Removes a record of the organisation tree together with everything below it
// (company -> projects -> locations -> sublocations -> anchors) and announces
// the removals:
// - a location: location_delete_before, its sublocations, removal, location_delete_after;
// - a sublocation: sublocation_delete_before, its anchors, removal, sublocation_delete_after;
// - an anchor: anchor_delete_before, removal;
// - companies and projects are removed without a notification of their own.
// Every notification carries the given stamp: the current time at the initial
// load, the message time for a notification of the location system.
// Child uids are read before the first child goes, so that the walk does not
// depend on the child sets changing under it; a listed child that is no longer
// registered has nothing left to delete and is passed over. Trackables, nodes
// and settings records are not touched.
class deletion_cascades : utils::noncopyable {
public:
    deletion_cascades(context::accessor& context, context_updates_distributor& distributor);

    void delete_company(const context::company& company, const utils::timestamp& stamp);
    void delete_project(const context::project& project, const utils::timestamp& stamp);
    void delete_location(const context::location& location, const utils::timestamp& stamp);
    void delete_sublocation(const context::sublocation& sublocation, const utils::timestamp& stamp);
    void delete_anchor(const context::anchor& anchor, const utils::timestamp& stamp);

private:
    context::accessor& m_context;
    context_updates_distributor& m_distributor;
};

} // namespace orv::data_synchronization
