#pragma once

#include <string>

namespace orv::data_synchronization {

class service_utils {
public:
    // The service name without its leading "zenk-", cut to 22 characters.
    std::string make_module_uid_by_name(const std::string& name) const;
};

} // namespace orv::data_synchronization
