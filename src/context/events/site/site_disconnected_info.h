#pragma once

#include "context/events/event_record.h"

#include <functional>
#include <memory>
#include <string>

namespace orv::context::events {

// None of the site's bridges responds. Keeps the responsiveness of each bridge
// in an extra hash at the prefix + ":bridges_statuses".
class site_disconnected_info : public event_record {
public:
    // (bridge uid, responsive) -> false to stop.
    using bridge_status_callback = std::function<bool(const std::string&, bool)>;

    struct keys {
        static std::string prefix(const std::string& owner);
        static redis::key data(const std::string& owner);
        static redis::key bridges_statuses(const std::string& owner);
    };

    site_disconnected_info(const std::string& sublocation_uid, redis::context& redis_context,
                           accessor& context);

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

} // namespace orv::context::events
