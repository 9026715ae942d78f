#include "application/application.h"

#include "support/agent_config.h"
#include "support/child_process.h"
#include "support/silent_listener.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace orv {
namespace {

using ::testing::HasSubstr;

struct check_result {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs the built daemon with `args`, its standard output and error in files.
check_result run_daemon(const test::temp_dir& dir, const std::vector<std::string>& args) {
    const auto out = dir.file("stdout");
    const auto err = dir.file("stderr");
    std::vector<std::string> shell_args{"-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"", "sh",
                                        out, err, test::built_program("src/zenk-monitor-agent")};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    test::child_process daemon("/bin/sh", shell_args);
    // A check that tried to reach a server would hang on the silent listeners.
    const auto code = daemon.wait_for_exit(std::chrono::seconds(10));
    return {code, test::read_file(out), test::read_file(err)};
}

class configuration_check_test : public ::testing::Test {
protected:
    configuration_check_test() {
        // Every server the configuration names is a listener that records connections.
        m_config = test::make_agent_config(m_dir, m_redis.port(),
                                           test::server_ports{m_proxy_output.port(), m_proxy_input.port(),
                                                              m_local_server.port(), m_monitor_server.port()});
    }

    int connections() const {
        return m_redis.accepted() + m_proxy_output.accepted() + m_proxy_input.accepted() +
               m_local_server.accepted() + m_monitor_server.accepted();
    }

    test::temp_dir m_dir;
    test::silent_listener m_redis;
    test::silent_listener m_proxy_output;
    test::silent_listener m_proxy_input;
    test::silent_listener m_local_server;
    test::silent_listener m_monitor_server;
    Json::Value m_config;
};

TEST_F(configuration_check_test, a_valid_configuration_passes_without_connecting_or_writing) {
    const auto path = test::write_agent_config(m_dir, m_config);
    const auto result = run_daemon(m_dir, {"-t", "-c", path});
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ("configuration file " + path + " test is successful\n", result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(0, connections());
    EXPECT_FALSE(std::filesystem::exists(m_config["system"]["pidfile"].asString()));
    EXPECT_FALSE(std::filesystem::exists(m_config["system"]["queuesdbfile"].asString()));
}

TEST_F(configuration_check_test, every_problem_is_reported_on_standard_error_and_exits_1) {
    struct problem_case {
        std::string name;
        // Spoils the configuration or its files; returns the configuration file's path.
        std::function<std::string(Json::Value&)> spoil;
        std::vector<std::string> messages;
    };
    const std::string uid = m_dir.file("uid");
    const std::string email = m_dir.file("email");
    const std::string password = m_dir.file("password");
    const std::vector<problem_case> cases{
        {"missing configuration file", [&](Json::Value&) { return m_dir.file("missing.json"); },
         {"Cannot open file: " + m_dir.file("missing.json")}},
        {"configuration file is a directory", [&](Json::Value&) { return m_dir.path(); },
         {"Cannot open file: " + m_dir.path()}},
        {"broken JSON", [&](Json::Value&) { return m_dir.write("broken.json", "{ \"system\": "); },
         {"Cannot parse json: "}},
        {"missing and mistyped keys",
         [&](Json::Value& config) {
             config["system"].removeMember("pidfile");
             config["redis"]["port"] = "6379";
             return test::write_agent_config(m_dir, config, "keys.json");
         },
         {"Config file is invalid: Can not find field <string>: system.pidfile\n",
          "redis.port"}},
        {"unreadable uid, e-mail and password files, all three reported",
         [&](Json::Value& config) {
             m_dir.write("uid", "\nsecond line\n"); // an empty first line names no agent
             std::filesystem::remove(email);
             m_dir.write("password", "");
             return test::write_agent_config(m_dir, config, "files.json");
         },
         {uid + ": cannot read line\n", "Cannot open file: " + email + "\n", password + ": cannot read line\n"}},
    };
    for (const auto& problem : cases) {
        SCOPED_TRACE(problem.name);
        Json::Value config = m_config;
        const auto path = problem.spoil(config);
        const auto result = run_daemon(m_dir, {"-t", "-c", path});
        EXPECT_EQ(1, result.exit_code);
        for (const auto& message : problem.messages) {
            EXPECT_THAT(result.err, HasSubstr(message));
        }
        EXPECT_THAT(result.err, ::testing::EndsWith("configuration file " + path + " test failed\n"));
        EXPECT_EQ("", result.out);
    }
    EXPECT_EQ(0, connections());
    EXPECT_FALSE(std::filesystem::exists(m_config["system"]["pidfile"].asString()));
}

TEST_F(configuration_check_test, a_wrong_command_line_is_reported_on_standard_error) {
    const auto without_file = run_daemon(m_dir, {"-t"});
    EXPECT_EQ(1, without_file.exit_code);
    EXPECT_THAT(without_file.err, ::testing::StartsWith("The configuration file is not defined!\nUsage: "));

    const auto path = test::write_agent_config(m_dir, m_config);
    const auto unknown_option = run_daemon(m_dir, {"-t", "-x", "-c", path});
    EXPECT_EQ(1, unknown_option.exit_code);
    EXPECT_THAT(unknown_option.err, HasSubstr("-t -c CONFIG        check the configuration\n"));
    EXPECT_THAT(unknown_option.err, ::testing::Not(HasSubstr("test is successful")));
}

// The check leaves syslog alone: a script may run it before every restart.
TEST_F(configuration_check_test, the_check_writes_nothing_to_syslog) {
    const auto path = test::write_agent_config(m_dir, m_config);
    test::syslog_capture syslog;
    std::stringstream errors;
    auto* const previous = std::cerr.rdbuf(errors.rdbuf());
    std::atomic<bool> stop{false};
    std::vector<std::string> args{"agent", "-c", path, "-t"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int code = agent_main(static_cast<int>(args.size()), argv.data(), stop);
    std::cerr.rdbuf(previous);

    EXPECT_EQ(0, code);
    EXPECT_EQ("configuration file " + path + " test is successful\n", errors.str());
    EXPECT_TRUE(syslog.entries().empty());
}

} // namespace
} // namespace orv
