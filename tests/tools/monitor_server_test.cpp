#include "standins/monitor_server.h"

#include "tools/http_test_client.h"

#include "support/temp_dir.h"
#include "utils/exceptions.h"
#include "utils/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

using namespace orv::standins;
using namespace std::chrono_literals;
using orv::test::http_test_client;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A login body with all three members; the malformed-request test shows that one without
// server_uid gets 400.
const std::string s_login = R"({"email":"e","password":"p","server_uid":"u"})";

} // namespace

class monitor_server_test : public ::testing::Test {
protected:
    orv::test::temp_dir dir;
    // Declared after dir so the directory exists when the server opens its log; dir is destroyed
    // after the server.
    std::string log_path = dir.file("requests.jsonl");
    monitor_server server{"127.0.0.1", 0, log_path};
    http_test_client client;

    std::string url(const std::string& path) const { return server.address() + path; }
    // Only the status is returned; later requests rely on the cookie that the client keeps from a
    // 200.
    long login() { return client.post(url(monitor_server::login_path), s_login).status; }
    std::vector<int> statuses() const {
        std::vector<int> result;
        for (const auto& r : server.requests())
            result.push_back(r.status);
        return result;
    }
};

namespace {

// Each request the agent makes, with a valid body.
struct agent_request {
    const char* method;
    std::string target;
    std::string body;
};
// One valid request per endpoint; the notify bodies carry server_uid, and the malformed-request
// test shows that an anchors notify without it is refused.
const agent_request s_agent_requests[] = {
    {"POST", monitor_server::events_path, R"({"events":[{"uid":"e1"}]})"},
    {"POST", monitor_server::companies_notify_path, R"({"object":"COMPANY","server_uid":"u"})"},
    {"POST", monitor_server::projects_notify_path, R"({"object":"PROJECT","server_uid":"u"})"},
    {"POST", monitor_server::locations_notify_path, R"({"object":"LOCATION","server_uid":"u"})"},
    {"POST", monitor_server::sublocations_notify_path, R"({"object":"SUBLOCATION","server_uid":"u"})"},
    {"POST", monitor_server::users_notify_path, R"({"object":"USER","server_uid":"u"})"},
    {"POST", monitor_server::anchors_notify_path, R"({"object":"WIN_ANCHOR","server_uid":"u"})"},
    {"POST", monitor_server::snapshot_path, R"({"company":{"uid":"c","server_uid":"u","projects":[]}})"},
    {"GET", std::string(monitor_server::ping_path) + "?uptime=123456", ""},
};

} // namespace

TEST_F(monitor_server_test, requests_need_the_session_cookie_of_a_login) {
    // Before login, every endpoint, ping included, answers 401.
    for (const auto& r : s_agent_requests)
        EXPECT_EQ(client.request(r.method, url(r.target), r.body).status, 401) << r.target;
    EXPECT_EQ(login(), 200);
    EXPECT_EQ(server.logins(), 1u);
    for (const auto& r : s_agent_requests)
        EXPECT_EQ(client.request(r.method, url(r.target), r.body).status, 200) << r.target;

    // A client without the cookie is still refused.
    http_test_client stranger;
    // A separate client has no cookie, so it is refused even after the first client logged in.
    EXPECT_EQ(stranger.post(url(monitor_server::events_path), s_agent_requests[0].body).status, 401);

    const auto accepted = server.accepted();
    // accepted holds the login plus each agent request, but none of the 401s.
    ASSERT_EQ(accepted.size(), 1 + std::size(s_agent_requests));
    EXPECT_EQ(accepted[0].path, monitor_server::login_path);
    EXPECT_EQ(accepted[0].json["server_uid"], "u");
    for (std::size_t i = 0; i < std::size(s_agent_requests); ++i) {
        EXPECT_EQ(accepted[i + 1].target, s_agent_requests[i].target);
        EXPECT_EQ(accepted[i + 1].body, s_agent_requests[i].body);
        EXPECT_THAT(accepted[i + 1].cookie, HasSubstr(std::string(monitor_server::session_cookie) + "="));
    }
    // The ping is the last accepted request, and its query is parsed into name and value.
    EXPECT_EQ(accepted.back().query.find("uptime")->second, "123456");
    EXPECT_EQ(server.accepted(monitor_server::anchors_notify_path).size(), 1u);
    ASSERT_EQ(server.accepted_events().size(), 1u);
    EXPECT_EQ(server.accepted_events()[0]["uid"], "e1");
    // Every request is recorded: nine refused before login, the login, nine accepted and the
    // stranger's refusal, 20 in all.
    EXPECT_EQ(server.requests().size(), accepted.size() + std::size(s_agent_requests) + 1);
}

TEST_F(monitor_server_test, malformed_requests_are_refused) {
    ASSERT_EQ(login(), 200);
    struct case_t {
        const char* method;
        std::string target;
        std::string body;
        std::string content_type;
        long status;
    } cases[] = {
        {"POST", monitor_server::events_path, R"({"events":{}})", "application/json", 400},
        {"POST", monitor_server::events_path, "[1]", "application/json", 400},
        {"POST", monitor_server::events_path, "{broken", "application/json", 400},
        {"POST", monitor_server::events_path, R"({"events":[]})", "text/plain", 415},
        {"POST", monitor_server::events_path, R"({"events":[]})", "", 415},
        {"POST", monitor_server::anchors_notify_path, R"({"object":"WIN_ANCHOR"})", "application/json", 400},
        {"POST", monitor_server::snapshot_path, R"({"company":{"uid":"c"},"server_uid":"u"})", "application/json", 400},
        {"POST", monitor_server::login_path, R"({"email":"e","password":"p"})", "application/json", 400},
        {"GET", std::string(monitor_server::ping_path) + "?uptime=12x", "", "", 400},
        {"GET", monitor_server::ping_path, "", "", 400},
        {"GET", std::string(monitor_server::ping_path) + "?uptime=-5", "", "", 200},
        {"GET", std::string(monitor_server::ping_path) + "?uptime=0", "", "", 200},
        {"GET", monitor_server::events_path, "", "", 405},
        {"POST", "/api/agent/trackables/notify", R"({"server_uid":"u"})", "application/json", 404},
    };
    // Events that are not an array or not JSON give 400 and a wrong or empty content type gives
    // 415; uptime must be an integer, though -5 and 0 pass; a GET on a POST endpoint gives 405 and
    // an unknown notify path 404; the snapshot case puts server_uid outside company and gets 400.
    for (const auto& c : cases)
        EXPECT_EQ(client.request(c.method, url(c.target), c.body, c.content_type).status, c.status)
            << c.method << " " << c.target << " " << c.body << " (" << c.content_type << ")";
    // Only the login and the two pings with uptime -5 and 0 are accepted, hence 3.
    EXPECT_EQ(server.accepted().size(), 3u);
}

TEST_F(monitor_server_test, credentials_and_ended_sessions) {
    // Once credentials are set, the fixture's login with password p is refused.
    server.set_credentials("e", "secret");
    EXPECT_EQ(login(), 401);
    EXPECT_EQ(client.post(url(monitor_server::login_path), R"({"email":"e","password":"secret","server_uid":"u"})")
                  .status,
              200);
    EXPECT_EQ(client.post(url(monitor_server::events_path), R"({"events":[]})").status, 200);

    // end_session invalidates the cookie, so a fresh login is needed, and it counts as the second
    // login.
    server.end_session();
    EXPECT_EQ(client.post(url(monitor_server::events_path), R"({"events":[]})").status, 401);
    EXPECT_EQ(client.post(url(monitor_server::login_path), R"({"email":"e","password":"secret","server_uid":"u"})")
                  .status,
              200);
    EXPECT_EQ(client.post(url(monitor_server::events_path), R"({"events":[]})").status, 200);
    EXPECT_EQ(server.logins(), 2u);
    // In order: wrong password 401, login 200, events 200, events after end_session 401, login
    // 200, events 200.
    EXPECT_THAT(statuses(), ElementsAre(401, 200, 200, 401, 200, 200));
}

TEST_F(monitor_server_test, scripted_failures_then_normal_answers) {
    ASSERT_EQ(login(), 200);
    // Two 503s for the events path only; the 401 names no path, so it hits the next request to any
    // path.
    server.fail_next(503, 2, monitor_server::events_path);
    server.fail_next(401, 1);
    const std::string events = R"({"events":[{"uid":"x"}]})";
    EXPECT_EQ(client.post(url(monitor_server::events_path), events).status, 503);
    EXPECT_EQ(client.post(url(monitor_server::anchors_notify_path), R"({"server_uid":"u"})").status, 401);
    // The scripted failures are used up in order (events 503, anchors 401, events 503), and then
    // normal answers resume.
    EXPECT_EQ(client.post(url(monitor_server::events_path), events).status, 503);
    EXPECT_EQ(client.post(url(monitor_server::events_path), events).status, 200);
    EXPECT_EQ(client.post(url(monitor_server::anchors_notify_path), R"({"server_uid":"u"})").status, 200);
    // Failed requests are not accepted, so only the fourth events post counts.
    EXPECT_EQ(server.accepted(monitor_server::events_path).size(), 1u);
    EXPECT_EQ(server.accepted_events().size(), 1u);

    // A scripted 2xx is accepted whatever the body.
    server.fail_next(201, 1, monitor_server::events_path);
    EXPECT_EQ(client.post(url(monitor_server::events_path), "{}").status, 201);
    // The body {} has no events, yet the scripted 201 still adds the request to accepted.
    EXPECT_EQ(server.accepted(monitor_server::events_path).size(), 2u);
}

TEST_F(monitor_server_test, dropped_connections_give_no_answer) {
    ASSERT_EQ(login(), 200);
    // The next events request has its connection closed without an answer.
    server.drop_next(1, monitor_server::events_path);
    const auto dropped = client.post(url(monitor_server::events_path), R"({"events":[]})");
    EXPECT_NE(dropped.code, CURLE_OK);
    // curl reports an error and no HTTP status, and statuses() below shows the server records 0
    // for it.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(client.post(url(monitor_server::events_path), R"({"events":[]})").status, 200);
    EXPECT_THAT(statuses(), ElementsAre(200, 0, 200));
}

TEST_F(monitor_server_test, slow_answers_run_into_the_client_time_out) {
    ASSERT_EQ(login(), 200);
    // The server waits 500 ms before answering, five times the 100 ms client time-out passed
    // below.
    server.set_delay(500ms);
    const auto slow = client.request("POST", url(monitor_server::events_path), R"({"events":[]})",
                                     "application/json", 100);
    EXPECT_EQ(slow.code, CURLE_OPERATION_TIMEDOUT);
    // Reset so that later requests are not slowed.
    server.set_delay(0ms);
    // The record can lag the client's give-up by the rest of the delay, so it is awaited instead
    // of read at once.
    ASSERT_TRUE(server.wait_for_requests(2, 5s)) << "the slow request is still recorded";
    EXPECT_EQ(server.requests()[1].path, monitor_server::events_path);
}

TEST_F(monitor_server_test, concurrent_clients_are_all_recorded_and_awaitable) {
    // Four threads each log in with their own client and post 25 events with uids 0 to 99,
    // distinct across threads.
    constexpr int clients = 4, per_client = 25;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            http_test_client own;
            own.post(url(monitor_server::login_path), s_login);
            for (int i = 0; i < per_client; ++i)
                own.post(url(monitor_server::events_path),
                         R"({"events":[{"uid":")" + std::to_string(c * per_client + i) + "\"}]}");
        });
    // Waiting before the join checks that wait_for_accepted notices requests while the clients are
    // still posting.
    EXPECT_TRUE(server.wait_for_accepted(clients * per_client, 10s, monitor_server::events_path));
    for (auto& t : threads)
        t.join();
    std::set<std::string> uids;
    for (const auto& event : server.accepted_events())
        uids.insert(event["uid"].asString());
    // 100 distinct uids show that no event was lost or merged.
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(clients * per_client));
    // accepted holds four logins and 100 events, 104 in all, so waiting for 105 must time out.
    EXPECT_FALSE(server.wait_for_accepted(clients * per_client + clients + 1, 50ms));
}

TEST_F(monitor_server_test, writes_one_json_line_per_request) {
    ASSERT_EQ(login(), 200);
    // A refused request is logged too, with its status.
    EXPECT_EQ(client.post(url(monitor_server::events_path), "not json").status, 400);
    std::ifstream in(log_path);
    std::vector<Json::Value> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(orv::utils::json_parse(line));
    // One line per request: the login and the refused post.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["target"], monitor_server::login_path);
    EXPECT_EQ(lines[0]["status"], 200);
    // A JSON body is logged as a parsed object, so its members can be read directly.
    EXPECT_EQ(lines[0]["body"]["server_uid"], "u");
    EXPECT_EQ(lines[1]["status"], 400);
    // A body that is not JSON is logged as a string.
    EXPECT_EQ(lines[1]["body"], "not json");
}
