/*
 * Implements the local server client on top of server. Each GET operation fetches one fixed path,
 * then either parses the whole answer (get_json, read_answer) or splits its list member into
 * per-element texts (get_list, read_list_answer). Both ways apply check_shape, so an answer that
 * is not an object, or whose list member has the wrong type, throws with the operation's name.
 * post_shm_status builds its body by hand and turns every failure into false; retries go through
 * request_retry on the shared stop flag.
 */
#include "clients/localserver_impl.h"

#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/json_partial.h"

#include <sstream>
#include <utility>

namespace orv {

localserver_impl::localserver_impl(std::string protocol, std::string address, std::string login,
                                   std::string password, std::uint32_t port,
                                   utils::logger& logger, zmq_socket_ptr zmq_debug_socket,
                                   bool dry_run, timeout request_timeout,
                                   std::atomic<bool>& should_stop, retry_sleeper sleeper,
                                   std::chrono::milliseconds retry_period, tls_options tls)
    : server(std::move(protocol), std::move(address), std::move(login), std::move(password), port,
             logger, std::move(zmq_debug_socket), dry_run, request_timeout, std::move(tls)),
      m_retry(should_stop, std::move(sleeper), retry_period) {
    abandon_requests_when_set(should_stop);
}

namespace {

// An absent list member passes; only a present one of the wrong type, or an answer that is not an
// object, throws. For get_nodes, {} passes but {"nodes": {}} does not.
void check_shape(const std::string& name, const Json::Value& answer, const char* list, bool list_is_object) {
    const Json::ValueType type = list_is_object ? Json::objectValue : Json::arrayValue;
    if (!answer.isObject() || (answer.isMember(list) && answer[list].type() != type)) {
        ORV_THROW_MSG("In " + name + ", the answer has the wrong shape: not an object whose \"" + list +
                      "\" is " + (type == Json::arrayValue ? "an array" : "an object"));
    }
}

// For macs {"aa"} and fields {"x"} this gives
// "/api/hw_params/?fields[]=hw_info&mac[]=aa&fields[]=x"; values are appended as given.
std::string node_parameters_path(const std::vector<std::string>& macs, const std::vector<std::string>& fields) {
    // "hw_info" is always requested, even when it is also among the fields.
    std::string path = "/api/hw_params/?fields[]=hw_info";
    for (const auto& mac : macs) {
        path += "&mac[]=" + mac;
    }
    for (const auto& field : fields) {
        path += "&fields[]=" + field;
    }
    return path;
}

} // namespace

Json::Value localserver_impl::read_answer(const std::string& name, const std::string& text, const char* list,
                                          bool list_is_object) {
    auto parsed = utils::json_try_parse(text);
    // A parse error goes to throw_parse_failure with the operation's name, before any shape check.
    if (!parsed.ok) {
        throw_parse_failure(name, parsed.error);
    }
    check_shape(name, parsed.result, list, list_is_object);
    return std::move(parsed.result);
}

std::vector<std::string> localserver_impl::read_list_answer(const std::string& name, const std::string& text,
                                                            const char* list) {
    utils::split_list split;
    try {
        split = utils::json_split_list(text, list);
    } catch (const exception& e) {
        throw_parse_failure(name, e.what());
    }
    // The remainder is checked with the list as an array, so the list calls never accept an object
    // list.
    check_shape(name, split.rest, list, false);
    return std::move(split.elements);
}

Json::Value localserver_impl::get_json(const std::string& name, const std::string& path, const char* list,
                                       bool list_is_object) {
    std::stringstream answer;
    curl_get_request(path, answer);
    return read_answer(name, answer.str(), list, list_is_object);
}

std::vector<std::string> localserver_impl::get_list(const std::string& name, const std::string& path,
                                                    const char* list) {
    std::string text;
    {
        // The stream is destroyed before splitting, so only the copied text is held while the
        // elements are built.
        std::stringstream answer;
        curl_get_request(path, answer);
        text = answer.str();
    }
    return read_list_answer(name, text, list);
}

Json::Value localserver_impl::get_tdoa_settings() {
    return get_json("get_tdoa_settings", "/api/private/tdoa/settings/", "tdoa_settings");
}

Json::Value localserver_impl::get_tdoa_schedules() {
    return get_json("get_tdoa_schedules", "/api/private/tdoa/schedules/", "tdoa_schedules");
}

Json::Value localserver_impl::get_nodes() {
    return get_json("get_nodes", "/api/private/nodes/", "nodes");
}

Json::Value localserver_impl::get_companies() {
    return get_json("get_companies", "/api/private/companies/", "companies");
}

Json::Value localserver_impl::get_company_snapshot(const std::string& company_uid) {
    // The snapshot's "company" member is an object, unlike the other lists, hence list_is_object.
    return get_json("get_company_snapshot", "/api/private/companies/snapshot/" + company_uid, "company",
                    true);
}

Json::Value localserver_impl::get_trackables() {
    return get_json("get_trackables", "/api/private/track_obj/", "trackableObjects");
}

Json::Value localserver_impl::get_network_settings() {
    return get_json("get_network_settings", "/api/private/network_settings/", "network_settings");
}

Json::Value localserver_impl::get_node_parameters(const std::vector<std::string>& macs,
                                                  const std::vector<std::string>& fields) {
    return get_json("get_node_parameters", node_parameters_path(macs, fields), "node_parameters");
}

std::vector<std::string> localserver_impl::get_nodes_list() {
    return get_list("get_nodes", "/api/private/nodes/", "nodes");
}

std::vector<std::string> localserver_impl::get_trackables_list() {
    return get_list("get_trackables", "/api/private/track_obj/", "trackableObjects");
}

std::vector<std::string> localserver_impl::get_node_parameters_list(const std::vector<std::string>& macs,
                                                                   const std::vector<std::string>& fields) {
    return get_list("get_node_parameters", node_parameters_path(macs, fields), "node_parameters");
}

bool localserver_impl::post_shm_status(const std::string& anchor_uid,
                                       const std::vector<std::string>& alarms) {
    try {
        // Each alarm is written as a JSON string, so a quote or backslash in an
        // alarm text cannot break the body.
        std::string body = "{\"alarms\": [";
        // The flag skips the comma before the first element; with no alarms the body is {"alarms":
        // []}.
        bool first = true;
        for (const auto& alarm : alarms) {
            if (!first) {
                body += ',';
            }
            first = false;
            body += utils::json_to_string(Json::Value(alarm));
        }
        body += "]}";

        std::stringstream answer;
        curl_put_request("/api/private/win_anchors/shm_status/" + anchor_uid, answer, body);
        // The answer is not read; reaching this return means the PUT completed.
        return true;
    } catch (...) {
        // Any exception, from building the body or from the request, is logged and turned into
        // false.
        get_logger().log_exception();
        return false;
    }
}

Json::Value localserver_impl::retry_until_success(const std::function<Json::Value()>& operation) {
    return m_retry.until_success(operation, get_logger());
}

} // namespace orv
