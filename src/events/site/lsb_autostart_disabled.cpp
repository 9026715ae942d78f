/*
 * Sends a one-shot LSB_AUTOSTART_DISABLED for a sublocation whenever the distributor reports a
 * paired clear whose off record is LSB_STARTED while the TDOA settings of the sublocation's
 * project have autostart off. The constructor subscribes to the distributor's paired-clear signal,
 * and each clear then goes through on_paired_event_clear; the rule's record is dropped after its
 * site is deleted.
 */
#include "events/site/lsb_autostart_disabled.h"

#include "context/accessor.h"
#include "context/events/event_record.h"
#include "context/location.h"
#include "context/objects_repository.h"
#include "context/sublocation.h"
#include "context/tdoa_settings.h"
#include "events/events_distributor.h"
#include "utils/logger.h"

namespace orv::events {

using context::events::event_record;
using context::events::event_record_of;
using context::events::make_event_record;

namespace {
// Builds the record of this rule's kind for the given sublocation uid from the context's events
// repository.
event_record_of<orv::events::LSB_AUTOSTART_DISABLED> lsb_autostart_disabled_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<event_record_of<orv::events::LSB_AUTOSTART_DISABLED>>(context.get_events(), uid);
}
} // namespace

// The scoped connection ends the subscription when the rule is destroyed, so the lambda's captured
// this is not called after that.
lsb_autostart_disabled::lsb_autostart_disabled(context::accessor& context, events_distributor& distributor,
                                               data_synchronization::data_synchronizer& synchronizer,
                                               utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, LSB_AUTOSTART_DISABLED),
      m_sublocation_paired_event_clear_connection(distributor.do_on_sublocation_paired_event_clear(
          [this](const context::sublocation& sublocation, event_record& on_record,
                 event_record& off_record, const timestamp& t) {
              on_paired_event_clear(sublocation, on_record, off_record, t);
          })) {}

void lsb_autostart_disabled::on_paired_event_clear(const context::sublocation& sublocation,
                                                   event_record&,
                                                   event_record& off_record,
                                                   const timestamp& t) {
    const auto kind = off_record.get_type();
    get_logger() << "CLEAR " << to_string(kind);
    // Only the clear of a pair whose off record is LSB_STARTED, as lsb_started moves it, reports a
    // start of the location service.
    if (kind != LSB_STARTED) {
        return;
    }
    auto& context = get_context();
    // The project is reached through the sublocation's location, and its TDOA settings decide
    // whether the start was expected.
    const auto project_uid = context.get_locations().get(sublocation.get_location_uid()).get_project_uid();
    if (context.get_tdoa_settings().get(project_uid).get_autostart()) {
        return;
    }
    get_logger() << "DISABLED " << to_string(kind);
    auto record = lsb_autostart_disabled_record_of(context, sublocation.get_uid());
    get_events_distributor().distribute(event_verb::send, sublocation, record, get_event_severity(), t,
                                        {"LSB started without autostart"});
}

void lsb_autostart_disabled::on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp&) {
    auto record = lsb_autostart_disabled_record_of(get_context(), sublocation_uid);
    // A raised record is cleared before it is removed.
    if (record.is_raised()) {
        record.clear();
    }
    record.remove();
}

} // namespace orv::events
