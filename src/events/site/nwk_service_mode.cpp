/*
 * Keeps NWK_SERVICE_MODE raised for each sublocation whose project's network settings are in
 * service mode and which holds a battery-powered anchor node. Settings updates, anchor updates and
 * a periodic tick all end in recalculate_event, which picks set_event or clear_event. These send
 * only when the stored record changes, but they always keep m_raised, the set of sites seen
 * raised, in step. The periodic tick uses m_raised and m_judged_all to skip projects where nothing
 * can change.
 */
#include "events/site/nwk_service_mode.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/location.h"
#include "context/network_settings.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "events/events_distributor.h"
#include "events/project_sublocations.h"

#include <chrono>

namespace orv::events {

using context::events::make_event_record;
using context::events::event_record_of;

namespace {
event_record_of<orv::events::NWK_SERVICE_MODE> nwk_service_mode_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<event_record_of<orv::events::NWK_SERVICE_MODE>>(context.get_events(), uid);
}
} // namespace

nwk_service_mode::nwk_service_mode(context::accessor& context, events_distributor& distributor,
                                   data_synchronization::data_synchronizer& synchronizer,
                                   utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, NWK_SERVICE_MODE) {}

// Example: enabled_at 10:00 with duration 30 gives true up to and including 10:30 and false after
// that; disabled settings, or a missing start time or duration, always give false.
bool nwk_service_mode::is_in_service_mode(const context::network_settings& settings, const timestamp& t) {
    if (!settings.get_enabled()) {
        return false;
    }
    const auto enabled_at = settings.get_enabled_at();
    const auto duration = settings.get_duration();
    if (!enabled_at || !duration) {
        return false;
    }
    return t <= *enabled_at + std::chrono::minutes(*duration);
}

bool nwk_service_mode::has_battery_anchors(const context::sublocation& sublocation) {
    auto& context = get_context();
    bool found = false;
    // Returning false stops the anchor walk at the first battery-powered node found.
    sublocation.for_each_anchor([&context, &found](const std::string& uid) {
        const auto anchor = context.get_anchors().try_get(uid);
        // Anchors that are unknown or have no MAC have no node to look up and are passed over.
        if (!anchor || anchor->get_mac().empty()) {
            return true;
        }
        const auto node = context.get_nodes().try_get(anchor->get_mac());
        if (node && node->get_battery_powered()) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

void nwk_service_mode::recalculate_event(const context::sublocation& sublocation,
                                         const context::network_settings& settings, const timestamp& t) {
    if (is_in_service_mode(settings, t) && has_battery_anchors(sublocation)) {
        set_event(sublocation, t);
    } else {
        clear_event(sublocation, t);
    }
}

void nwk_service_mode::set_event(const context::sublocation& sublocation, const timestamp& t) {
    auto record = nwk_service_mode_record_of(get_context(), sublocation.get_uid());
    // The set is sent only on a change, but m_raised is updated even when the record was already
    // raised, so records raised by an earlier run are tracked too.
    if (!record.is_raised()) {
        get_events_distributor().distribute(event_verb::set, sublocation, record, get_event_severity(), t);
    }
    m_raised.insert(sublocation.get_uid());
}

void nwk_service_mode::clear_event(const context::sublocation& sublocation, const timestamp& t) {
    auto record = nwk_service_mode_record_of(get_context(), sublocation.get_uid());
    if (record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, sublocation, record, get_event_severity(), t);
    }
    // The site is erased whether or not a clear was sent.
    m_raised.erase(sublocation.get_uid());
}

void nwk_service_mode::on_network_settings_update_after(const context::network_settings& settings,
                                                        const timestamp& t) {
    for_each_project_sublocation(get_context(), settings.get_project_uid(),
                                 [&](const context::sublocation& sublocation) {
                                     recalculate_event(sublocation, settings, t);
                                 });
}

void nwk_service_mode::on_periodic_update(const timestamp& t) {
    get_context().get_network_settings().for_each([this, &t](context::network_settings& settings) {
        // Outside service mode the tick can only clear: with nothing raised there is
        // nothing to do. The first tick judges everything, records of an earlier run included.
        if (m_judged_all && m_raised.empty() && !is_in_service_mode(settings, t)) {
            return true;
        }
        // A single tracked site in m_raised, of any project, makes every project be judged on each
        // tick.
        on_network_settings_update_after(settings, t);
        return true;
    });
    // This is set only after the whole first walk, so every project is judged at least once.
    m_judged_all = true;
}

void nwk_service_mode::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    auto& context = get_context();
    // The project is found through the sublocation's location; a project without network settings
    // cannot be in service mode, so its site is cleared.
    const auto sublocation = context.get_sublocations().get(anchor.get_sublocation_uid());
    const auto project_uid = context.get_locations().get(sublocation.get_location_uid()).get_project_uid();
    if (const auto settings = context.get_network_settings().try_get(project_uid)) {
        recalculate_event(sublocation, *settings, t);
    } else {
        clear_event(sublocation, t);
    }
}

void nwk_service_mode::on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) {
    // The clear is sent while the site still exists.
    clear_event(sublocation, t);
}

void nwk_service_mode::on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp&) {
    // Without this erase, a deleted site would keep the periodic tick judging every project.
    m_raised.erase(sublocation_uid);
    nwk_service_mode_record_of(get_context(), sublocation_uid).remove();
}

} // namespace orv::events
