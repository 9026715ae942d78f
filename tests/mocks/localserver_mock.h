/*
 * GoogleMock double of the local server client: each query returns whatever Json::Value a test
 * scripts, and post_shm_status returns a scripted success flag.
 */
#pragma once

#include "localserver.h"

#include <gmock/gmock.h>

namespace orv::test {

class localserver_mock : public orv::localserver {
public:
    MOCK_METHOD(Json::Value, get_tdoa_settings, (), (override));
    MOCK_METHOD(Json::Value, get_tdoa_schedules, (), (override));
    MOCK_METHOD(Json::Value, get_nodes, (), (override));
    MOCK_METHOD(Json::Value, get_companies, (), (override));
    MOCK_METHOD(Json::Value, get_company_snapshot, (const std::string& company_uid), (override));
    MOCK_METHOD(Json::Value, get_trackables, (), (override));
    MOCK_METHOD(Json::Value, get_network_settings, (), (override));
    MOCK_METHOD(Json::Value, get_node_parameters,
                (const std::vector<std::string>& macs, const std::vector<std::string>& fields),
                (override));
    MOCK_METHOD(bool, post_shm_status,
                (const std::string& anchor_uid, const std::vector<std::string>& alarms),
                (override));
    // Mocked like the queries, so code that wraps its calls in retry_until_success gets the
    // scripted value and never runs the wrapped operation unless retry_runs_operation set that up.
    MOCK_METHOD(Json::Value, retry_until_success, (const std::function<Json::Value()>& operation),
                (override));

    // Makes retry_until_success run the operation once, as a client that never
    // needs a second attempt would.
    void retry_runs_operation() {
        // This only sets a default action, so an EXPECT_CALL with its own action still takes
        // precedence over it.
        ON_CALL(*this, retry_until_success(::testing::_))
            .WillByDefault([](const std::function<Json::Value()>& operation) { return operation(); });
    }
};

} // namespace orv::test
