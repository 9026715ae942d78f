/*
 * Walks a project down to its sublocations. The project is looked up by uid, then each location
 * uid it lists is resolved through the locations repository, then each sublocation uid through the
 * sublocations repository. The visitor is called only for sublocations that resolve.
 */
#include "events/project_sublocations.h"

#include "context/accessor.h"
#include "context/location.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"

namespace orv::events {

void for_each_project_sublocation(context::accessor& context, const std::string& project_uid,
                                  const std::function<void(const context::sublocation&)>& visit) {
    const auto project = context.get_projects().try_get(project_uid);
    if (!project) {
        return;
    }
    // Children listed but not registered (left by an interrupted create or
    // remove) are passed over.
    project->for_each_location([&](const std::string& location_uid) {
        const auto location = context.get_locations().try_get(location_uid);
        if (!location) {
            // Returning true keeps the walk going, so a missing location skips only its own
            // sublocations.
            return true;
        }
        location->for_each_sublocation([&](const std::string& sublocation_uid) {
            if (const auto sublocation = context.get_sublocations().try_get(sublocation_uid)) {
                visit(*sublocation);
            }
            return true;
        });
        return true;
    });
}

} // namespace orv::events
