#pragma once

#include <functional>
#include <string>

namespace orv::context {
class accessor;
class sublocation;
} // namespace orv::context

namespace orv::events {

// Calls `visit` with every sublocation of every location of the project, in
// the order the project and its locations list them; does nothing when the
// project does not exist.
void for_each_project_sublocation(context::accessor& context, const std::string& project_uid,
                                  const std::function<void(const context::sublocation&)>& visit);

} // namespace orv::events
