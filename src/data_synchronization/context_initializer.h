#pragma once

#include "utils/json.h"
#include "utils/noncopyable.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace orv {
class localserver;
}

namespace orv::utils {
class logger;
}

namespace orv::context {
class accessor;
class company;
class project;
class location;
class sublocation;
class anchor;
class node;
} // namespace orv::context

namespace orv::data_synchronization {

class context_updates_distributor;

// The initial load of the site context: fetches every list from the local
// server, writes it into the context and removes whatever the local server no
// longer reports. Each kind is reconciled the same way: create or update what
// is reported, remember its key as seen, then delete every record not seen.
// Every change is announced through the distributor, stamped with the time of
// the announcement. Values that already hold what the answer says are not
// written again, so that reloading an unchanged site costs reads only.
class context_initializer : utils::noncopyable {
public:
    context_initializer(localserver& local_server, utils::logger& logger,
                        context_updates_distributor& context_updates_distributor);

    // The whole load. `snapshots` is {"companies": [{"uid", "snapshot"}, ...]}.
    void initialize(context::accessor& context, Json::Value snapshots);

    void initialize_tdoa_settings(context::accessor& context, Json::Value answer);
    void initialize_tdoa_schedules(context::accessor& context, Json::Value answer);
    void initialize_network_settings(context::accessor& context, Json::Value answer);
    void initialize_nodes(context::accessor& context, Json::Value answer);
    // An element naming a node that is not in the context is logged and skipped.
    void initialize_node_parameters(context::accessor& context, Json::Value answer);
    void initialize_trackables(context::accessor& context, Json::Value answer);
    void initialize_from_snapshots(context::accessor& context, Json::Value snapshots);

    // The deletion cascades, stamped with the current time.
    void delete_company(const context::company& company, context::accessor& context);
    void delete_project(const context::project& project, context::accessor& context);
    void delete_location(const context::location& location, context::accessor& context);
    void delete_sublocation(const context::sublocation& sublocation, context::accessor& context);
    void delete_anchor(const context::anchor& anchor, context::accessor& context);

    // The field names asked of the node parameters request, in this order.
    static const std::vector<std::string>& node_parameter_fields();

private:
    void apply_nodes(context::accessor& context, utils::json_elements elements);
    void apply_node_parameters(context::accessor& context, utils::json_elements elements);
    void apply_trackables(context::accessor& context, utils::json_elements elements);
    static void apply_node(context::accessor& context, const std::string& mac, const Json::Value& element);
    static void apply_node_parameters(context::node& node, const Json::Value& element);

    localserver& m_local_server;
    utils::logger& m_logger;
    context_updates_distributor& m_context_updates_distributor;
};

} // namespace orv::data_synchronization
