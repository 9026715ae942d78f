#include "events/site/lsb_started.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/sublocation.h"
#include "context/tdoa_settings.h"
#include "events/events_distributor.h"

namespace orv::events {

lsb_started::lsb_started(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : lsb_rule(context, distributor, synchronizer, logger, LSB_STARTED) {}

void lsb_started::recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                              const timestamp& t) {
    auto start = start_record(sublocation.get_uid());
    // A raised record makes the walk over the masters moot.
    if (start.get_site_is_deleting() || start.is_raised()) {
        return;
    }
    auto& context = get_context();
    bool has_masters = false;
    bool all_run = true;
    settings.for_each_master([&](const std::string& uid) {
        const auto anchor = context.get_anchors().try_get(uid);
        if (!anchor) {
            all_run = false;
            return false;
        }
        if (anchor->get_sublocation_uid() != sublocation.get_uid()) {
            return true;
        }
        has_masters = true;
        const auto node = context.get_nodes().try_get(anchor->get_mac());
        if (!node || node->get_parameters().get_sf_addr() == stopped_address()) {
            all_run = false;
            return false;
        }
        return true;
    });
    if (has_masters && all_run) {
        auto stop = stop_record(sublocation.get_uid());
        get_events_distributor().distribute_paired(event_verb::clear, sublocation, stop, start,
                                                   get_event_severity(), t);
    }
}

void lsb_started::on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) {
    auto start = start_record(sublocation.get_uid());
    if (start.is_raised()) {
        auto stop = stop_record(sublocation.get_uid());
        get_events_distributor().distribute_paired(event_verb::clear, sublocation, stop, start,
                                                   get_event_severity(), t);
    }
    start.set_site_is_deleting(true);
}

void lsb_started::on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp&) {
    auto start = start_record(sublocation_uid);
    forget(start);
}

} // namespace orv::events
