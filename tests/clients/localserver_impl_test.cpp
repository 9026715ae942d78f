#include "clients/localserver_impl.h"

#include "standins/local_server.h"
#include "standins/site.h"
#include "support/child_process.h"
#include "support/curl_environment.h"
#include "support/quiet_logger.h"
#include "support/silent_listener.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orv::standins::local_server;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One company with one anchor, its node and parameters, and one of every other list.
Json::Value small_site() {
    return orv::utils::json_parse(R"({
      "name": "test site",
      "companies": [ { "uid": "C1", "name": "Company", "projects": [ { "uid": "P1", "name": "Project",
          "locations": [ { "uid": "L1", "name": "Hall", "sublocations": [ { "uid": "S1", "name": "Floor",
              "win_anchors": [ { "uid": "A1", "name": "Anchor", "type": "ANCHOR",
                                 "mac": "AA0000000001", "responsive": true } ] } ] } ] } ] } ],
      "nodes": [ { "mac_address": "AA0000000001", "node_id": 1, "uid": "A1", "name": "Anchor",
                   "project_uid": "P1", "company_uid": "C1", "parent_mac_address": "",
                   "status": { "low_bat": false } } ],
      "node_parameters": [ { "mac_address": "AA0000000001", "hw_info": { "value": { "hw": 1 } },
                             "fw_str": { "value": "1.0" } } ],
      "tdoa_settings": [ { "project_uid": "P1", "values": { "autostart": true,
                           "configured_state": "RUNNING", "active_schedule_uid": "T1",
                           "masters": [ { "anchor_uid": "A1" } ] } } ],
      "tdoa_schedules": [ { "uid": "T1", "name": "Schedule", "project_uid": "P1", "content": [] } ],
      "network_settings": [ { "project_uid": "P1",
                              "service_mode": { "enabled": false, "enabled_at": 0, "duration": 0 } } ],
      "trackableObjects": [ { "uid": "O1", "name": "Tag", "project_uid": "P1", "company_uid": "C1",
                              "node": { "mac_address": "BB0000000001" }, "position": { "sl_id": 1 } } ]
    })");
}

class localserver_impl_test : public ::testing::Test {
protected:
    // dry_run defaults to false, so only the dry-run test builds a client that sends nothing.
    std::unique_ptr<orv::localserver_impl> make_client(const std::string& address,
                                                       bool dry_run = false) {
        // The arguments are the protocol, the address, an empty login and password, port 0, the
        // logger, a null pointer, the dry-run switch, a time-out of 5, the stop flag and a sleeper
        // that stands in for the real retry pause.
        return std::make_unique<orv::localserver_impl>(
            "http", address, "", "", 0, m_log, nullptr, dry_run, orv::server::timeout{5},
            m_should_stop, [this](std::chrono::milliseconds period) {
                // Each retry pause is recorded instead of waited out, so the tests can check the
                // periods without spending 10 seconds per pause.
                m_sleeps.push_back(period);
                // With m_stop_after_sleeps = 2, the flag is set during the second pause, so the
                // retry loop sees it before a third attempt and stops.
                if (m_stop_after_sleeps > 0 && m_sleeps.size() >= m_stop_after_sleeps) {
                    m_should_stop = true;
                }
            });
    }

    orv::utils::logger m_log = orv::test::make_quiet_logger();
    // Shared by reference with every client from make_client, so setting it here is what a client
    // sees when it checks for a stop.
    std::atomic<bool> m_should_stop{false};
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::size_t m_stop_after_sleeps = 0; // 0: never set the stop flag
    // Declared before m_local because members are initialized in declaration order and m_local is
    // built from m_site.
    Json::Value m_site = small_site();
    local_server m_local{m_site};
};

TEST_F(localserver_impl_test, get_operations_request_their_paths_and_return_the_answer) {
    auto client = make_client(m_local.address());
    struct endpoint_case {
        std::string target;
        std::function<Json::Value()> call;
        Json::Value expected;
    };
    const std::vector<endpoint_case> cases = {
        {"/api/private/tdoa/settings/", [&] { return client->get_tdoa_settings(); },
         orv::standins::list_answer(m_site, "tdoa_settings")},
        {"/api/private/tdoa/schedules/", [&] { return client->get_tdoa_schedules(); },
         orv::standins::list_answer(m_site, "tdoa_schedules")},
        {"/api/private/nodes/", [&] { return client->get_nodes(); },
         orv::standins::list_answer(m_site, "nodes")},
        {"/api/private/companies/", [&] { return client->get_companies(); },
         orv::standins::companies_answer(m_site)},
        {"/api/private/companies/snapshot/C1", [&] { return client->get_company_snapshot("C1"); },
         *orv::standins::snapshot_answer(m_site, "C1")},
        {"/api/private/track_obj/", [&] { return client->get_trackables(); },
         orv::standins::list_answer(m_site, "trackableObjects")},
        {"/api/private/network_settings/", [&] { return client->get_network_settings(); },
         orv::standins::list_answer(m_site, "network_settings")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Clearing the records first makes requests() hold only this case's call, so the count of
        // 1 is per operation.
        m_local.clear_records();
        const Json::Value answer = c.call();
        EXPECT_EQ(answer, c.expected);
        const auto requests = m_local.requests();
        // ASSERT rather than EXPECT stops this case before requests[0] is read when nothing was
        // recorded.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].body, "");
    }
}

// The elements of a list answer, read back from their texts.
Json::Value parsed_elements(const std::vector<std::string>& texts) {
    // Starting from arrayValue makes an empty list of texts compare equal to an empty JSON array
    // instead of a null value.
    Json::Value elements(Json::arrayValue);
    for (const auto& text : texts) {
        elements.append(orv::utils::json_parse(text));
    }
    return elements;
}

// The _list forms return one JSON text per element; parsed back, they must equal the array held
// under the key of the object form.
TEST_F(localserver_impl_test, list_operations_return_the_lists_of_the_same_answers_an_element_a_text) {
    auto client = make_client(m_local.address());
    const std::vector<std::string> fields = {"hw_info", "fw_str", "sf", "al_bs", "tdoa_schedule", "bat"};
    const Json::Value nodes = client->get_nodes();
    const Json::Value trackables = client->get_trackables();
    const Json::Value parameters = client->get_node_parameters({}, fields);
    // Without these checks, two empty arrays would compare equal and the test would pass without
    // comparing any element.
    ASSERT_FALSE(nodes["nodes"].empty());
    ASSERT_FALSE(trackables["trackableObjects"].empty());
    ASSERT_FALSE(parameters["node_parameters"].empty());

    // Only the three list calls below are recorded, so targets shows that each makes a single
    // request, in call order.
    m_local.clear_records();
    EXPECT_EQ(parsed_elements(client->get_nodes_list()), nodes["nodes"]);
    EXPECT_EQ(parsed_elements(client->get_trackables_list()), trackables["trackableObjects"]);
    EXPECT_EQ(parsed_elements(client->get_node_parameters_list({}, fields)), parameters["node_parameters"]);
    std::vector<std::string> targets;
    for (const auto& request : m_local.requests()) {
        targets.push_back(request.target);
    }
    // The hw_params query always starts with hw_info and then repeats every requested field,
    // hw_info included, which is why hw_info appears twice.
    EXPECT_THAT(targets, ElementsAre("/api/private/nodes/", "/api/private/track_obj/",
                                     "/api/hw_params/?fields[]=hw_info&fields[]=hw_info&fields[]=fw_str&fields[]=sf"
                                     "&fields[]=al_bs&fields[]=tdoa_schedule&fields[]=bat"));
}

TEST_F(localserver_impl_test, node_parameters_query_lists_macs_then_fields_after_hw_info) {
    auto client = make_client(m_local.address());
    struct query_case {
        std::vector<std::string> macs;
        std::vector<std::string> fields;
        std::string target;
    };
    // Worked cases: MACs come right after the leading hw_info and before the fields; with no MACs
    // and no fields, only fields[]=hw_info is sent.
    const std::vector<query_case> cases = {
        {{},
         {"hw_info", "fw_str", "sf", "al_bs", "tdoa_schedule", "bat"},
         "/api/hw_params/?fields[]=hw_info&fields[]=hw_info&fields[]=fw_str&fields[]=sf"
         "&fields[]=al_bs&fields[]=tdoa_schedule&fields[]=bat"},
        {{"AA0000000001", "AA0000000002"},
         {"fw_str"},
         "/api/hw_params/?fields[]=hw_info&mac[]=AA0000000001&mac[]=AA0000000002&fields[]=fw_str"},
        {{}, {}, "/api/hw_params/?fields[]=hw_info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        m_local.clear_records();
        const Json::Value answer = client->get_node_parameters(c.macs, c.fields);
        EXPECT_TRUE(answer["node_parameters"].isArray());
        const auto requests = m_local.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.target);
    }
}

TEST_F(localserver_impl_test, empty_or_non_json_answer_fails_with_the_operation_name) {
    // A 204 gives an empty body, which fails to parse just like the HTML text scripted below.
    local_server::scripted_answer empty;
    empty.path = "/api/private/nodes/";
    empty.status = 204;
    m_local.script(empty);
    local_server::scripted_answer garbage;
    garbage.path = "/api/private/companies/snapshot/C1";
    garbage.status = 200;
    garbage.body = "<html>";
    m_local.script(garbage);
    auto client = make_client(m_local.address());

    // The inner try checks the message and rethrows so that EXPECT_THROW still sees the
    // orv::exception type.
    EXPECT_THROW(
        {
            try {
                client->get_nodes();
            } catch (const orv::exception& e) {
                // The prefix names the calling operation, so a log line shows which request got
                // the unparsable answer.
                EXPECT_THAT(e.what(), StartsWith("In get_nodes, parse failed with error: "));
                throw;
            }
        },
        orv::exception);
    EXPECT_THROW(
        {
            try {
                client->get_company_snapshot("C1");
            } catch (const orv::exception& e) {
                EXPECT_THAT(e.what(),
                            StartsWith("In get_company_snapshot, parse failed with error: "));
                throw;
            }
        },
        orv::exception);
}

// Shape checks: each operation needs its key to hold an array, or an object for the snapshot, but
// a missing key is let through.
TEST_F(localserver_impl_test, answer_of_the_wrong_shape_fails_and_a_missing_list_passes) {
    struct shape_case {
        std::string path;
        std::string body;
        std::function<Json::Value()> call;
        std::string error; // empty: accepted
    };
    auto client = make_client(m_local.address());
    // The list forms report under the same operation name as their object forms; a truncated
    // hw_params body fails as a parse error before any shape check; "{}" for the TDoA settings has
    // no key and is returned as is.
    const std::vector<shape_case> cases = {
        {"/api/private/companies/", R"({"companies": {"uid": 5}})", [&] { return client->get_companies(); },
         "In get_companies, the answer has the wrong shape: not an object whose \"companies\" is an array"},
        {"/api/private/nodes/", "[1, 2, 3]", [&] { return client->get_nodes(); },
         "In get_nodes, the answer has the wrong shape: not an object whose \"nodes\" is an array"},
        {"/api/private/companies/snapshot/C1", R"({"company": []})",
         [&] { return client->get_company_snapshot("C1"); },
         "In get_company_snapshot, the answer has the wrong shape: not an object whose \"company\" is an object"},
        {"/api/private/track_obj/", R"({"trackableObjects": "none"})", [&] { return client->get_trackables(); },
         "In get_trackables, the answer has the wrong shape: not an object whose \"trackableObjects\" is an array"},
        // The list forms check the same way.
        {"/api/private/nodes/", "[1, 2, 3]", [&] { return parsed_elements(client->get_nodes_list()); },
         "In get_nodes, the answer has the wrong shape: not an object whose \"nodes\" is an array"},
        {"/api/private/track_obj/", R"({"trackableObjects": {}})",
         [&] { return parsed_elements(client->get_trackables_list()); },
         "In get_trackables, the answer has the wrong shape: not an object whose \"trackableObjects\" is an array"},
        {"/api/hw_params/", R"({"node_parameters": [)",
         [&] { return parsed_elements(client->get_node_parameters_list({}, {})); }, "In get_node_parameters, parse failed"},
        {"/api/private/tdoa/settings/", "{}", [&] { return client->get_tdoa_settings(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        local_server::scripted_answer answer;
        answer.path = c.path;
        answer.body = c.body;
        m_local.script(answer);
        // An empty expected error marks a case that must be accepted, so its answer must equal the
        // scripted body read as JSON.
        if (c.error.empty()) {
            EXPECT_EQ(c.call(), orv::utils::json_parse(c.body));
            continue;
        }
        // try/catch instead of EXPECT_THROW so the message prefix can be compared; ADD_FAILURE
        // marks a wrong shape that was accepted.
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const orv::exception& e) {
            EXPECT_THAT(e.what(), StartsWith(c.error));
        }
    }
}

// Each call is one PUT to /api/private/win_anchors/shm_status/<anchor uid> with a JSON body
// holding the alarms, and it returns true when the server accepts it.
TEST_F(localserver_impl_test, shm_status_puts_the_alarm_list_of_the_anchor) {
    auto client = make_client(m_local.address());
    EXPECT_TRUE(client->post_shm_status("A1", {"x", "y"}));
    EXPECT_TRUE(client->post_shm_status("A1", {}));
    // An alarm text with JSON specials still gives a valid body.
    EXPECT_TRUE(client->post_shm_status("A2", {"a\"b\\c"}));

    const auto puts = m_local.shm_status_puts();
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0].anchor_uid, "A1");
    EXPECT_EQ(puts[0].body, R"({"alarms": ["x","y"]})");
    // {"alarms": ["x","y"]} is exactly 21 characters, so this checks that nothing else, such as a
    // trailing newline, is added to the body.
    EXPECT_EQ(puts[0].body.size(), 21u);
    EXPECT_EQ(puts[0].content_type, "application/json");
    EXPECT_EQ(puts[1].body, R"({"alarms": []})");
    EXPECT_EQ(puts[2].anchor_uid, "A2");
    EXPECT_TRUE(puts[2].valid);
    EXPECT_THAT(puts[2].alarms, ElementsAre("a\"b\\c"));

    const auto requests = m_local.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/private/win_anchors/shm_status/A1");
}

// Both an HTTP error status and a failed connection make post_shm_status return false and log the
// cause at LOG_ERR, without throwing.
TEST_F(localserver_impl_test, shm_status_failures_are_logged_and_swallowed) {
    orv::test::syslog_capture syslog;
    local_server::scripted_answer failing;
    failing.path = "/api/private/win_anchors/shm_status/A1";
    failing.status = 500;
    failing.body = "boom";
    m_local.script(failing);

    auto client = make_client(m_local.address());
    // Starting from true shows that the false below was returned by the call.
    bool accepted = true;
    EXPECT_NO_THROW(accepted = client->post_shm_status("A1", {"x"}));
    EXPECT_FALSE(accepted);
    // free_port() gives a port with nothing listening, so this request fails in curl rather than
    // with an HTTP status.
    auto down = make_client("http://127.0.0.1:" + std::to_string(orv::test::free_port()));
    accepted = true;
    EXPECT_NO_THROW(accepted = down->post_shm_status("A1", {"x"}));
    EXPECT_FALSE(accepted);

    const auto errors = syslog.lines(LOG_ERR);
    // An HTTP failure logs the method and full URL with the code, then the answer body in a
    // separate line.
    EXPECT_THAT(errors, ::testing::Contains("PUT " + m_local.address() +
                                            "/api/private/win_anchors/shm_status/A1 returns code 500"));
    EXPECT_THAT(errors, ::testing::Contains("with answer: boom"));
    EXPECT_THAT(errors, ::testing::Contains(StartsWith("curl_easy_perform failed:")));
}

// In dry run nothing is sent; a GET then parses an empty answer and fails, while post_shm_status
// still returns without throwing.
TEST_F(localserver_impl_test, dry_run_sends_nothing_and_parsing_operations_fail) {
    auto client = make_client(m_local.address(), true);
    try {
        client->get_companies();
        FAIL() << "no exception";
    } catch (const orv::exception& e) {
        EXPECT_THAT(e.what(), StartsWith("In get_companies, parse failed with error: "));
    }
    EXPECT_NO_THROW(client->post_shm_status("A1", {"x"}));
    EXPECT_EQ(m_local.request_count(), 0u);
}

// The retry loop itself is tested in request_retry_test; this is its wiring:
// the client's stop flag, logger and the 10-second period.
TEST_F(localserver_impl_test, retry_against_a_down_server_stops_with_stopped) {
    // Every failed attempt is logged before the pause, which the count of curl lines below checks.
    orv::test::syslog_capture syslog;
    auto client = make_client("http://127.0.0.1:" + std::to_string(orv::test::free_port()));
    // Trace: attempt 1 fails, pause 1; attempt 2 fails, pause 2 sets the flag; the loop checks the
    // flag before attempt 3 and throws "Stopped".
    m_stop_after_sleeps = 2;
    int calls = 0;
    try {
        client->retry_until_success([&] {
            ++calls;
            return client->get_nodes();
        });
        FAIL() << "no exception";
    } catch (const orv::exception& e) {
        EXPECT_STREQ(e.what(), "Stopped");
    }
    EXPECT_EQ(calls, 2);
    // Each pause is 10000 ms, the retry period, passed to the fixture's sleeper.
    EXPECT_THAT(m_sleeps, ElementsAre(10000ms, 10000ms));
    const auto errors = syslog.lines(LOG_ERR);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& line) {
                                return line.rfind("curl_easy_perform failed:", 0) == 0;
                            }),
              2);
}

// A server that accepts the request and never answers must not hold up a
// stop for the whole request time-out.
TEST_F(localserver_impl_test, a_request_to_a_silent_server_is_abandoned_when_the_stop_flag_is_set) {
    orv::test::silent_listener silent;
    // Built without a sleeper argument and with a time-out of 60, so only the stop flag can end
    // the request in the time the test allows.
    auto client = std::make_unique<orv::localserver_impl>(
        "http", "http://127.0.0.1:" + std::to_string(silent.port()), "", "", 0, m_log, nullptr, false,
        orv::server::timeout{60}, m_should_stop);
    // The request runs on another thread so this thread can set the flag while the transfer is
    // blocked.
    auto pending = std::async(std::launch::async, [&] {
        try {
            client->get_nodes();
        } catch (const orv::exception& e) {
            return std::string(e.what());
        }
        return std::string("answered");
    });
    // Waiting until the connection is accepted makes the flag change land during the transfer, not
    // before it starts.
    ASSERT_TRUE(orv::test::wait_until([&] { return silent.accepted() > 0; }, std::chrono::seconds(5)));
    const auto stopped_at = std::chrono::steady_clock::now();
    m_should_stop = true;
    EXPECT_THAT(pending.get(), StartsWith("curl_easy_perform failed:"));
    // Under 1.5 s after the flag was set, far below the 60 set as the time-out, so the transfer
    // was cut short by the stop flag.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(1500));

    // A request made while stopping still reaches a server that answers.
    const Json::Value nodes = make_client(m_local.address())->get_nodes();
    // m_should_stop is still true here, and the new client shares it; the whole node list still
    // comes back.
    EXPECT_EQ(nodes, orv::standins::list_answer(m_site, "nodes"));
}

} // namespace
