#pragma once

#include "utils/noncopyable.h"
#include "utils/strong_typedef.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>

#include <map>
#include <string>

namespace orv::data_synchronization {

// State and package version of the location system's services.
class service_info_getter : utils::noncopyable {
public:
    using service_name = utils::strong_typedef<std::string, struct service_name_tag>;

    struct state_info {
        service_name m_name;
        // systemd's ActiveState: active, inactive, failed, activating, ...
        std::string m_state;
        utils::timestamp m_state_change_time;
    };

    struct version_info {
        std::string m_version;
    };

    // Keyed by the service name's text.
    using state_infos = std::map<std::string, state_info>;

    virtual ~service_info_getter() = default;
    // Every "zenk-*" service and every additional module that is loaded.
    virtual state_infos get_all_state_infos() = 0;
    virtual boost::optional<state_info> get_state_info(const service_name& name) = 0;
    // The version of the Debian package holding the service.
    virtual boost::optional<version_info> get_version_info(const service_name& name) = 0;
};

} // namespace orv::data_synchronization
