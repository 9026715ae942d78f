/*
 * Raises UNRESPONSIVE_NODE for an anchor that stays unresponsive longer than a fixed time. The
 * record keeps a countdown flag and the time the countdown started. judge starts, checks or
 * forgets that countdown and returns whether the anchor should stay in m_counting. Anchor updates
 * and the periodic tick both go through judge, the tick only for anchors still counting, so the
 * time limit is checked even without updates. Deleting an anchor drops its record and its counting
 * mark.
 */
#include "events/win/unresponsive_node.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

#include <chrono>

namespace orv::events {

using context::events::make_event_record;

unresponsive_node_record::unresponsive_node_record(const std::string& anchor_uid, redis::context& redis_context,
                                                   context::accessor& context)
    : event_record(anchor_uid, UNRESPONSIVE_NODE, redis_context, context),
      m_is_anchor_unresponsive(extra_field("is_anchor_unresponsive")),
      m_anchor_became_unresponsive_time(extra_field("anchor_became_unresponsive_time")) {}

bool unresponsive_node_record::get_is_anchor_unresponsive() const { return m_is_anchor_unresponsive.get(); }
void unresponsive_node_record::set_is_anchor_unresponsive(bool value) { m_is_anchor_unresponsive.set(value); }

utils::timestamp unresponsive_node_record::get_anchor_became_unresponsive_time() const {
    return m_anchor_became_unresponsive_time.get();
}

void unresponsive_node_record::set_anchor_became_unresponsive_time(const timestamp& time) {
    m_anchor_became_unresponsive_time.set(time);
}

unresponsive_node::unresponsive_node(context::accessor& context, events_distributor& distributor,
                                     data_synchronization::data_synchronizer& synchronizer,
                                     utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, UNRESPONSIVE_NODE) {}

void unresponsive_node::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    // The result decides whether the tick re-judges this anchor.
    m_counting.set(anchor.get_uid(), judge(anchor, t));
}

bool unresponsive_node::judge(const context::anchor& anchor, const timestamp& t) {
    if (!anchor_rule_patterns::mac_check(*this, anchor, t)) {
        return false;
    }
    const auto& events = get_context().get_events();
    auto record = make_event_record<unresponsive_node_record>(events, anchor.get_uid());

    // Stops the countdown, skipping the write when the flag is already off.
    const auto forget_countdown = [&record] {
        if (record.get_is_anchor_unresponsive()) {
            record.set_is_anchor_unresponsive(false);
        }
    };

    // A responsive anchor ends both the countdown and any raised event, and needs no tick.
    if (anchor.get_responsive()) {
        forget_countdown();
        if (record.is_raised()) {
            get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
        }
        return false;
    }
    // The site's record is read only here: most anchors respond.
    using site_record = context::events::event_record_of<SITE_DISCONNECTED>;
    // While the site record is raised, the anchor stays counted but its countdown keeps
    // restarting, so it starts from scratch once the site is back.
    if (make_event_record<site_record>(events, anchor.get_sublocation_uid()).is_raised()) {
        // A disconnected site does not count its single anchors.
        forget_countdown();
        return true;
    }
    if (record.is_raised()) {
        // Only an update can end it.
        return false;
    }
    if (!record.get_is_anchor_unresponsive()) {
        record.set_is_anchor_unresponsive(true);
        // Starts the countdown at this judge time. The anchor stays counted so the tick can check
        // it later.
        record.set_anchor_became_unresponsive_time(t);
        return true;
    }
    // Example with a 60 s limit: a countdown started at 100 s raises at a tick at 161 s (61 s
    // elapsed) but waits at 160 s. Once the event is raised, later judges return false and the
    // tick stops counting the anchor.
    if (t - record.get_anchor_became_unresponsive_time() > constants::unresponsive_node::time_of_unresponsive) {
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t);
    }
    return true;
}

void unresponsive_node::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    anchor_rule_patterns::remove_anchor_event<unresponsive_node_record>(*this, anchor, t);
    m_counting.set(anchor.get_uid(), false);
}

void unresponsive_node::on_periodic_update(const timestamp& t) {
    auto& anchors = get_context().get_anchors();
    m_counting.for_each(get_context(), t, [&](const std::string& uid) {
        const auto anchor = anchors.try_get(uid);
        // An anchor deleted in the meantime yields false, as does a judge that no longer needs the
        // tick.
        return anchor && judge(*anchor, t);
    });
}

} // namespace orv::events
