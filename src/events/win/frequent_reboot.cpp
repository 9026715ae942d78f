/*
 * Detects nodes that announce themselves again too soon after their last announcement and raises
 * FREQUENT_REBOOT for the anchor. The record stores the last announcement time in an extra field.
 * Each anchor update compares the node's announcement against it, stores the new one and may
 * raise. Raised anchors are noted in m_raised so the periodic tick can clear the event once the
 * stored announcement is old enough. Deleting an anchor drops both the record and that mark.
 */
#include "events/win/frequent_reboot.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

namespace orv::events {

namespace patterns = anchor_rule_patterns;

frequent_reboot_record::frequent_reboot_record(const std::string& anchor_uid, redis::context& redis_context,
                                               context::accessor& context)
    : event_record(anchor_uid, FREQUENT_REBOOT, redis_context, context),
      m_last_announce_time(extra_field("last_anounce_time")) {}

utils::timestamp frequent_reboot_record::get_last_announce_time() const { return m_last_announce_time.get(); }
void frequent_reboot_record::set_last_announce_time(const timestamp& time) { m_last_announce_time.set(time); }

frequent_reboot::frequent_reboot(context::accessor& context, events_distributor& distributor,
                                 data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, FREQUENT_REBOOT) {}

void frequent_reboot::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    if (!patterns::mac_check(*this, anchor, t)) {
        return;
    }
    auto& context = get_context();
    const auto& node = anchor.get_node();
    auto record = context::events::make_event_record<frequent_reboot_record>(context.get_events(), anchor.get_uid());
    const auto last = record.get_last_announce_time();
    const auto now = node.get_announce_time();
    // An unchanged announcement means no new announcement arrived since the last update, so
    // nothing is stored or judged.
    if (now == last) {
        return;
    }
    // No warm-up: the first update after the record was created only stores the announcement.
    record.set_last_announce_time(now);
    // Example with a 60 s limit: announcements at 1000 s and 1030 s are 30 s apart and raise. An
    // event that is already raised is not set again.
    if (now - last < constants::frequent_reboot::time_between_reboots && !record.is_raised()) {
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t);
        // Marks the anchor so on_periodic_update checks it for expiry.
        m_raised.set(anchor.get_uid(), true);
    }
}

void frequent_reboot::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<frequent_reboot_record>(*this, anchor, t);
    m_raised.set(anchor.get_uid(), false);
}

void frequent_reboot::on_periodic_update(const timestamp& t) {
    patterns::clear_expired<frequent_reboot_record>(*this, m_raised, t, [](const frequent_reboot_record& record) {
        // The event expires a fixed time after the last stored announcement. Each new announcement
        // is stored even while the event is raised, so it pushes the clear later.
        return record.get_last_announce_time() + constants::frequent_reboot::time_without_reboots;
    });
}

} // namespace orv::events
