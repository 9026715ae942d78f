#pragma once

#include "data_synchronization/context_updater.h"
#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/data_synchronizer.h"
#include "data_synchronization/modules_context_updater.h"
#include "data_synchronization/service_info_getter.h"
#include "data_synchronization/system_resources_updater.h"
#include "redis/context.h"
#include "utils/message_stream.h"
#include "utils/noncopyable.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace orv {
class localserver;
namespace monitor_server {
class monitor_server;
}
namespace environment {
class filesystem;
class system;
} // namespace environment
namespace utils {
class events_loop;
class logger;
} // namespace utils
namespace context {
class accessor;
}
} // namespace orv

namespace orv::data_synchronization {

// The front of data synchronisation during a normal run: loads the site from the
// local server at start, follows the notification stream, keeps the modules and
// the host's resources current, and announces every change of the context
// through its distributor.
class data_synchronizer_impl : public data_synchronizer,
                               public utils::message_stream::observer,
                               utils::noncopyable {
public:
    // Registers itself with the notification stream last.
    data_synchronizer_impl(const std::string& agent_uid, context::accessor& context,
                           monitor_server::monitor_server& monitor_server, localserver& local_server,
                           environment::filesystem& filesystem, environment::system& system,
                           utils::message_stream& message_stream, utils::events_loop& events_loop,
                           utils::logger& logger, const std::vector<std::string>& additional_modules);
    ~data_synchronizer_impl() override;

    void add_subscriber(context_updates_subscriber& subscriber) override;
    // The snapshots are queued for the monitor server, then the context is loaded
    // and the periodic updaters start. Failures (also "Stopped") propagate.
    void initialize_context() override;
    // {"companies": [{"uid", ..., "snapshot": {"company": {"server_uid": agent_uid, ...}}}]}
    Json::Value get_companies_snapshots(const std::string& agent_uid);

    // A notification is queued for the monitor server before the context is
    // updated; when queueing fails the context is not updated for it.
    void on_notify(const std::string& message, const Json::Value& json) override;
    // Parameter messages only update the context.
    void on_param_p(const std::string& message, const Json::Value& json) override;
    void on_unknown_type(const std::string& message, const Json::Value& json) override;
    // A batch's Redis writes go out together at its end, and its queued items
    // are committed in one transaction each. Writes that Redis refused take
    // with them the notifications they came from and the events their rules
    // raised: those events are not queued, and the notifications are counted as
    // refused, not applied.
    void on_batch_begin() override;
    void on_batch_end() override;
    // Ranging reports ("WIN" "RNG_RPT" with a well-formed time and MAC).
    bool ignores_notify(std::string_view body) const override;
    // Radio messages, read from their text: the monitor server wants none of them.
    bool take_notify(std::string_view body) override;

private:
    // Hears whether Redis stored the batch's writes sent so far.
    void on_writes_sent(redis::context::flush_outcome outcome);
    // Counts a notification applied: at once outside a batch, once Redis has
    // stored its writes within one.
    void count_applied(const std::string& object, const std::string& action);
    void count_unconfirmed_as_applied();

    std::string m_agent_uid;
    context::accessor& m_context;
    monitor_server::monitor_server& m_monitor_server;
    localserver& m_local_server;
    utils::logger& m_logger;
    context_updates_distributor m_context_updates_distributor;
    context_updater m_updater;
    std::unique_ptr<service_info_getter> m_service_info_getter;
    modules_context_updater m_modules_updater;
    system_resources_updater m_system_resources_updater;
    int m_batch_depth = 0;
    // The notifications of the open batch applied since Redis last stored its
    // writes: object and action.
    std::vector<std::pair<std::string, std::string>> m_unconfirmed;
};

} // namespace orv::data_synchronization
