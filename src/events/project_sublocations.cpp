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
    project->for_each_location([&](const std::string& location_uid) {
        context.get_locations().get(location_uid).for_each_sublocation([&](const std::string& sublocation_uid) {
            visit(context.get_sublocations().get(sublocation_uid));
            return true;
        });
        return true;
    });
}

} // namespace orv::events
