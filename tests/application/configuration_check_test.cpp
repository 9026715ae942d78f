/*
 * Tests the daemon's configuration check (-t) and the start-up refusals that go with it. Most
 * tests run the built program through /bin/sh, which sends its standard output and error to files
 * in the fixture's temporary directory; the test then compares the exit code and the text of those
 * files. Two tests call agent_main in this process instead, so that syslog can be captured. The
 * fixture points every server the configuration names at a silent listener and adds up their
 * accepted connections, so each test can require that checking never connected anywhere. A test
 * that spoils the configuration first copies the fixture's JSON.
 */
#include "application/application.h"

#include "support/agent_config.h"
#include "support/child_process.h"
#include "support/silent_listener.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>

namespace orv {
namespace {

using ::testing::HasSubstr;

// Filled in by run_daemon from the finished process and the two output files.
struct check_result {
    // Empty when wait_for_exit reports no exit. EXPECT_EQ against an int then fails instead of
    // passing on a hang.
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs the built daemon with `args`, its standard output and error in files.
check_result run_daemon(const test::temp_dir& dir, const std::vector<std::string>& args) {
    const auto out = dir.file("stdout");
    const auto err = dir.file("stderr");
    // sh -c takes "sh" as $0 and the two file paths as $1 and $2. shift 2 drops them, so "$@"
    // becomes the program and its arguments. exec replaces the shell, so the exit code waited on
    // is the program's own.
    std::vector<std::string> shell_args{"-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"", "sh",
                                        out, err, test::built_program("src/zenk-monitor-agent")};
    // The daemon's own arguments follow the program path, so they land at the end of "$@".
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    test::child_process daemon("/bin/sh", shell_args);
    // A check that tried to reach a server would hang on the silent listeners.
    const auto code = daemon.wait_for_exit(std::chrono::seconds(10));
    // The files are read only after the wait, when the process has stopped writing to them.
    return {code, test::read_file(out), test::read_file(err)};
}

class configuration_check_test : public ::testing::Test {
protected:
    // Runs after every member is built, so each listener already has its port when the
    // configuration is made from them.
    configuration_check_test() {
        // Every server the configuration names is a listener that records connections.
        m_config = test::make_agent_config(m_dir, m_redis.port(),
                                           test::server_ports{m_proxy_output.port(), m_proxy_input.port(),
                                                              m_local_server.port(), m_monitor_server.port()});
    }

    // The total number of connections across all five listeners. Zero means nothing the
    // configuration names was ever contacted.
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
    // The fixture's configuration. Tests that spoil it work on a copy, so each case starts from
    // this one.
    Json::Value m_config;
};

// A check must not connect to anything, and must not create the pid file or the queue database
// that the configuration names.
TEST_F(configuration_check_test, a_valid_configuration_passes_without_connecting_or_writing) {
    const auto path = test::write_agent_config(m_dir, m_config);
    const auto result = run_daemon(m_dir, {"-t", "-c", path});
    EXPECT_EQ(0, result.exit_code);
    // Success is reported on standard error, and standard output stays empty.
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
    // Full paths of the secrets files in the temporary directory, used to build the expected
    // messages.
    const std::string uid = m_dir.file("uid");
    const std::string email = m_dir.file("email");
    const std::string password = m_dir.file("password");
    // The first three cases leave the configuration alone and return a path that cannot serve as a
    // configuration file: one that does not exist, a directory, or truncated JSON.
    const std::vector<problem_case> cases{
        {"missing configuration file", [&](Json::Value&) { return m_dir.file("missing.json"); },
         {"Cannot open file: " + m_dir.file("missing.json")}},
        {"configuration file is a directory", [&](Json::Value&) { return m_dir.path(); },
         {"Cannot open file: " + m_dir.path()}},
        {"broken JSON", [&](Json::Value&) { return m_dir.write("broken.json", "{ \"system\": "); },
         {"Cannot parse json: "}},
        {"missing and mistyped keys",
         [&](Json::Value& config) {
             // Two faults in one file: a missing key and a port given as a string. Both must
             // appear in the one report.
             config["system"].removeMember("pidfile");
             config["redis"]["port"] = "6379";
             return test::write_agent_config(m_dir, config, "keys.json");
         },
         {"Config file is invalid: Can not find field <string>: system.pidfile\n",
          "redis.port"}},
        {"unreadable uid, e-mail and password files, all three reported",
         [&](Json::Value& config) {
             m_dir.write("uid", "\nsecond line\n"); // an empty first line names no agent
             // A missing e-mail file gives "Cannot open file" rather than the "cannot read line"
             // that the other two files give.
             std::filesystem::remove(email);
             // An empty password file has no first line at all.
             m_dir.write("password", "");
             return test::write_agent_config(m_dir, config, "files.json");
         },
         {uid + ": cannot read line\n", "Cannot open file: " + email + "\n", password + ": cannot read line\n"}},
    };
    // Only the configuration is copied afresh for each case. Changes a spoil makes to files in
    // m_dir stay for the cases after it.
    for (const auto& problem : cases) {
        SCOPED_TRACE(problem.name);
        Json::Value config = m_config;
        const auto path = problem.spoil(config);
        const auto result = run_daemon(m_dir, {"-t", "-c", path});
        EXPECT_EQ(1, result.exit_code);
        for (const auto& message : problem.messages) {
            EXPECT_THAT(result.err, HasSubstr(message));
        }
        // Whatever the problems were, the last line names the path the check was given and says it
        // failed.
        EXPECT_THAT(result.err, ::testing::EndsWith("configuration file " + path + " test failed\n"));
        EXPECT_EQ("", result.out);
    }
    // Counted once, after all cases, so any connection made by any case fails the test.
    EXPECT_EQ(0, connections());
    EXPECT_FALSE(std::filesystem::exists(m_config["system"]["pidfile"].asString()));
}

// Secrets files others may read pass with a warning, ones others may write fail;
// so does a TLS file that cannot be read; a link that verifies nothing is warned about.
TEST_F(configuration_check_test, the_check_says_what_a_start_would_warn_about_or_refuse) {
    const std::string email = m_dir.file("email");
    const std::string password = m_dir.file("password");
    // Sets the exact mode, replacing the old one rather than adding bits to it.
    const auto set_mode = [](const std::string& path, std::filesystem::perms mode) {
        std::filesystem::permissions(path, mode, std::filesystem::perm_options::replace);
    };
    using p = std::filesystem::perms;
    // 0600: read and write for the owner only.
    const auto owner = p::owner_read | p::owner_write;
    struct mode_case {
        std::string name;
        std::function<void(Json::Value&)> spoil;
        int exit_code;
        std::vector<std::string> lines;
    };
    const std::vector<mode_case> cases{
        {"password file of mode 0644",
         [&](Json::Value&) { set_mode(password, owner | p::group_read | p::others_read); }, 0,
         {"warning: " + password + ": mode 0644 lets others read this secrets file (chmod o-r)\n"}},
        {"e-mail file of mode 0666",
         [&](Json::Value&) { set_mode(email, owner | p::group_read | p::group_write | p::others_read | p::others_write); },
         1, {email + ": mode 0666 lets others write this secrets file; refused (chmod o-rw)\n"}},
        {"missing CA file and a link without verification",
         [&](Json::Value& config) {
             config["monitor_server"]["tls_ca"] = m_dir.file("no-ca.pem");
             config["local_server"]["insecure_skip_verify"] = true;
         },
         1,
         {"monitor_server.tls_ca: Cannot open file: " + m_dir.file("no-ca.pem") + "\n",
          "warning: local_server.insecure_skip_verify is true: the server's certificate and name are not "
          "verified\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go back to 0600 before each case, because the mode a case sets stays on disk.
        // Without this, the 0666 e-mail file would make later cases fail.
        set_mode(email, owner);
        set_mode(password, owner);
        Json::Value config = m_config;
        c.spoil(config);
        const auto path = test::write_agent_config(m_dir, config, "modes.json");
        const auto result = run_daemon(m_dir, {"-t", "-c", path});
        EXPECT_EQ(c.exit_code, result.exit_code);
        for (const auto& line : c.lines) {
            EXPECT_THAT(result.err, HasSubstr(line));
        }
        // The last line still says success or failure, matching the case's exit code.
        EXPECT_THAT(result.err, ::testing::EndsWith(c.exit_code == 0 ? " test is successful\n" : " test failed\n"));
    }
    EXPECT_EQ(0, connections());
}

// A start warns about a secrets file others may read and refuses one others may write.
TEST_F(configuration_check_test, a_start_warns_about_and_refuses_loose_secrets_files) {
    // Adds the other-read bit to the file's 0600 mode: 0600 | 0004 gives the 0604 expected in the
    // warning below.
    std::filesystem::permissions(m_dir.file("password"), std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // Adding other-write to 0600 gives 0602. That is a refusal, so the start must exit with 1.
    std::filesystem::permissions(m_dir.file("uid"), std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    const auto path = test::write_agent_config(m_dir, m_config);
    // Capture starts before agent_main, so every syslog entry the start writes is recorded.
    test::syslog_capture syslog;
    std::atomic<bool> stop{false};
    std::vector<std::string> args{"agent", "-c", path};
    // argv points into the strings of args, so args must outlive the call. It ends with a null
    // pointer, as a main's argv does.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Running the agent on another thread bounds the wait if the start does not refuse.
    auto started = std::async(std::launch::async,
                              [&] { return agent_main(static_cast<int>(args.size()), argv.data(), stop); });
    // A start that went on is stopped (exit code 0) rather than left running.
    if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // The agent is asked to stop. Its exit code is then 0, and the EXPECT_EQ(1, ...) below
        // fails instead of the test hanging.
        stop = true;
    }
    EXPECT_EQ(1, started.get());
    // Exactly one warning: the refusal of the uid file is logged as an error, not a warning.
    EXPECT_THAT(syslog.lines(LOG_WARNING),
                ::testing::ElementsAre(m_dir.file("password") + ": mode 0604 lets others read this secrets file (chmod o-r)"));
    // The error lines are joined so the refusal can be looked for as a substring anywhere in them.
    std::string errors;
    for (const auto& line : syslog.lines(LOG_ERR)) {
        errors += line + "\n";
    }
    EXPECT_THAT(errors, HasSubstr(m_dir.file("uid") + ": mode 0602 lets others write this secrets file; refused"));
    EXPECT_EQ(0, connections());
}

TEST_F(configuration_check_test, a_wrong_command_line_is_reported_on_standard_error) {
    // -t without -c: the message and then the usage text, on standard error.
    const auto without_file = run_daemon(m_dir, {"-t"});
    EXPECT_EQ(1, without_file.exit_code);
    EXPECT_THAT(without_file.err, ::testing::StartsWith("The configuration file is not defined!\nUsage: "));

    const auto path = test::write_agent_config(m_dir, m_config);
    // An unknown option prints the usage text, which lists -t, and no check result.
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
    // Standard error goes to errors until it is restored below, so the check's message can be
    // compared in this process.
    auto* const previous = std::cerr.rdbuf(errors.rdbuf());
    std::atomic<bool> stop{false};
    std::vector<std::string> args{"agent", "-c", path, "-t"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int code = agent_main(static_cast<int>(args.size()), argv.data(), stop);
    // Restored before errors goes out of scope, so std::cerr never points at a destroyed buffer.
    std::cerr.rdbuf(previous);

    EXPECT_EQ(0, code);
    EXPECT_EQ("configuration file " + path + " test is successful\n", errors.str());
    // entries() covers every priority, so this holds only if the check logged nothing at all.
    EXPECT_TRUE(syslog.entries().empty());
}

} // namespace
} // namespace orv
