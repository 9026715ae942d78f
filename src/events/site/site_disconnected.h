#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"

#include <functional>
#include <memory>
#include <string>

namespace orv::events {

// The record of SITE_DISCONNECTED: none of the site's bridges responds. Keeps the responsiveness of each bridge
// in an extra hash at the prefix + ":bridges_statuses".
class site_disconnected_record : public context::events::event_record {
public:
    // (bridge uid, responsive) -> false to stop.
    using bridge_status_callback = std::function<bool(const std::string&, bool)>;

    struct keys {
        static std::string prefix(const std::string& owner);
        static redis::key data(const std::string& owner);
        static redis::key bridges_statuses(const std::string& owner);
    };

    site_disconnected_record(const std::string& sublocation_uid, redis::context& redis_context,
                             context::accessor& context);

    bool get_site_is_deleting() const;
    void set_site_is_deleting(bool value);

    bool has_bridge_status(const std::string& bridge_uid) const;
    void set_bridge_status(const std::string& bridge_uid, bool responsive);
    void delete_bridge_status(const std::string& bridge_uid);
    // Deletes the whole statuses hash.
    void clear_bridges_statuses();
    // In ascending uid order; returns false when the callback stopped the walk.
    bool for_each_bridge_status(const bridge_status_callback& callback) const;

private:
    redis::bool_wrapper m_site_is_deleting;
    std::unique_ptr<redis::hash> m_bridges_statuses;
};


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
    void recalculate(const context::sublocation& sublocation, site_disconnected_record& record,
                     const timestamp& t);
    void recalculate(const std::string& sublocation_uid, site_disconnected_record& record,
                     const timestamp& t);
};

} // namespace orv::events
