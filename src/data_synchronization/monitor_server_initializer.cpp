/*
 * Sends each company's embedded snapshot, from the given list, to the monitor server as compact
 * JSON.
 */
#include "data_synchronization/monitor_server_initializer.h"

#include "monitor_server/monitor_server.h"
#include "utils/json.h"
#include "utils/logger.h"

namespace orv::data_synchronization {

monitor_server_initializer::monitor_server_initializer(utils::logger& logger) : m_logger(logger) {}

void monitor_server_initializer::initialize(monitor_server::monitor_server& server, const Json::Value& snapshots) {
    // The returned object is held until the function returns, so the logger's function entry spans
    // the whole loop.
    auto indent = m_logger.enter_function("monitor_server_initializer::initialize");
    for (const auto& company : snapshots["companies"]) {
        server.send_snapshot(utils::json_to_string(company["snapshot"]));
    }
}

} // namespace orv::data_synchronization
