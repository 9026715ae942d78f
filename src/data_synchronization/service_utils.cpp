/*
 * Derives a module uid from a service name: a leading "zenk-" is removed and the rest is cut to
 * module_max_uid_size.
 */
#include "data_synchronization/service_utils.h"

#include "constants/constants.h"

#include <regex>

namespace orv::data_synchronization {

std::string service_utils::make_module_uid_by_name(const std::string& name) const {
    static const std::regex prefix("^zenk-");
    std::string uid = std::regex_replace(name, prefix, "");
    if (uid.size() > constants::module_max_uid_size) {
        uid.resize(constants::module_max_uid_size);
    }
    return uid;
}

} // namespace orv::data_synchronization
