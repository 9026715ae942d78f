#include "clients/server.h"

#include "standins/local_server.h"
#include "support/curl_environment.h"
#include "support/quiet_logger.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <syslog.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orv::standins::local_server;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class server_test : public ::testing::Test {
protected:
    // Defaults give a plain http client with a time-out of 5, no dry run, no explicit port and no
    // credentials; tests override only what they check.
    std::unique_ptr<orv::server> make_server(const std::string& address, std::int64_t timeout = 5,
                                             bool dry_run = false, std::uint32_t port = 0,
                                             const std::string& protocol = "http",
                                             const std::string& login = "",
                                             const std::string& password = "") {
        // Unlike localserver_impl, this constructor takes no stop flag or sleeper, so each request
        // method here makes a single attempt.
        return std::make_unique<orv::server>(protocol, address, login, password, port, m_log,
                                             nullptr, dry_run, orv::server::timeout{timeout});
    }

    // Answers every request to `path` with 200 and `body`.
    void answer_always(const std::string& path, const std::string& body) {
        local_server::scripted_answer answer;
        answer.path = path;
        answer.status = 200;
        answer.body = body;
        answer.times = -1;
        m_local.script(answer);
    }

    orv::utils::logger m_log = orv::test::make_quiet_logger();
    local_server m_local{Json::Value(Json::objectValue)};
};

// POST and PUT send their data as an application/json body; GET and DELETE send no body and no
// content type.
TEST_F(server_test, each_method_sends_its_verb_and_a_json_body_only_with_data) {
    answer_always("/x", "answer-text");
    auto client = make_server(m_local.address());

    struct request_case {
        std::string method;
        std::string data;
        std::function<void(std::stringstream&)> send;
    };
    const std::vector<request_case> cases = {
        {"GET", "", [&](std::stringstream& out) { client->curl_get_request("/x", out); }},
        {"POST", "{\"a\":1}",
         [&](std::stringstream& out) { client->curl_post_request("/x", out, "{\"a\":1}"); }},
        {"PUT", "[1,2]", [&](std::stringstream& out) { client->curl_put_request("/x", out, "[1,2]"); }},
        {"DELETE", "", [&](std::stringstream& out) { client->curl_del_request("/x", out); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.data);
        // Clearing per case keeps the single request of each verb apart from the previous ones.
        m_local.clear_records();
        std::stringstream answer;
        c.send(answer);
        EXPECT_EQ(answer.str(), "answer-text");
        const auto requests = m_local.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, "/x");
        EXPECT_EQ(requests[0].body, c.data);
        // An empty data string is what marks the requests that must carry no Content-Type header.
        EXPECT_EQ(requests[0].content_type, c.data.empty() ? "" : "application/json");
    }
}

TEST_F(server_test, url_is_address_and_path_with_default_protocol_and_explicit_port) {
    answer_always("/api/y", "{}");
    const std::string host_port = "127.0.0.1:" + std::to_string(m_local.port());
    struct address_case {
        std::string protocol;
        std::string address;
        std::uint32_t port;
    };
    const std::vector<address_case> cases = {
        {"http", m_local.address(), 0},
        {"http", host_port, 0},                               // no scheme: default protocol
        {"http", "127.0.0.1", static_cast<std::uint32_t>(m_local.port())}, // explicit port
        {"http", "http://127.0.0.1:1", static_cast<std::uint32_t>(m_local.port())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " port " + std::to_string(c.port));
        m_local.clear_records();
        // A new client per case because the protocol, address and port are fixed when the client
        // is built.
        auto client = make_server(c.address, 5, false, c.port, c.protocol);
        std::stringstream answer;
        client->curl_get_request("/api/y", answer);
        ASSERT_EQ(m_local.request_count(), 1u);
        EXPECT_EQ(m_local.requests()[0].target, "/api/y");
    }
}

// A 401 raises http_request_unsuccessful_exception carrying the code, the URL, the verb and the
// body of the answer.
TEST_F(server_test, status_outside_2xx_raises_with_code_url_method_and_answer) {
    local_server::scripted_answer denied;
    denied.path = "/secret";
    denied.status = 401;
    denied.body = "denied";
    denied.content_type = "text/plain";
    m_local.script(denied);
    auto client = make_server(m_local.address());

    std::stringstream answer;
    try {
        client->curl_post_request("/secret", answer, "{}");
        FAIL() << "no exception";
    } catch (const orv::http_request_unsuccessful_exception& e) {
        EXPECT_EQ(e.get_http_code(), 401);
        EXPECT_EQ(e.get_url(), m_local.address() + "/secret");
        EXPECT_EQ(e.get_type(), "POST");
        EXPECT_EQ(e.get_answer(), "denied");
        // The exception records the source file that raised it, which must be the server's
        // implementation.
        EXPECT_THAT(e.get_file(), HasSubstr("server.cpp"));
    }
}

// Only statuses from 200 to 299 succeed; 300 already raises, as do 404 and 500.
TEST_F(server_test, status_boundaries_decide_success) {
    struct status_case {
        int status;
        bool ok;
    };
    const std::vector<status_case> cases = {{200, true}, {204, true}, {299, true},
                                            {300, false}, {404, false}, {500, false}};
    auto client = make_server(m_local.address());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        local_server::scripted_answer answer;
        answer.path = "/s";
        answer.status = c.status;
        m_local.script(answer);
        std::stringstream out;
        if (c.ok) {
            EXPECT_NO_THROW(client->curl_get_request("/s", out));
        } else {
            EXPECT_THROW(client->curl_get_request("/s", out), orv::http_request_unsuccessful_exception);
        }
        // Clearing the script leaves the next case's answer as the only one scripted for /s.
        m_local.clear_script();
    }
}

// A 302 with a location is followed to the new path, and the final answer is what the caller gets.
TEST_F(server_test, redirect_is_followed_and_the_final_status_decides) {
    local_server::scripted_answer moved;
    moved.path = "/old";
    moved.status = 302;
    moved.location = "/new";
    moved.times = -1;
    m_local.script(moved);
    answer_always("/new", "{\"moved\":true}");
    auto client = make_server(m_local.address());

    std::stringstream answer;
    client->curl_get_request("/old", answer);
    EXPECT_EQ(answer.str(), "{\"moved\":true}");
    const auto requests = m_local.requests();
    // Two recorded requests: the original /old and then the /new it was sent to.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/new");

    // A redirect to a failing page fails with the final status.
    local_server::scripted_answer broken;
    broken.path = "/broken";
    broken.status = 302;
    broken.location = "/missing";
    m_local.script(broken);
    std::stringstream second;
    try {
        client->curl_get_request("/broken", second);
        FAIL() << "no exception";
    } catch (const orv::http_request_unsuccessful_exception& e) {
        EXPECT_EQ(e.get_http_code(), 404);
    }
}

// A connection to a port with no listener fails in curl; the message is curl's error text for that
// code followed by " URL=" and the full URL.
TEST_F(server_test, transport_error_names_the_libcurl_error_and_the_url) {
    const std::string address = "http://127.0.0.1:" + std::to_string(orv::test::free_port());
    auto client = make_server(address);
    std::stringstream answer;
    try {
        client->curl_get_request("/api/private/nodes/", answer);
        FAIL() << "no exception";
    } catch (const orv::exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string("curl_easy_perform failed:") +
                                             curl_easy_strerror(CURLE_COULDNT_CONNECT) +
                                             " URL=" + address + "/api/private/nodes/");
    }
}

// The answer is delayed 2500 ms while the client waits at most 1, so curl's time-out error is
// expected, in the same message format as other transport errors.
TEST_F(server_test, slow_server_hits_the_configured_timeout) {
    local_server::scripted_answer slow;
    slow.path = "/slow";
    slow.status = 200;
    slow.body = "{}";
    slow.delay = 2500ms;
    m_local.script(slow);
    auto client = make_server(m_local.address(), 1);

    std::stringstream answer;
    try {
        client->curl_get_request("/slow", answer);
        FAIL() << "no exception";
    } catch (const orv::exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string("curl_easy_perform failed:") +
                                             curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) +
                                             " URL=" + m_local.address() + "/slow");
    }
}

// In dry run the request methods send nothing and leave the output stream untouched, so even a GET
// succeeds with an empty answer.
TEST_F(server_test, dry_run_sends_nothing_and_succeeds_with_an_empty_answer) {
    auto dry = make_server(m_local.address(), 5, true);
    std::stringstream answer;
    EXPECT_NO_THROW(dry->curl_post_request("/nothing", answer, "{\"a\":1}"));
    EXPECT_NO_THROW(dry->curl_get_request("/nothing", answer));
    // The stream is still empty after both calls, so neither dry request wrote any answer into it.
    EXPECT_EQ(answer.str(), "");

    // The same server is reachable: a real request is recorded, the dry ones were not.
    answer_always("/real", "{}");
    auto real = make_server(m_local.address());
    std::stringstream real_answer;
    real->curl_get_request("/real", real_answer);
    const auto requests = m_local.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/real");
}

// parse_answer reads JSON from the stream into out, and on failure throws with the operation name
// passed as its first argument.
TEST_F(server_test, parse_answer_reads_json_and_names_the_request_on_failure) {
    auto client = make_server(m_local.address());
    Json::Value out;
    std::stringstream good("{\"nodes\":[1,2]}");
    client->parse_answer("get_nodes", good, out);
    EXPECT_EQ(out["nodes"].size(), 2u);

    // Three failures: an empty text, text that is not JSON at all, and JSON cut off in the middle.
    for (const char* text : {"", "not json", "{\"a\":"}) {
        SCOPED_TRACE(text);
        std::stringstream bad(text);
        try {
            client->parse_answer("get_nodes", bad, out);
            FAIL() << "no exception";
        } catch (const orv::exception& e) {
            EXPECT_THAT(e.what(), StartsWith("In get_nodes, parse failed with error: "));
            // The message must carry the parser's own error text after the fixed prefix, not only
            // the prefix.
            EXPECT_GT(std::string(e.what()).size(),
                      std::string("In get_nodes, parse failed with error: ").size());
        }
    }
}

// The local server stand-in does not record the authorization header, so basic
// authentication is checked against a bare loopback server.
TEST_F(server_test, basic_credentials_are_sent_only_when_both_are_set) {
    // A plain httplib server, because the check needs the Authorization header of each request.
    httplib::Server plain;
    std::mutex mutex;
    std::vector<std::string> authorizations;
    // Handlers run on the server's own threads, so the mutex guards the vector that the main
    // thread reads later.
    plain.Get("/auth", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(mutex);
        authorizations.push_back(request.get_header_value("Authorization"));
        response.set_content("{}", "application/json");
    });
    // bind_to_any_port returns the bound port, or a negative value when binding failed, which the
    // ASSERT below rejects.
    const int port = plain.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Bound and listening already: requests queue until the accept loop runs.
    std::thread listener([&] { plain.listen_after_bind(); });

    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    // The credentials are both set, then only the login, then only the password; only the first
    // pair may produce a header.
    const std::vector<std::pair<std::string, std::string>> credentials = {
        {"user", "secret"}, {"user", ""}, {"", "secret"}};
    for (const auto& [login, password] : credentials) {
        auto client = make_server(address, 5, false, 0, "http", login, password);
        std::stringstream answer;
        client->curl_get_request("/auth", answer);
    }
    // Stopping and joining the listener before the checks ensures every handler has finished
    // writing to authorizations.
    plain.stop();
    listener.join();

    ASSERT_EQ(authorizations.size(), 3u);
    EXPECT_EQ(authorizations[0], "Basic dXNlcjpzZWNyZXQ="); // user:secret
    // get_header_value gives an empty string when the header is absent, so an empty entry means no
    // credentials were sent.
    EXPECT_EQ(authorizations[1], "");
    EXPECT_EQ(authorizations[2], "");
}

namespace tls_links {

using orv::standins::tls_files;

// A GET through a client with `tls` to an HTTPS local server stand-in serving
// `served`; the error text when it failed, "" when it was answered.
std::string get_over_tls(const tls_files& served, const orv::tls_options& tls, std::size_t& received) {
    local_server https{Json::Value(Json::objectValue), "127.0.0.1", 0, served};
    local_server::scripted_answer ok;
    ok.path = "/t";
    ok.body = "{}";
    https.script(ok);
    auto log = orv::test::make_quiet_logger();
    // Only the TLS options vary per case; the rest matches the plain http clients of the fixture.
    orv::server client("https", https.address(), "", "", 0, log, nullptr, false, orv::server::timeout{5}, tls);
    std::stringstream answer;
    std::string error;
    try {
        client.curl_get_request("/t", answer);
    } catch (const orv::exception& e) {
        error = e.what();
    }
    received = https.request_count();
    return error;
}

TEST(server_tls, the_configured_options_decide_which_servers_are_trusted) {
    const auto& certs = orv::test::certificates();
    const tls_files loopback = certs.loopback_server();
    // The CA in the third place makes this server ask for a client certificate signed by it.
    const tls_files mutual = {certs.server_cert, certs.server_key, certs.ca, 0};
    const tls_files tls12_only = {certs.server_cert, certs.server_key, "", TLS1_2_VERSION};
    const tls_files named = {certs.named_cert, certs.named_key, "", 0};
    // Copies the given options and adds the test CA, so each case states only what it adds on top
    // of trusting that CA.
    const auto with_ca = [&](orv::tls_options tls) {
        tls.ca = certs.ca;
        return tls;
    };
    struct tls_case {
        const char* description;
        tls_files served;
        orv::tls_options client;
        bool answered;
    };
    // tls_options are, in order: CA, client certificate, client key, server name, minimum TLS
    // version and the switch that skips verification.
    const std::vector<tls_case> cases = {
        {"private CA not configured: refused", loopback, {}, false},
        {"private CA configured: trusted", loopback, with_ca({}), true},
        {"client certificate asked for, none configured", mutual, with_ca({}), false},
        {"client certificate configured", mutual, with_ca({"", certs.client_cert, certs.client_key, "", "", false}),
         true},
        {"server offers TLS 1.2, minimum 1.2", tls12_only, with_ca({"", "", "", "", "TLS12", false}), true},
        {"server offers TLS 1.2, minimum 1.3", tls12_only, with_ca({"", "", "", "", "TLS13", false}), false},
        {"certificate for another name than the address", named, with_ca({}), false},
        {"server name of the certificate", named, with_ca({"", "", "", "monitor.test", "", false}), true},
        {"another server name", named, with_ca({"", "", "", "other.test", "", false}), false},
        {"skip verification: unknown CA and name accepted", named, {"", "", "", "", "", true}, true},
    };
    // Each case must either be answered with no error and one request recorded, or fail in curl
    // with nothing recorded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::size_t received = 0;
        const std::string error = get_over_tls(c.served, c.client, received);
        if (c.answered) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(received, 1u);
        } else {
            EXPECT_THAT(error, StartsWith("curl_easy_perform failed:"));
            EXPECT_EQ(received, 0u);
        }
    }
}

// With a server name set, error messages still show the configured address, not that name.
TEST(server_tls, a_server_name_keeps_the_configured_address_in_messages) {
    const auto& certs = orv::test::certificates();
    local_server https{Json::Value(Json::objectValue), "127.0.0.1", 0, {certs.named_cert, certs.named_key, "", 0}};
    local_server::scripted_answer missing;
    missing.path = "/gone";
    missing.status = 404;
    https.script(missing);
    auto log = orv::test::make_quiet_logger();
    orv::server client("https", "127.0.0.1", "", "", static_cast<std::uint32_t>(https.port()), log, nullptr,
                       false, orv::server::timeout{5}, {certs.ca, "", "", "monitor.test", "", false});
    std::stringstream answer;
    try {
        client.curl_get_request("/gone", answer);
        FAIL() << "no exception";
    } catch (const orv::http_request_unsuccessful_exception& e) {
        EXPECT_EQ(e.get_http_code(), 404);
        EXPECT_EQ(e.get_url(), "127.0.0.1/gone");
    }
}

// An https server that answers with a redirect to http must not get the body
// sent in clear: the http listener receives nothing, and the log says why.
TEST(server_tls, a_redirect_out_of_https_is_refused_and_logged) {
    const auto& certs = orv::test::certificates();
    local_server plain{Json::Value(Json::objectValue)};
    local_server https{Json::Value(Json::objectValue), "127.0.0.1", 0, certs.loopback_server()};
    local_server::scripted_answer moved;
    moved.path = "/api/passport/login";
    moved.status = 302;
    moved.location = plain.address() + "/api/passport/login";
    https.script(moved);

    orv::test::syslog_capture syslog;
    auto log = orv::test::make_quiet_logger();
    orv::server client("https", https.address(), "", "", 0, log, nullptr, false, orv::server::timeout{5},
                       {certs.ca, "", "", "", "", false});
    std::stringstream answer;
    // The refused redirect makes the POST throw after the https server's single request, and the
    // plain listener stays at zero.
    EXPECT_THROW(client.curl_post_request("/api/passport/login", answer, R"({"password":"p"})"), orv::exception);
    EXPECT_EQ(https.request_count(), 1u);
    EXPECT_EQ(plain.request_count(), 0u);
    // Exactly one warning, naming both full URLs and the reason for the refusal.
    EXPECT_THAT(syslog.lines(LOG_WARNING),
                ::testing::ElementsAre("Redirect from " + https.address() + "/api/passport/login to " +
                                       plain.address() + "/api/passport/login refused: only https redirects are "
                                       "followed"));

    // Within https a redirect is still followed.
    local_server::scripted_answer within;
    within.path = "/old";
    within.status = 302;
    within.location = https.address() + "/new";
    https.script(within);
    local_server::scripted_answer ok;
    ok.path = "/new";
    ok.body = "{}";
    https.script(ok);
    std::stringstream followed;
    EXPECT_NO_THROW(client.curl_get_request("/old", followed));
    EXPECT_EQ(https.request_count(), 3u);
}

} // namespace tls_links

} // namespace
