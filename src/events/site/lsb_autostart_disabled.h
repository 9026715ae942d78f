#pragma once

#include "events/context_rule.h"

#include <boost/signals2/connection.hpp>

#include <string>

namespace orv::context::events {
class event_record;
}

namespace orv::events {

// Sends LSB_AUTOSTART_DISABLED (a one-shot message) whenever the location
// service of a sublocation is reported started while the TDOA settings of its
// project have autostart off. Listens to the distributor's paired clears.
class lsb_autostart_disabled : public context_rule {
public:
    lsb_autostart_disabled(context::accessor& context, events_distributor& distributor,
                           data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;

    // Slot of the distributor's paired-clear signal.
    void on_paired_event_clear(const context::sublocation& sublocation,
                               context::events::event_record& on_record,
                               context::events::event_record& off_record, const timestamp& t);

private:
    boost::signals2::scoped_connection m_sublocation_paired_event_clear_connection;
};

} // namespace orv::events
