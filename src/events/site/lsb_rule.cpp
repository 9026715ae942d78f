/*
 * Shared logic of the two location-service rules: each derived rule supplies agrees(), and the
 * constructor fixes the rule's record kind and the verb it moves the LSB_STOPPED/LSB_STARTED pair
 * with. Updates of TDOA settings or of a master anchor lead to recalculate, which returns early on
 * a raised own record or a site under deletion and otherwise walks the masters through
 * masters_agree. When the masters agree, distribute_pair sends the pair. Sublocation deletion
 * first flags the own record through site_is_deleting, then clears and removes it.
 */
#include "events/site/lsb_rule.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/agent.h"
#include "context/anchor.h"
#include "context/location.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "context/tdoa_settings.h"
#include "events/events_distributor.h"
#include "events/project_sublocations.h"

namespace orv::events {

using context::events::make_event_record;

// The deletion flag is an extra field of the record itself.
lsb_service_record::lsb_service_record(const std::string& sublocation_uid, event_type type,
                                       redis::context& redis_context, context::accessor& context)
    : event_record(sublocation_uid, type, redis_context, context),
      m_site_is_deleting(extra_field("site_is_deleting")) {}

bool lsb_service_record::get_site_is_deleting() const { return m_site_is_deleting.get(); }
void lsb_service_record::set_site_is_deleting(bool value) { m_site_is_deleting.set(value); }

lsb_rule::lsb_rule(context::accessor& context, events_distributor& distributor,
                   data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                   event_type type, event_verb verb)
    : context_rule(context, distributor, synchronizer, logger, type), m_verb(verb) {}

// Sync-frame address reported by the node of a stopped master; it is built once, on the first
// call.
const std::string& lsb_rule::stopped_address() {
    static const std::string address = "0000";
    return address;
}

lsb_started_record lsb_rule::start_record(const std::string& sublocation_uid) {
    return make_event_record<lsb_started_record>(get_context().get_events(), sublocation_uid);
}

lsb_stopped_record lsb_rule::stop_record(const std::string& sublocation_uid) {
    return make_event_record<lsb_stopped_record>(get_context().get_events(), sublocation_uid);
}

lsb_service_record lsb_rule::own_record(const std::string& sublocation_uid) {
    return make_event_record<lsb_service_record>(get_context().get_events(), sublocation_uid, get_event_type());
}

// LSB_STOPPED is the on record and LSB_STARTED the off record of the pair, whichever verb is used.
void lsb_rule::distribute_pair(event_verb verb, const context::sublocation& sublocation, const timestamp& t) {
    auto stop = stop_record(sublocation.get_uid());
    auto start = start_record(sublocation.get_uid());
    get_events_distributor().distribute_paired(verb, sublocation, stop, start, get_event_severity(), t);
}

void lsb_rule::recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                           const timestamp& t) {
    const auto own = own_record(sublocation.get_uid());
    // A raised record makes the walk over the masters moot.
    if (own.get_site_is_deleting() || own.is_raised()) {
        return;
    }
    if (masters_agree(sublocation, settings)) {
        distribute_pair(m_verb, sublocation, t);
    }
}

bool lsb_rule::masters_agree(const context::sublocation& sublocation,
                             const context::tdoa_settings& settings) const {
    auto& context = get_context();
    bool has_masters = false;
    bool all_agree = true;
    // Each master uid is judged in turn, and returning false from the callback ends the walk.
    // Example for lsb_stopped: master A of this site has a node reporting "0000", so it is stopped
    // and agrees; master B of another site is skipped. has_masters is then true and the result is
    // true. lsb_started rejects A and stops there.
    settings.for_each_master([&](const std::string& uid) {
        auto state = master_state::unknown;
        // An unregistered anchor is judged as unknown but does not count as a master of the site,
        // so masters that are all unregistered yield false.
        if (const auto anchor = context.get_anchors().try_get(uid)) {
            if (anchor->get_sublocation_uid() != sublocation.get_uid()) {
                // A master of another sublocation neither counts nor is judged.
                return true;
            }
            has_masters = true;
            // A registered anchor of this site whose node is missing stays unknown.
            if (const auto node = context.get_nodes().try_get(anchor->get_mac())) {
                state = node->get_parameters().get_sf_addr() == stopped_address() ? master_state::stopped
                                                                                   : master_state::running;
            }
        }
        all_agree = agrees(state);
        return all_agree;
    });
    return has_masters && all_agree;
}

// From now on recalculate returns early for this site.
void lsb_rule::on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp&) {
    own_record(sublocation.get_uid()).set_site_is_deleting(true);
}

void lsb_rule::on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp&) {
    auto own = own_record(sublocation_uid);
    if (own.is_raised()) {
        own.clear();
    }
    own.remove();
}

// Every sublocation of the settings' project is judged against the new settings.
void lsb_rule::on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) {
    for_each_project_sublocation(get_context(), settings.get_project_uid(),
                                 [&](const context::sublocation& sublocation) {
                                     recalculate(sublocation, settings, t);
                                 });
}

void lsb_rule::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    auto& context = get_context();
    // Masters are few: the cheap membership test goes first, so that the
    // updates of other anchors cost no node lookup.
    const auto settings = context.get_tdoa_settings().try_get(anchor.get_project_uid());
    if (!settings || !settings->has_master(anchor.get_uid())) {
        return;
    }
    // Updates within constants::time_after_node_announce of the node's announce are ignored; an
    // anchor whose node is unknown passes this check.
    if (const auto node = context.get_nodes().try_get(anchor.get_mac())) {
        if (t - node->get_announce_time() < constants::time_after_node_announce) {
            return;
        }
    }
    // In the same way, nothing is judged until constants::time_after_agent_started has passed
    // since the agent started.
    if (t - context.get_agent().get_start_time() < constants::time_after_agent_started) {
        return;
    }
    // Only the anchor's own sublocation is judged, using the settings already looked up.
    recalculate(context.get_sublocations().get(anchor.get_sublocation_uid()), *settings, t);
}

} // namespace orv::events
