/*
 * Rule that sets the LSB pair once every master of the sublocation it walks is stopped; unknown
 * masters also agree.
 */
#include "events/site/lsb_stopped.h"

namespace orv::events {

lsb_stopped::lsb_stopped(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : lsb_rule(context, distributor, synchronizer, logger, LSB_STOPPED, event_verb::set) {}

bool lsb_stopped::agrees(master_state state) const { return state != master_state::running; }

} // namespace orv::events
