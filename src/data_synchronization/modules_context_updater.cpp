/*
 * Mirrors the services reported by a service_info_getter into the context's module records.
 * initialize starts both timers, stores every service that has both a state and a package version,
 * and removes records whose name is not among them. After that, the timers call
 * update_modules_status and update_modules_version. store creates or updates the record under the
 * uid derived from the service name, and remove tells the distributor before the record leaves the
 * repository. Every pass ends with notify_modules_info_updated, so listeners get one summary
 * notice after the per-module notices.
 */
#include "data_synchronization/modules_context_updater.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/module.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "data_synchronization/context_updates_distributor.h"
#include "utils/events_loop.h"

#include <set>

namespace orv::data_synchronization {

namespace {

// Uids of the registered modules, read before any of them is removed.
std::vector<std::string> module_uids(context::accessor& context) { return context.get_modules().get_ids(); }

} // namespace

// Both timers are built with should_run false, so neither fires before initialize starts it. Each
// tick passes its timestamp to the matching update method.
modules_context_updater::modules_context_updater(utils::events_loop& events_loop, context::accessor& context,
                                                 context_updates_distributor& context_updates_distributor,
                                                 service_info_getter& info_getter)
    : m_status_timer(events_loop.repeat_action(
          std::chrono::duration_cast<utils::timer::duration>(constants::modules_status_update_period),
          [this](utils::timestamp stamp) { update_modules_status(stamp); }, utils::events_loop::should_run{false})),
      m_version_timer(events_loop.repeat_action(
          std::chrono::duration_cast<utils::timer::duration>(constants::modules_version_update_period),
          [this](utils::timestamp stamp) { update_modules_version(stamp); }, utils::events_loop::should_run{false})),
      m_context(context), m_context_updates_distributor(context_updates_distributor), m_info_getter(info_getter) {}

void modules_context_updater::store(const full_module_info& info, const utils::timestamp& stamp) {
    const auto& state = info.m_state_info;
    const std::string& name = state.m_name.value;
    // The uid drops a leading "zenk-" and is cut to the maximum uid size, so "zenk-locator" maps
    // to "locator". Two long names that agree up to the cut share one record.
    const std::string uid = m_service_utils.make_module_uid_by_name(name);
    auto& modules = m_context.get_modules();
    // A known record is updated in place and then announced as updated. The new version is copied
    // with the state, so a status pass also refreshes the version.
    if (auto module = modules.try_get(uid)) {
        module->set_state(state.m_state);
        module->set_state_change_time(state.m_state_change_time);
        module->set_version(info.m_version_info.m_version);
        m_context_updates_distributor.notify_module_update_after(*module, stamp);
    } else {
        // An unknown uid gets a new record carrying the service name as given, which later passes
        // compare against the getter's name keys.
        const auto created = m_context.get_objects_creator().create_module(
            uid, name, state.m_state, state.m_state_change_time, info.m_version_info.m_version);
        m_context_updates_distributor.notify_module_update_after(created, stamp);
    }
}

void modules_context_updater::remove(const context::module& module, const utils::timestamp& stamp) {
    // The distributor is told while the record is still in the repository, so it can read the
    // module before the removal below.
    m_context_updates_distributor.notify_module_delete_before(module, stamp);
    m_context.get_modules().remove(module.get_uid());
}

void modules_context_updater::initialize(const utils::timestamp& stamp) {
    m_status_timer->start();
    m_version_timer->start();

    // Keyed by service name. A service whose version cannot be read is left out here, so a record
    // for it is removed below.
    std::map<std::string, full_module_info> kept;
    for (const auto& [name, state] : m_info_getter.get_all_state_infos()) {
        if (auto version = m_info_getter.get_version_info(state.m_name)) {
            kept.emplace(name, full_module_info{state, *version});
        }
    }
    for (const auto& entry : kept) {
        store(entry.second, stamp);
    }
    // The uids are copied first, so removing records inside the loop does not disturb iteration
    // over the repository. try_get guards against a uid that is already gone.
    for (const auto& uid : module_uids(m_context)) {
        if (auto module = m_context.get_modules().try_get(uid); module && kept.count(module->get_name()) == 0) {
            remove(*module, stamp);
        }
    }
    m_context_updates_distributor.notify_modules_info_updated(stamp);
}

// A record whose state and change time both match is left alone. A changed record re-reads its
// version and is stored, or is removed when no version comes. An unknown service is added only if
// it has a version.
void modules_context_updater::update_modules_status(const utils::timestamp& stamp) {
    const auto states = m_info_getter.get_all_state_infos();
    for (const auto& [name, state] : states) {
        const std::string uid = m_service_utils.make_module_uid_by_name(name);
        if (auto module = m_context.get_modules().try_get(uid)) {
            if (module->get_state() == state.m_state && module->get_state_change_time() == state.m_state_change_time) {
                continue;
            }
            if (auto version = m_info_getter.get_version_info(state.m_name)) {
                store({state, *version}, stamp);
            } else {
                remove(*module, stamp);
            }
        } else if (auto version = m_info_getter.get_version_info(state.m_name)) {
            store({state, *version}, stamp);
        }
    }
    // A record whose name no longer appears in this pass's states is dropped. An empty answer from
    // the getter therefore removes every record.
    for (const auto& uid : module_uids(m_context)) {
        if (auto module = m_context.get_modules().try_get(uid); module && states.count(module->get_name()) == 0) {
            remove(*module, stamp);
        }
    }
    m_context_updates_distributor.notify_modules_info_updated(stamp);
}

// Only existing records are visited, and no service is added here. A missing version removes the
// record, and an equal version leaves it. A new version re-reads the state and updates all three
// fields, or removes the record when the state cannot be read.
void modules_context_updater::update_modules_version(const utils::timestamp& stamp) {
    for (const auto& uid : module_uids(m_context)) {
        auto module = m_context.get_modules().try_get(uid);
        if (!module) {
            continue;
        }
        // The lookup uses the record's stored name, not its uid, since the uid may be cut or lack
        // the "zenk-" prefix.
        const service_info_getter::service_name name(module->get_name());
        const auto version = m_info_getter.get_version_info(name);
        if (!version) {
            remove(*module, stamp);
            continue;
        }
        if (version->m_version == module->get_version()) {
            continue;
        }
        if (auto state = m_info_getter.get_state_info(name)) {
            module->set_state(state->m_state);
            module->set_state_change_time(state->m_state_change_time);
            module->set_version(version->m_version);
            m_context_updates_distributor.notify_module_update_after(*module, stamp);
        } else {
            remove(*module, stamp);
        }
    }
    m_context_updates_distributor.notify_modules_info_updated(stamp);
}

} // namespace orv::data_synchronization
