/*
 * Rule that clears the LSB pair once every master of the sublocation it walks runs; an unknown
 * master ends the walk unsatisfied.
 */
#include "events/site/lsb_started.h"

#include "context/sublocation.h"

namespace orv::events {

lsb_started::lsb_started(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : lsb_rule(context, distributor, synchronizer, logger, LSB_STARTED, event_verb::clear) {}

bool lsb_started::agrees(master_state state) const { return state == master_state::running; }

// A raised pair is cleared while the site still exists; then the base flags the record as
// deleting.
void lsb_started::on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) {
    if (start_record(sublocation.get_uid()).is_raised()) {
        distribute_pair(event_verb::clear, sublocation, t);
    }
    lsb_rule::on_sublocation_delete_before(sublocation, t);
}

} // namespace orv::events
