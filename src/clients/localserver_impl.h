#pragma once

#include "clients/localserver.h"
#include "clients/request_retry.h"
#include "clients/server.h"

#include <atomic>

namespace orv {

// The local server client: one request per operation, answers parsed as JSON.
// The retry sleeper can be replaced (tests); it is handed the retry period.
// Without one, a retry pause ends early once the stop flag is set.
class localserver_impl : public localserver, public server {
public:
    localserver_impl(std::string protocol, std::string address, std::string login,
                     std::string password, std::uint32_t port, utils::logger& logger,
                     zmq_socket_ptr zmq_debug_socket, bool dry_run, timeout request_timeout,
                     std::atomic<bool>& should_stop, retry_sleeper sleeper = {},
                     std::chrono::milliseconds retry_period = constants::request_retry_period,
                     tls_options tls = {});

    Json::Value get_tdoa_settings() override;
    Json::Value get_tdoa_schedules() override;
    Json::Value get_nodes() override;
    Json::Value get_companies() override;
    Json::Value get_company_snapshot(const std::string& company_uid) override;
    Json::Value get_trackables() override;
    Json::Value get_network_settings() override;
    Json::Value get_node_parameters(const std::vector<std::string>& macs,
                                    const std::vector<std::string>& fields) override;
    std::vector<std::string> get_nodes_list() override;
    std::vector<std::string> get_trackables_list() override;
    std::vector<std::string> get_node_parameters_list(const std::vector<std::string>& macs,
                                                      const std::vector<std::string>& fields) override;
    bool post_shm_status(const std::string& anchor_uid,
                         const std::vector<std::string>& alarms) override;
    Json::Value retry_until_success(const std::function<Json::Value()>& operation) override;

    // An answer's text read as the calls above read it: parsed whole and its
    // "list" member checked to be an array (an object with list_is_object), or
    // split into the element texts of that array. Throws orv::exception
    // "In <name>, ..." for a text that is not such an answer.
    static Json::Value read_answer(const std::string& name, const std::string& text, const char* list,
                                   bool list_is_object = false);
    static std::vector<std::string> read_list_answer(const std::string& name, const std::string& text,
                                                     const char* list);

private:
    // The answer must be a JSON object whose member `list` (when present) is an
    // array (an object when `list_is_object`); an answer of another shape fails
    // like an unparsable one, so that the caller's retry asks again instead of
    // reading half of it.
    Json::Value get_json(const std::string& name, const std::string& path, const char* list,
                         bool list_is_object = false);
    // The elements of such an answer's array `list`, as texts.
    std::vector<std::string> get_list(const std::string& name, const std::string& path, const char* list);

    request_retry m_retry;
};

} // namespace orv
