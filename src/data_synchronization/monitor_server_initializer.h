#pragma once

#include <json/json.h>

namespace orv {

namespace monitor_server {
class monitor_server;
}
namespace utils {
class logger;
}

namespace data_synchronization {

// Queues the snapshot of every company for the monitor server at the start of a
// normal run.
class monitor_server_initializer {
public:
    explicit monitor_server_initializer(utils::logger& logger);

    // `snapshots` is the company list with each company's snapshot embedded as its
    // member "snapshot" (whose "company" already carries "server_uid"); each snapshot
    // is queued in list order as compact JSON.
    void initialize(monitor_server::monitor_server& server, const Json::Value& snapshots);

private:
    utils::logger& m_logger;
};

} // namespace data_synchronization
} // namespace orv
