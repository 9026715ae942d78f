/*
 * Tests module_environment against the fixture's shared Redis server and temporary directory, with
 * agent configurations built per test from make_agent_config. Each test edits single keys of that
 * JSON and parses it, so no case leaks into another through the configuration. The tests cover how
 * the identity and credential files are read and what is shared between environments and threads.
 * They also cover how the stop flag ends the wait for Redis, that both HTTP clients get the
 * configured TLS options, and that the debug mirror listens on loopback only.
 */
#include "module_environment/module_environment.h"

#include "clients/config.h"
#include "context/accessor.h"
#include "utils/json.h"

#include "application/application_fixture.h"
#include "support/agent_config.h"
#include "support/child_process.h"
#include "support/redis_server.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "clients/localserver.h"
#include "standins/local_server.h"
#include "standins/monitor_server.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

namespace orv {
namespace {

using module_environment_test = test::agent_fixture;

// Only the first line of each file is used. The password keeps its spaces, while blanks around the
// uid are trimmed (see the next tests).
TEST_F(module_environment_test, identity_and_credentials_are_first_lines_of_their_files) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    json["system"]["uidfile"] = s_dir->write("uid-lines", "abc\nsecond line\n");
    json["monitor_server"]["emailfile"] = s_dir->write("email-lines", "ops@example.com\nx\n");
    json["monitor_server"]["passwordfile"] = s_dir->write("password-lines", " spaced pass ");
    auto cfg = test::parse_agent_config(json);
    module_environment environment(cfg, m_stop);

    EXPECT_EQ("abc", environment.get_agent_uid());
    EXPECT_EQ("ops@example.com", environment.get_ma_credentials().email);
    EXPECT_EQ(" spaced pass ", environment.get_ma_credentials().password);
    // server_uid in the credentials is the agent uid read from the uid file.
    EXPECT_EQ("abc", environment.get_ma_credentials().server_uid);
    // The queue database was brought to the current layout.
    EXPECT_EQ("2", s_redis->command_in_db(7, "GET version"));
}

TEST_F(module_environment_test, crlf_line_ends_are_not_part_of_the_values) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    json["system"]["uidfile"] = s_dir->write("uid-crlf", "abc\r\nsecond\r\n");
    json["monitor_server"]["emailfile"] = s_dir->write("email-crlf", "ops@example.com\r\n");
    // A lone \r at the end with no \n is removed too, so "pass\r" yields "pass".
    json["monitor_server"]["passwordfile"] = s_dir->write("password-crlf", "pass\r");
    auto cfg = test::parse_agent_config(json);
    module_environment environment(cfg, m_stop);

    EXPECT_EQ("abc", environment.get_agent_uid());
    EXPECT_EQ("ops@example.com", environment.get_ma_credentials().email);
    EXPECT_EQ("pass", environment.get_ma_credentials().password);
}

TEST_F(module_environment_test, blanks_and_tabs_around_the_uid_are_not_part_of_it) {
    // Leading and trailing blanks and tabs and a CRLF end are all removed, so each of the three
    // contents yields "abc".
    for (const std::string& content : {std::string(" abc\n"), std::string("abc \t\r\n"), std::string("\t abc\t")}) {
        auto json = test::make_agent_config(*s_dir, s_redis->port());
        json["system"]["uidfile"] = s_dir->write("uid-blanks", content);
        auto cfg = test::parse_agent_config(json);
        module_environment environment(cfg, m_stop);
        EXPECT_EQ("abc", environment.get_agent_uid()) << "content: '" << content << "'";
    }
}

TEST_F(module_environment_test, unreadable_identity_files_stop_the_start) {
    // An empty file, and a first line that is empty (with either line end).
    for (const std::string& content :
         {std::string(), std::string("\n"), std::string("\r\nabc\r\n"), std::string(" \t\nabc\n")}) {
        auto json = test::make_agent_config(*s_dir, s_redis->port());
        const auto empty = s_dir->write("empty-uid", content);
        json["system"]["uidfile"] = empty;
        auto cfg = test::parse_agent_config(json);
        try {
            module_environment environment(cfg, m_stop);
            ADD_FAILURE() << "expected an exception for '" << content << "'";
        } catch (const orv::exception& e) {
            // The message is the file path followed by ": cannot read line". The " \t" case shows
            // that a first line which is empty after trimming counts as unreadable even when later
            // lines are not.
            EXPECT_EQ(empty + ": cannot read line", e.what());
        }
    }

    auto json = test::make_agent_config(*s_dir, s_redis->port());
    // file() only builds a path inside the directory, so the failure here is at opening, with a
    // different message than an unreadable line.
    json["system"]["uidfile"] = s_dir->file("no-such-file");
    auto missing = test::parse_agent_config(json);
    try {
        module_environment environment(missing, m_stop);
        FAIL() << "expected an exception";
    } catch (const orv::exception& e) {
        EXPECT_EQ("Cannot open file: " + s_dir->file("no-such-file"), e.what());
    }
}

TEST_F(module_environment_test, process_wide_objects_are_shared_and_per_thread_objects_are_not) {
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, s_redis->port()));
    module_environment first(cfg, m_stop);
    module_environment second(cfg, m_stop);
    // Two environments built from one configuration share the queues database and the ZeroMQ
    // context.
    EXPECT_EQ(&first.get_queues_db(), &second.get_queues_db());
    EXPECT_EQ(&first.get_zmq_context(), &second.get_zmq_context());

    // Repeated calls on one environment return the same object, so the inequality below comes from
    // enter_thread rather than from each getter making a new object.
    EXPECT_EQ(&first.get_context(), &first.get_context());
    EXPECT_EQ(&first.get_logger(), &first.get_logger());
    // enter_thread's copy has its own context and Redis connection but keeps the uid and the
    // shared queues database.
    auto copy = first.enter_thread();
    EXPECT_NE(&first.get_context(), &copy->get_context());
    EXPECT_NE(&first.get_redis_context(), &copy->get_redis_context());
    EXPECT_EQ(first.get_agent_uid(), copy->get_agent_uid());
    EXPECT_EQ(&first.get_queues_db(), &copy->get_queues_db());
}

TEST_F(module_environment_test, stop_flag_ends_the_wait_for_redis) {
    // A free port has nothing listening on it, so Redis cannot be reached. The stop flag is set
    // beforehand, so construction ends with "Stopped" instead of waiting.
    auto json = test::make_agent_config(*s_dir, test::free_port());
    auto cfg = test::parse_agent_config(json);
    m_stop = true;
    try {
        module_environment environment(cfg, m_stop);
        FAIL() << "expected an exception";
    } catch (const orv::exception& e) {
        EXPECT_STREQ("Stopped", e.what());
    }
}

TEST_F(module_environment_test, stop_flag_cuts_the_pause_between_connection_attempts_short) {
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, test::free_port()));
    test::syslog_capture syslog;
    // Construction blocks while Redis is unreachable, so it runs on another thread. The lambda
    // returns the exception text, or "connected" if construction returned.
    auto pending = std::async(std::launch::async, [&] {
        try {
            module_environment environment(cfg, m_stop);
        } catch (const orv::exception& e) {
            return std::string(e.what());
        }
        return std::string("connected");
    });
    // The first attempt failed and was logged: the 5-second pause has begun.
    ASSERT_TRUE(test::wait_until([&] { return !syslog.lines(LOG_ERR).empty(); }, std::chrono::seconds(5)));
    const auto stopped_at = std::chrono::steady_clock::now();
    m_stop = true;
    EXPECT_EQ("Stopped", pending.get());
    // The bound is far under the 5-second pause, so the stop flag must be checked during the pause
    // and not only between attempts.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(500));
}

// The TLS options of the configuration reach both clients: an HTTPS monitor
// server and local server whose certificates a private CA signed are trusted.
TEST_F(module_environment_test, both_clients_use_the_configured_tls_options) {
    const auto& certs = test::certificates();
    standins::monitor_server monitor("127.0.0.1", 0, "", certs.loopback_server());
    standins::local_server local(Json::Value(Json::objectValue), "127.0.0.1", 0, certs.loopback_server());
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    json["monitor_server"]["address"] = monitor.address();
    json["monitor_server"]["tls_ca"] = certs.ca;
    json["local_server"]["address"] = local.address();
    json["local_server"]["tls_ca"] = certs.ca;
    auto cfg = test::parse_agent_config(json);
    module_environment environment(cfg, m_stop);

    EXPECT_NO_THROW(environment.get_monitor_server_http_client().login(environment.get_ma_credentials()));
    EXPECT_EQ(monitor.logins(), 1u);
    EXPECT_NO_THROW(environment.get_local_server().get_companies());
    EXPECT_NO_THROW(environment.make_local_server(m_stop)->get_nodes());
    // One request from get_local_server and one from the client returned by make_local_server give
    // the count of 2.
    EXPECT_EQ(local.request_count(), 2u);
}

// The listening TCP sockets of this process on `port`, as "address:port" in
// /proc/net/tcp's hexadecimal form ("0100007F:1F90" is 127.0.0.1:8080).
std::vector<std::string> listening_on(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of /proc/net/tcp is a column header and is skipped.
    std::getline(table, line);
    char wanted[8];
    // Ports are written as four upper-case hex digits, so port 8080 gives ":1F90": five characters
    // plus the terminator, which fit in wanted[8].
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<std::string> found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // 0A is the kernel's code for a listening socket; only the last five characters of the
        // local-address column are compared with wanted.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
            found.push_back(local);
        }
    }
    return found;
}

// The debug mirror shows every request to whoever subscribes: loopback only.
TEST_F(module_environment_test, debug_mirror_listens_on_loopback_only) {
    const int port = test::free_port();
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    json["monitor_server"]["debug_port"] = port;
    auto cfg = test::parse_agent_config(json);
    module_environment environment(cfg, m_stop);
    m_stop = true; // no warm-up pause for subscribers
    // Requesting the monitor server client here is what the test relies on to open the mirror
    // before /proc/net/tcp is read.
    environment.get_monitor_server_http_client();
    char loopback[16];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
    EXPECT_EQ(listening_on(port), std::vector<std::string>{loopback});
}

} // namespace
} // namespace orv
