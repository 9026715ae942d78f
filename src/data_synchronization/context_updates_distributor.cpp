/*
 * Hands each change to the site context to every registered subscriber in the order they were
 * added, with the change's own time. Each notify_ method names its kind and wraps the matching
 * subscriber hook in a call that for_each_subscriber makes once per subscriber. A subscriber's
 * failure is logged with its index, kind and type, and the rest are still called.
 * writes_refused_exception and stopped_exception instead stop the pass and reach the caller of
 * notify_.
 */
#include "data_synchronization/context_updates_distributor.h"

#include "utils/exceptions.h"

#include <boost/core/demangle.hpp>

#include <typeinfo>

namespace orv::data_synchronization {

// The clock is given only to the failure log, not to the announcements, which carry their own
// stamps.
context_updates_distributor::context_updates_distributor(utils::logger& logger, clock now)
    : m_logger(logger), m_failures(logger, std::move(now)) {}

void context_updates_distributor::add_subscriber(context_updates_subscriber& subscriber) {
    // There is no duplicate check: a subscriber added twice is called twice for every change. One
    // added while an update is being distributed is called in that same pass, because the loop
    // reads the size on every turn.
    m_subscribers.emplace_back(subscriber);
}

void context_updates_distributor::for_each_subscriber(
    const char* kind, const std::function<void(context_updates_subscriber&)>& call) {
    // By index: a subscriber may register another one while being called.
    for (std::size_t i = 0; i < m_subscribers.size(); ++i) {
        // Binds the subscriber object that get() returns, not the vector slot. If the call adds a
        // subscriber and the vector reallocates, this reference stays valid.
        auto& subscriber = m_subscribers[i].get();
        // Any other exception is caught per subscriber, so one failing hook does not keep later
        // subscribers from seeing the change.
        try {
            call(subscriber);
        } catch (const writes_refused_exception&) {
            // Redis holds none of the update's writes: the subscribers left would
            // judge a state it does not hold, and raise events for it.
            throw;
        } catch (const stopped_exception&) {
            // A stop gave up the update's writes: the same.
            throw;
        } catch (...) {
            // The type name is read and demangled only on failure, so the log can tell which
            // subscriber class threw.
            const auto name = boost::core::demangle(typeid(subscriber).name());
            // The first argument keys the failure by index and kind: subscriber 2 failing a
            // heartbeat gives "2 heartbeat" with "context update heartbeat: subscriber 2 (its
            // type) failed". A failure of the same subscriber for another kind gets another key.
            m_failures.log_exception(std::to_string(i) + " " + kind,
                                     "context update " + std::string(kind) + ": subscriber " + std::to_string(i) +
                                         " (" + name + ") failed");
        }
    }
}

// Each kind string is the hook's name without its "on_" prefix. It appears in the failure key and
// message, so it must stay unique per notify_ method to keep their failures apart.
void context_updates_distributor::notify_anchor_update_after(const context::anchor& anchor, const timestamp& stamp) {
    for_each_subscriber("anchor_update_after", [&](context_updates_subscriber& s) { s.on_anchor_update_after(anchor, stamp); });
}

// A "before" announcement passes the record itself, so subscribers can read it while it still
// exists.
void context_updates_distributor::notify_anchor_delete_before(const context::anchor& anchor, const timestamp& stamp) {
    for_each_subscriber("anchor_delete_before", [&](context_updates_subscriber& s) { s.on_anchor_delete_before(anchor, stamp); });
}

void context_updates_distributor::notify_trackable_update_after(const context::trackable& trackable,
                                                                const timestamp& stamp) {
    for_each_subscriber("trackable_update_after", [&](context_updates_subscriber& s) { s.on_trackable_update_after(trackable, stamp); });
}

void context_updates_distributor::notify_trackable_delete_before(const context::trackable& trackable,
                                                                 const timestamp& stamp) {
    for_each_subscriber("trackable_delete_before", [&](context_updates_subscriber& s) { s.on_trackable_delete_before(trackable, stamp); });
}

// The node announcement passes the anchor the node serves.
void context_updates_distributor::notify_node_announce(const context::anchor& anchor, const timestamp& stamp) {
    for_each_subscriber("node_announce", [&](context_updates_subscriber& s) { s.on_node_announce(anchor, stamp); });
}

// The synchronised flag is passed through unchanged to each subscriber together with the anchor.
void context_updates_distributor::notify_heartbeat(const context::anchor& anchor, bool synchronised,
                                                   const timestamp& stamp) {
    for_each_subscriber("heartbeat", [&](context_updates_subscriber& s) { s.on_heartbeat(anchor, synchronised, stamp); });
}

// This announcement passes the node itself, not an anchor or trackable.
void context_updates_distributor::notify_bat_parameter_received(const context::node& node, const timestamp& stamp) {
    for_each_subscriber("bat_parameter_received", [&](context_updates_subscriber& s) { s.on_bat_parameter_received(node, stamp); });
}

void context_updates_distributor::notify_node_delete_before(const context::node& node, const timestamp& stamp) {
    for_each_subscriber("node_delete_before", [&](context_updates_subscriber& s) { s.on_node_delete_before(node, stamp); });
}

void context_updates_distributor::notify_sublocation_update_after(const context::sublocation& sublocation,
                                                                  const timestamp& stamp) {
    for_each_subscriber("sublocation_update_after", [&](context_updates_subscriber& s) { s.on_sublocation_update_after(sublocation, stamp); });
}

void context_updates_distributor::notify_sublocation_delete_before(const context::sublocation& sublocation,
                                                                   const timestamp& stamp) {
    for_each_subscriber("sublocation_delete_before", [&](context_updates_subscriber& s) { s.on_sublocation_delete_before(sublocation, stamp); });
}

// Unlike delete_before, the "after" announcement passes only the uid, not a record.
void context_updates_distributor::notify_sublocation_delete_after(const std::string& sublocation_uid,
                                                                  const timestamp& stamp) {
    for_each_subscriber("sublocation_delete_after", [&](context_updates_subscriber& s) { s.on_sublocation_delete_after(sublocation_uid, stamp); });
}

void context_updates_distributor::notify_location_update_after(const context::location& location,
                                                               const timestamp& stamp) {
    for_each_subscriber("location_update_after", [&](context_updates_subscriber& s) { s.on_location_update_after(location, stamp); });
}

void context_updates_distributor::notify_location_delete_before(const context::location& location,
                                                                const timestamp& stamp) {
    for_each_subscriber("location_delete_before", [&](context_updates_subscriber& s) { s.on_location_delete_before(location, stamp); });
}

// This has the same shape as the sublocation pair: "before" passes the location, "after" only its
// uid.
void context_updates_distributor::notify_location_delete_after(const std::string& location_uid,
                                                               const timestamp& stamp) {
    for_each_subscriber("location_delete_after", [&](context_updates_subscriber& s) { s.on_location_delete_after(location_uid, stamp); });
}

// The TDOA settings, schedule and network settings have update and delete_before announcements
// here, but no delete_after.
void context_updates_distributor::notify_tdoa_settings_update_after(const context::tdoa_settings& settings,
                                                                    const timestamp& stamp) {
    for_each_subscriber("tdoa_settings_update_after", [&](context_updates_subscriber& s) { s.on_tdoa_settings_update_after(settings, stamp); });
}

void context_updates_distributor::notify_tdoa_settings_delete_before(const context::tdoa_settings& settings,
                                                                     const timestamp& stamp) {
    for_each_subscriber("tdoa_settings_delete_before", [&](context_updates_subscriber& s) { s.on_tdoa_settings_delete_before(settings, stamp); });
}

void context_updates_distributor::notify_tdoa_schedule_update_after(const context::tdoa_schedule& schedule,
                                                                    const timestamp& stamp) {
    for_each_subscriber("tdoa_schedule_update_after", [&](context_updates_subscriber& s) { s.on_tdoa_schedule_update_after(schedule, stamp); });
}

void context_updates_distributor::notify_tdoa_schedule_delete_before(const context::tdoa_schedule& schedule,
                                                                     const timestamp& stamp) {
    for_each_subscriber("tdoa_schedule_delete_before", [&](context_updates_subscriber& s) { s.on_tdoa_schedule_delete_before(schedule, stamp); });
}

void context_updates_distributor::notify_network_settings_update_after(const context::network_settings& settings,
                                                                       const timestamp& stamp) {
    for_each_subscriber("network_settings_update_after", [&](context_updates_subscriber& s) { s.on_network_settings_update_after(settings, stamp); });
}

void context_updates_distributor::notify_network_settings_delete_before(const context::network_settings& settings,
                                                                        const timestamp& stamp) {
    for_each_subscriber("network_settings_delete_before", [&](context_updates_subscriber& s) { s.on_network_settings_delete_before(settings, stamp); });
}

// Module changes follow the same update_after and delete_before pattern, each passing the module
// record.
void context_updates_distributor::notify_module_update_after(const context::module& module, const timestamp& stamp) {
    for_each_subscriber("module_update_after", [&](context_updates_subscriber& s) { s.on_module_update_after(module, stamp); });
}

void context_updates_distributor::notify_module_delete_before(const context::module& module, const timestamp& stamp) {
    for_each_subscriber("module_delete_before", [&](context_updates_subscriber& s) { s.on_module_delete_before(module, stamp); });
}

// This carries only the time, so subscribers must read the modules' state themselves.
void context_updates_distributor::notify_modules_info_updated(const timestamp& stamp) {
    for_each_subscriber("modules_info_updated", [&](context_updates_subscriber& s) { s.on_modules_info_updated(stamp); });
}

// Like modules_info_updated, this passes no record, only the stamp.
void context_updates_distributor::notify_system_resources_updated(const timestamp& stamp) {
    for_each_subscriber("system_resources_updated", [&](context_updates_subscriber& s) { s.on_system_resources_updated(stamp); });
}

} // namespace orv::data_synchronization
