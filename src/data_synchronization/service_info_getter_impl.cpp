/*
 * Answers state and version queries by running shell commands through environment::system::popen
 * and parsing their text output. get_all_state_infos runs one systemctl show over "zenk-*" and the
 * additional modules, then splits the output into blocks handed to parse_service_state;
 * get_state_info does the same for one name. get_version_info asks dpkg-query for a package named
 * like the service and, failing that, for the package owning its unit file. Names are checked by
 * is_safe_unit_name before they go into a command.
 */
#include "data_synchronization/service_info_getter_impl.h"

#include "environment/file.h"
#include "environment/system.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>

namespace orv::data_synchronization {

namespace {

// The seven property names, lower-cased, match the seven -p options of s_state_command.
// parse_service_state requires each of them in a block.
const char* const s_properties[] = {"names",
                                    "loadstate",
                                    "activestate",
                                    "inactiveexittimestamp",
                                    "activeentertimestamp",
                                    "activeexittimestamp",
                                    "inactiveentertimestamp"};

// "zenk-locator.service" gives "zenk-locator". A name without the suffix comes back unchanged.
std::string without_service_suffix(std::string name) {
    static const std::string suffix = ".service";
    if (boost::algorithm::ends_with(name, suffix)) {
        name.erase(name.size() - suffix.size());
    }
    return name;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string to_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// TZ=UTC and LC_ALL=C fix the English, UTC timestamp form that parse_timestamp reads. The trailing
// space lets names be appended directly.
const std::string service_info_getter_impl::s_state_command =
    "TZ=UTC LC_ALL=C systemctl show -p Names -p LoadState -p ActiveState -p InactiveExitTimestamp "
    "-p ActiveEnterTimestamp -p ActiveExitTimestamp -p InactiveEnterTimestamp --type=service --all ";

service_info_getter_impl::service_info_getter_impl(const std::vector<std::string>& additional_modules,
                                                   environment::system& system, utils::logger& logger)
    : m_system(system) {
    for (const auto& name : additional_modules) {
        if (is_safe_unit_name(name)) {
            m_additional_modules.push_back(name);
            continue;
        }
        // The exception is raised and caught at once so that log_exception records the message.
        // Construction goes on with the remaining names.
        try {
            ORV_THROW_MSG("Additional module left out, its name is not a unit name: '" + name + "'");
        } catch (...) {
            logger.log_exception();
        }
    }
}

bool service_info_getter_impl::is_safe_unit_name(const std::string& name) {
    // A leading "-" is refused so that a name is never read by systemctl or dpkg as an option.
    if (name.empty() || name.front() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == ':' || c == '-' || c == '_' || c == '.' || c == '@';
    });
}

boost::optional<service_info_getter_impl::property> service_info_getter_impl::read_property(environment::file& file) {
    const auto line = file.read_line();
    if (!line) {
        return boost::none;
    }
    // The split is at the first "=", so "A=b=c" gives key "A" and value "b=c".
    const auto equals = line->find('=');
    if (equals == std::string::npos) {
        return boost::none;
    }
    return property{line->substr(0, equals), line->substr(equals + 1)};
}

utils::timestamp service_info_getter_impl::parse_timestamp(const std::string& text) {
    std::tm time{};
    std::istringstream in(text);
    in >> std::get_time(&time, "%a %Y-%m-%d %T");
    if (in.fail()) {
        // The zero date: far in the past, never the latest of a unit's times.
        time = std::tm{};
    }
    return utils::timestamp::from_milliseconds(static_cast<std::int64_t>(timegm(&time)) * 1000);
}

boost::optional<service_info_getter::state_info>
service_info_getter_impl::parse_service_state(environment::file& file) const {
    std::map<std::string, std::string> values;
    // Exactly seven lines are read, one per requested property. Keys are lower-cased before
    // storing, and a repeated key overwrites, so a block lacking a property fails the check below.
    for (int i = 0; i < 7; ++i) {
        auto read = read_property(file);
        if (!read) {
            return boost::none;
        }
        values[to_lower(read->key)] = read->value;
    }
    for (const auto* name : s_properties) {
        if (values.count(name) == 0) {
            return boost::none;
        }
    }
    if (values["loadstate"] != "loaded") {
        return boost::none;
    }
    // The change time is the latest of the four transition timestamps. A zero-date value never
    // wins over a real one.
    utils::timestamp changed = parse_timestamp(values["inactiveexittimestamp"]);
    for (const auto* name : {"activeentertimestamp", "activeexittimestamp", "inactiveentertimestamp"}) {
        changed = std::max(changed, parse_timestamp(values[name]));
    }

    // Names may list several space-separated aliases. If one of them, without ".service", is an
    // additional module, that module name is used. Otherwise the whole Names text is used with
    // only a trailing ".service" removed.
    boost::optional<std::string> name;
    for (const auto& module : m_additional_modules) {
        std::istringstream names(values["names"]);
        std::string part;
        while (names >> part) {
            if (without_service_suffix(part) == module) {
                name = module;
                break;
            }
        }
        if (name) {
            break;
        }
    }
    if (!name) {
        name = without_service_suffix(values["names"]);
    }
    return state_info{service_name(*name), values["activestate"], changed};
}

service_info_getter::state_infos service_info_getter_impl::get_all_state_infos() {
    // The double quotes stop the shell from expanding the pattern, so systemctl receives "zenk-*"
    // itself.
    std::string command = s_state_command + "  \"zenk-*\"  ";
    for (const auto& module : m_additional_modules) {
        command += " " + module;
    }
    auto output = m_system.popen(command);
    state_infos result;
    // Without output the map is empty, and a status pass in the updater then removes every module
    // record.
    if (!output) {
        return result;
    }
    auto& file = **output;
    // Each round parses one block and then consumes the line after it. The loop ends when no
    // further line can be read.
    for (;;) {
        if (auto info = parse_service_state(file)) {
            // The first block of a name wins.
            result.emplace(info->m_name.value, std::move(*info));
        }
        // The blank line between two blocks.
        if (!file.read_line()) {
            break;
        }
    }
    return result;
}

boost::optional<service_info_getter::state_info> service_info_getter_impl::get_state_info(const service_name& name) {
    if (!is_safe_unit_name(name.value)) {
        return boost::none;
    }
    auto output = m_system.popen(s_state_command + name.value);
    if (!output) {
        return boost::none;
    }
    return parse_service_state(**output);
}

// The first output line must have the key "Version", or no version is given.
boost::optional<service_info_getter::version_info> service_info_getter_impl::read_version(const std::string& command) {
    auto output = m_system.popen(command);
    if (!output) {
        return boost::none;
    }
    const auto read = read_property(**output);
    if (!read || read->key != "Version") {
        return boost::none;
    }
    return version_info{read->value};
}

boost::optional<service_info_getter::version_info>
service_info_getter_impl::get_version_info(const service_name& name) {
    if (!is_safe_unit_name(name.value)) {
        return boost::none;
    }
    // First try: a package named exactly like the service.
    if (auto version = read_version("TZ=UTC LC_ALL=C dpkg-query --showformat='Version=${Version}\n' --show " +
                                    name.value)) {
        return version;
    }
    // The package that owns the service's unit file.
    return read_version(
        " " +
        (boost::format("TZ=UTC LC_ALL=C dpkg-query --showformat='Version=${Version}\\n' --show \"$(dpkg -S "
                       "\"/usr/lib/systemd/system/%1%.service\" | cut -d':' -f1)\"") %
         name.value)
            .str() +
        " ");
}

} // namespace orv::data_synchronization
