#pragma once

#include "events/context_rule.h"

#include <string>

namespace orv::context::events {
class site_disconnected_info;
}

namespace orv::events {

// Raises SITE_DISCONNECTED for a sublocation none of whose bridges responds.
// The responsiveness of each bridge is kept in the record's bridge statuses;
// a site without any stored status counts as disconnected.
class site_disconnected : public context_rule {
public:
    site_disconnected(context::accessor& context, events_distributor& distributor,
                      data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_sublocation_update_after(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;
    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;

private:
    void recalculate(const context::sublocation& sublocation, context::events::site_disconnected_info& record,
                     const timestamp& t);
    void recalculate(const std::string& sublocation_uid, context::events::site_disconnected_info& record,
                     const timestamp& t);
};

} // namespace orv::events
