#pragma once

#include "data_synchronization/service_info_getter.h"
#include "data_synchronization/service_utils.h"

#include <boost/optional.hpp>

#include <string>
#include <vector>

namespace orv::environment {
class file;
class system;
} // namespace orv::environment

namespace orv::utils {
class logger;
}

namespace orv::data_synchronization {

// Asks systemd (systemctl show) and dpkg through the shell. Names end up in
// command texts, so only plain unit names are used: letters, digits and
// ":", "-", "_", ".", "@", not beginning with "-". An additional module with any
// other name is logged and left out at construction; a query for such a name
// runs nothing and gives nothing.
class service_info_getter_impl : public service_info_getter {
public:
    struct property {
        std::string key;
        std::string value;
    };

    static const std::string s_state_command;

    service_info_getter_impl(const std::vector<std::string>& additional_modules, environment::system& system,
                             utils::logger& logger);

    state_infos get_all_state_infos() override;
    boost::optional<state_info> get_state_info(const service_name& name) override;
    boost::optional<version_info> get_version_info(const service_name& name) override;

    // "<key>=<value>"; nothing at the end of the output or without "=".
    static boost::optional<property> read_property(environment::file& file);
    // One unit's block of `systemctl show` output; nothing unless all seven
    // properties came and the unit is loaded.
    boost::optional<state_info> parse_service_state(environment::file& file) const;
    // "Thu 2021-03-04 05:06:07 UTC" as UTC; a text that does not parse gives the zero date.
    static utils::timestamp parse_timestamp(const std::string& text);
    static bool is_safe_unit_name(const std::string& name);

    const std::vector<std::string>& additional_modules() const { return m_additional_modules; }

private:
    boost::optional<version_info> read_version(const std::string& command);

    std::vector<std::string> m_additional_modules;
    service_utils m_service_utils;
    environment::system& m_system;
};

} // namespace orv::data_synchronization
