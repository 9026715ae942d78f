/*
 * Raises SITE_DISCONNECTED for a sublocation when none of its stored bridge statuses is
 * responsive, and clears it when one is. The record keeps a per-bridge hash of "true"/"false"
 * strings next to its data. Sublocation updates rebuild that hash from the site's anchors, anchor
 * updates and deletions edit single entries, and every change ends in recalculate, which sends
 * only when the raised state must flip. A site_is_deleting flag, set once the site's deletion
 * begins and reset by a sublocation update, stops anchor events from recalculating a site that is
 * going away.
 */
#include "events/site/site_disconnected.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/objects_repository.h"
#include "context/sublocation.h"
#include "events/events_distributor.h"

namespace orv::events {

using context::events::make_event_record;

// The key helpers derive the record's storage keys from the owner uid and SITE_DISCONNECTED; the
// statuses hash is the extra hash named bridges_statuses.
std::string site_disconnected_record::keys::prefix(const std::string& owner) {
    return context::events::event_record::keys::prefix(owner, SITE_DISCONNECTED);
}

redis::key site_disconnected_record::keys::data(const std::string& owner) {
    return context::events::event_record::keys::data(owner, SITE_DISCONNECTED);
}

redis::key site_disconnected_record::keys::bridges_statuses(const std::string& owner) {
    return context::events::event_record::keys::extra_hash(owner, SITE_DISCONNECTED, "bridges_statuses");
}

site_disconnected_record::site_disconnected_record(const std::string& sublocation_uid,
                                               redis::context& redis_context, context::accessor& context)
    : event_record(sublocation_uid, SITE_DISCONNECTED, redis_context, context),
      m_site_is_deleting(extra_field("site_is_deleting")), m_bridges_statuses(extra_hash("bridges_statuses")) {}

bool site_disconnected_record::get_site_is_deleting() const { return m_site_is_deleting.get(); }
void site_disconnected_record::set_site_is_deleting(bool value) { m_site_is_deleting.set(value); }

bool site_disconnected_record::has_bridge_status(const std::string& bridge_uid) const {
    return m_bridges_statuses->exists(bridge_uid);
}

void site_disconnected_record::set_bridge_status(const std::string& bridge_uid, bool responsive) {
    // The status is stored as text, and for_each_bridge_status reads only "true" as responsive.
    m_bridges_statuses->set(bridge_uid, responsive ? "true" : "false");
}

void site_disconnected_record::delete_bridge_status(const std::string& bridge_uid) {
    m_bridges_statuses->del(bridge_uid);
}

void site_disconnected_record::clear_bridges_statuses() { m_bridges_statuses->clear(); }

bool site_disconnected_record::for_each_bridge_status(const bridge_status_callback& callback) const {
    return m_bridges_statuses->for_each_element(
        [&](const std::string& uid, const std::string& value) { return callback(uid, value == "true"); });
}

namespace {
site_disconnected_record site_disconnected_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<site_disconnected_record>(context.get_events(), uid);
}
} // namespace

site_disconnected::site_disconnected(context::accessor& context, events_distributor& distributor,
                                     data_synchronization::data_synchronizer& synchronizer,
                                     utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, SITE_DISCONNECTED) {}

void site_disconnected::recalculate(const context::sublocation& sublocation,
                                    site_disconnected_record& record, const timestamp& t) {
    bool all_down = true;
    // The walk stops at the first responsive bridge. An empty hash leaves all_down true, so a site
    // without any bridge status is raised. Example: B1 false and B2 true give all_down false and a
    // clear if the record is raised; B1 false alone gives a set if it is not.
    record.for_each_bridge_status([&all_down](const std::string&, bool responsive) {
        if (responsive) {
            all_down = false;
            return false;
        }
        return true;
    });
    if (all_down && !record.is_raised()) {
        get_events_distributor().distribute(event_verb::set, sublocation, record, get_event_severity(), t);
    } else if (!all_down && record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, sublocation, record, get_event_severity(), t);
    }
}

void site_disconnected::recalculate(const std::string& sublocation_uid,
                                    site_disconnected_record& record, const timestamp& t) {
    // Looks the sublocation up by uid for the distributor.
    recalculate(get_context().get_sublocations().get(sublocation_uid), record, t);
}

void site_disconnected::on_sublocation_update_after(const context::sublocation& sublocation, const timestamp& t) {
    auto record = site_disconnected_record_of(get_context(), sublocation.get_uid());
    // A sublocation update resets the deletion flag and rebuilds the hash from scratch, so bridges
    // no longer listed are dropped.
    record.set_site_is_deleting(false);
    record.clear_bridges_statuses();
    sublocation.for_each_anchor([this, &record](const std::string& uid) {
        // A listed anchor that is not registered is no bridge of the site.
        const auto anchor = get_context().get_anchors().try_get(uid);
        // Bridges without a MAC are left out as well, matching on_anchor_update_after, which
        // treats an empty MAC as a deletion.
        if (anchor && anchor->is_bridge() && !anchor->get_mac().empty()) {
            record.set_bridge_status(uid, anchor->get_responsive());
        }
        return true;
    });
    recalculate(sublocation, record, t);
}

void site_disconnected::on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) {
    auto record = site_disconnected_record_of(get_context(), sublocation.get_uid());
    if (record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, sublocation, record, get_event_severity(), t);
    }
    // The flag is set after the clear. Once anchor deletions empty the hash, recalculate would see
    // all bridges down and raise again, and the flag keeps on_anchor_update_after and
    // on_anchor_delete_before from recalculating.
    record.set_site_is_deleting(true);
}

void site_disconnected::on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp&) {
    // Removes the record once the site is gone.
    site_disconnected_record_of(get_context(), sublocation_uid).remove();
}

void site_disconnected::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    // An anchor that loses its MAC is handled as if it were deleted: its status is dropped and the
    // site is recalculated.
    if (anchor.get_mac().empty()) {
        on_anchor_delete_before(anchor, t);
        return;
    }
    const auto sublocation_uid = anchor.get_sublocation_uid();
    auto record = site_disconnected_record_of(get_context(), sublocation_uid);
    if (record.get_site_is_deleting()) {
        return;
    }
    if (anchor.is_bridge()) {
        // The bridge's status is added or overwritten, and the site is judged again.
        record.set_bridge_status(anchor.get_uid(), anchor.get_responsive());
        recalculate(sublocation_uid, record, t);
    } else if (record.has_bridge_status(anchor.get_uid())) {
        // It used to be a bridge.
        record.delete_bridge_status(anchor.get_uid());
        recalculate(sublocation_uid, record, t);
    }
}

void site_disconnected::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    const auto sublocation_uid = anchor.get_sublocation_uid();
    auto record = site_disconnected_record_of(get_context(), sublocation_uid);
    // The status is deleted even during site deletion; only the recalculation is skipped then.
    record.delete_bridge_status(anchor.get_uid());
    if (!record.get_site_is_deleting()) {
        recalculate(sublocation_uid, record, t);
    }
}

} // namespace orv::events
