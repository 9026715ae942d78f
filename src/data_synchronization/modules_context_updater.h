#pragma once

#include "data_synchronization/service_info_getter.h"
#include "data_synchronization/service_utils.h"
#include "utils/noncopyable.h"
#include "utils/timer.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>

#include <map>
#include <string>

namespace orv::utils {
class events_loop;
}

namespace orv::context {
class accessor;
class module;
} // namespace orv::context

namespace orv::data_synchronization {

class context_updates_distributor;

// Keeps one module record per service of the location system: its state and
// the time of its last change every ten minutes, its package version every day.
// A service without a package version is not kept.
class modules_context_updater : utils::noncopyable {
public:
    struct full_module_info {
        service_info_getter::state_info m_state_info;
        service_info_getter::version_info m_version_info;
    };

    // The timers are created stopped.
    modules_context_updater(utils::events_loop& events_loop, context::accessor& context,
                            context_updates_distributor& context_updates_distributor,
                            service_info_getter& info_getter);

    // Starts both timers and mirrors every service once.
    void initialize(const utils::timestamp& stamp);

    void update_modules_status(const utils::timestamp& stamp);
    void update_modules_version(const utils::timestamp& stamp);

private:
    void store(const full_module_info& info, const utils::timestamp& stamp);
    void remove(const context::module& module, const utils::timestamp& stamp);

    utils::timer::ptr m_status_timer;
    utils::timer::ptr m_version_timer;
    service_utils m_service_utils;
    context::accessor& m_context;
    context_updates_distributor& m_context_updates_distributor;
    service_info_getter& m_info_getter;
};

} // namespace orv::data_synchronization
