#include "application/application.h"
#include "application/status_command.h"
#include "clients/config.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/monitor_server.h"
#include "sqlite/quarantine.h"
#include "sqlite/queues_database.h"
#include "utils/json.h"

#include "application/application_fixture.h"
#include "standins/local_server.h"
#include "standins/site.h"
#include "support/agent_config.h"
#include "support/child_process.h"
#include "support/parsed_config.h"
#include "support/redis_server.h"
#include "support/silent_listener.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A stop request during a normal run: the loop ends within a second, then the
// monitor server's worker notices within its 5-second check and makes one last
// delivery attempt.
constexpr std::chrono::seconds stop_bound{3};

// Runs agent_main in this process with the given arguments.
int run_agent_main(std::vector<std::string> args, std::atomic<bool>& stop) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return agent_main(static_cast<int>(args.size()), argv.data(), stop);
}

// A pid that belonged to a process that has ended (and been reaped).
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

class agent_command_line_test : public ::testing::Test {
protected:
    test::temp_dir m_dir;
    test::syslog_capture m_syslog;
    std::atomic<bool> m_stop{false};
};

// A wrong command line is said with the one full usage, on standard error and
// in syslog alike, after the fault itself.
TEST_F(agent_command_line_test, a_wrong_command_line_logs_the_full_usage_it_prints) {
    struct row {
        std::vector<std::string> args;
        std::string fault;
    };
    const std::vector<row> rows{
        {{"/usr/sbin/agent"}, "The configuration file is not defined!\n"},
        {{"/usr/sbin/agent", "-x", "-c", "file"}, "Unknown option: -x\n"},
        {{"/usr/sbin/agent", "--bogus"}, "Unknown option: --bogus\n"},
        {{"/usr/sbin/agent", "-c"}, "Option -c needs an argument\n"},
        {{"/usr/sbin/agent", "-c", "file", "extra"}, "Unexpected argument: 'extra'\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        m_syslog.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(1, run_agent_main(r.args, m_stop));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::StartsWith(r.fault + "Usage: /usr/sbin/agent -c CONFIG "));
        EXPECT_THAT(err, HasSubstr("  -V, --version  "));
        EXPECT_THAT(m_syslog.lines(LOG_INFO), ElementsAre("Starting zenk-monitor-agent"));
        EXPECT_THAT(m_syslog.lines(LOG_ERR), ElementsAre(err));
    }
}

// A stray word is no option the agent may ignore: every mode refuses it before
// it reads the configuration, let alone starts.
TEST_F(agent_command_line_test, extra_arguments_are_refused_in_every_mode) {
    auto json = test::make_agent_config(m_dir, test::free_port());
    const auto config = test::write_agent_config(m_dir, json);
    const std::string pid_file = json["system"]["pidfile"].asString();
    struct row {
        std::vector<std::string> args;
        int exit_code;
        std::string fault;
    };
    const std::vector<row> rows{
        {{"agent", "-c", config, "extra"}, 1, "Unexpected argument: 'extra'\n"},
        {{"agent", "extra", "-c", config}, 1, "Unexpected argument: 'extra'\n"},
        {{"agent", "-t", "-c", config, "stray"}, 1, "Unexpected argument: 'stray'\n"},
        {{"agent", "-t", "-c", config, "a", "b"}, 1, "Unexpected arguments: 'a' 'b'\n"},
        // The status action keeps its LSB code for "cannot be told".
        {{"agent", "--status", "-c", config, "stray"}, status_exit::unknown, "Unexpected argument: 'stray'\n"},
        {{"agent", "--help", "stray"}, 1, "Unexpected argument: 'stray'\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(r.exit_code, run_agent_main(r.args, m_stop));
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ("", out);
        EXPECT_THAT(err, ::testing::StartsWith(r.fault + "Usage: agent -c CONFIG "));
        EXPECT_THAT(err, ::testing::Not(HasSubstr("test is successful")));
        EXPECT_FALSE(std::filesystem::exists(pid_file));
    }
}

TEST_F(agent_command_line_test, help_version_and_wrong_options_answer_on_the_standard_streams) {
    struct row {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> in_stdout;
        std::vector<std::string> in_stderr;
    };
    const std::vector<std::string> usage_lines{
        "Usage: agent -c CONFIG", "  -c, --config CONFIG  ", "  -t  ", "      --status  ", "  -h, --help  ",
        "  -V, --version  "};
    const std::string version = std::string("zenk-monitor-agent ") + ORV_EXPECTED_VERSION + "\n";
    const std::vector<row> rows{
        {{"agent", "--help"}, 0, usage_lines, {}},
        {{"agent", "-h", "-c", "ignored.json"}, 0, usage_lines, {}},
        {{"agent", "--version"}, 0, {version}, {}},
        {{"agent", "-V"}, 0, {version}, {}},
        {{"agent", "--bogus"}, 1, {}, usage_lines},
        {{"agent"}, 1, {}, usage_lines},
        {{"agent", "--status"}, 4, {}, usage_lines},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        m_syslog.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_agent_main(r.args, m_stop), r.exit_code);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const auto& part : r.in_stdout) {
            EXPECT_NE(out.find(part), std::string::npos) << part << " not in:\n" << out;
        }
        for (const auto& part : r.in_stderr) {
            EXPECT_NE(err.find(part), std::string::npos) << part << " not in:\n" << err;
        }
        if (r.exit_code == 0) {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(m_syslog.lines(LOG_INFO).empty());
        } else {
            EXPECT_EQ(out, "");
        }
    }
    // The usage gives every option one line of its own.
    ::testing::internal::CaptureStdout();
    run_agent_main({"agent", "--help"}, m_stop);
    const std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 9) << help;
}

TEST_F(agent_command_line_test, configuration_file_that_cannot_be_opened_is_named) {
    for (const auto& path : {m_dir.file("missing.json"), m_dir.path()}) {
        SCOPED_TRACE(path);
        m_syslog.clear();
        EXPECT_EQ(1, run_agent_main({"agent", "-c", path}, m_stop));
        EXPECT_THAT(m_syslog.lines(LOG_ERR), ::testing::Contains("Cannot open file: " + path));
    }
}

// Runs agent_main in a forked child whose descriptor limit is `limit`;
// returns its exit code and the error lines it logged.
std::pair<int, std::vector<std::string>> run_with_file_limit(rlim_t limit, const std::string& config) {
    int lines_pipe[2];
    if (::pipe(lines_pipe) != 0) {
        return {-1, {}};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(lines_pipe[0]);
        const rlimit low{limit, limit};
        ::setrlimit(RLIMIT_NOFILE, &low);
        int code = 0;
        std::string text;
        {
            test::syslog_capture capture;
            std::atomic<bool> stop{true}; // not to start for real if the limit passes
            code = run_agent_main({"agent", "-c", config}, stop);
            for (const auto& line : capture.lines(LOG_ERR)) {
                text += line + '\0';
            }
        }
        (void)!::write(lines_pipe[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(lines_pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(lines_pipe[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(lines_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines};
}

TEST_F(agent_command_line_test, a_descriptor_limit_below_the_need_is_refused_at_start) {
    const auto config = test::write_agent_config(m_dir, test::make_agent_config(m_dir, test::free_port()));
    const auto [code, errors] = run_with_file_limit(64, config);
    EXPECT_EQ(1, code);
    EXPECT_THAT(errors, ElementsAre("Too few file descriptors: the limit RLIMIT_NOFILE is 64 (hard limit 64), "
                                    "the agent needs " +
                                    std::to_string(orv::constants::required_file_descriptors)));

    // Enough: the start goes on (and ends at once, as the stop flag is set).
    const auto [enough_code, enough_errors] =
        run_with_file_limit(orv::constants::required_file_descriptors, config);
    EXPECT_EQ(0, enough_code);
    EXPECT_THAT(enough_errors, ::testing::Not(::testing::Contains(::testing::HasSubstr("file descriptors"))));
}

TEST_F(agent_command_line_test, invalid_configuration_is_logged_once_and_exits_1) {
    auto config = test::make_agent_config(m_dir, 1);
    config["redis"].removeMember("port");
    config["system"].removeMember("pidfile");
    const auto invalid = test::write_agent_config(m_dir, config, "invalid.json");
    const auto broken = m_dir.write("broken.json", "{ not json");

    // With -c twice the last file is the one read: the broken first file is never parsed.
    EXPECT_EQ(1, run_agent_main({"agent", "-c", broken, "-c", invalid}, m_stop));

    const auto errors = m_syslog.lines(LOG_ERR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_THAT(errors[0], HasSubstr("config.cpp:"));
    EXPECT_THAT(errors[0], ::testing::StartsWith("in "));
    // One reason line per key, pidfile before redis.port, nothing else.
    EXPECT_EQ("Config file is invalid: Can not find field <string>: system.pidfile\n"
              "Can not find field <int>: redis.port",
              errors[1]);
}

TEST_F(agent_command_line_test, a_run_as_root_says_that_the_files_it_creates_belong_to_root) {
    const std::string root = root_run_warning(0, "/var/lib/agent/queues.db", "/run/agent/agent.pid");
    EXPECT_THAT(root, HasSubstr("runs as root"));
    EXPECT_THAT(root, HasSubstr("the queue database /var/lib/agent/queues.db"));
    EXPECT_THAT(root, HasSubstr("the pid file /run/agent/agent.pid"));
    EXPECT_THAT(root, HasSubstr("will belong to root"));
    EXPECT_EQ("", root_run_warning(1000, "/var/lib/agent/queues.db", "/run/agent/agent.pid"));

    // The start says it on standard error, before any file is made (as root, as
    // the tests usually run; nothing otherwise). The stop flag ends the run at once.
    auto json = test::make_agent_config(m_dir, test::free_port());
    const auto config = test::write_agent_config(m_dir, json);
    std::atomic<bool> stop{true};
    ::testing::internal::CaptureStderr();
    run_agent_main({"agent", "-c", config}, stop);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(root_run_warning(::geteuid(), json["system"]["queuesdbfile"].asString(),
                               json["system"]["pidfile"].asString()),
              err);
}

// A fresh installation has no queue database yet: the status says so rather
// than SQLite's "unable to open database file".
TEST_F(agent_command_line_test, status_without_a_queue_database_says_there_is_none_yet) {
    auto json = test::make_agent_config(m_dir, test::free_port());
    json.removeMember("metrics");
    const auto cfg = test::parse_agent_config(json);
    ASSERT_FALSE(std::filesystem::exists(cfg.system_queuesdbfile));
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(status_exit::not_running, print_status(cfg, out, errors));
    EXPECT_THAT(out.str(), HasSubstr("no queue database yet"));
    EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("unable to open")));
    EXPECT_FALSE(std::filesystem::exists(cfg.system_queuesdbfile));
}

class application_test : public test::agent_fixture {
protected:
    test::syslog_capture m_syslog;
};

// After a reboot the pid in the file may belong to another program: only the
// lock tells whether an agent runs on the file.
TEST_F(application_test, pid_file_naming_a_live_process_that_holds_no_lock_is_taken_over) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    test::child_process running("/bin/sleep", {"60"});
    const auto pid_file = s_dir->write("running.pid", std::to_string(running.pid()));
    json["system"]["pidfile"] = pid_file;
    auto cfg = test::parse_agent_config(json);
    application app(cfg, m_stop);

    app.write_pid(pid_file);
    EXPECT_EQ(std::to_string(::getpid()), test::read_file(pid_file));
    EXPECT_THAT(m_syslog.lines(LOG_ERR), ::testing::IsEmpty());
}

TEST_F(application_test, stale_empty_or_zero_pid_file_is_overwritten) {
    // A negative number is no process (kill(-1, 0) would answer for every process),
    // and our own pid cannot be a previous instance's.
    for (const std::string& content : {std::to_string(dead_pid()), std::string(), std::string("0"),
                                      std::string("not a number"), std::string("-1"),
                                      std::to_string(::getpid())}) {
        auto json = test::make_agent_config(*s_dir, s_redis->port());
        const auto pid_file = s_dir->write("stale.pid", content);
        json["system"]["pidfile"] = pid_file;
        auto cfg = test::parse_agent_config(json);
        application app(cfg, m_stop);

        app.write_pid(pid_file);
        EXPECT_EQ(std::to_string(::getpid()), test::read_file(pid_file)) << "content: " << content;
        EXPECT_EQ(application::execution_state::SEND_TO_SERVER_ONLY, app.next_state());
    }
}

TEST_F(application_test, unwritable_pid_file_is_an_error_naming_the_file) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    const auto pid_file = s_dir->file("missing-dir/agent.pid");
    json["system"]["pidfile"] = pid_file;
    auto cfg = test::parse_agent_config(json);
    application app(cfg, m_stop);
    EXPECT_EQ(1, app.run());
    EXPECT_EQ("Error opening pid-file: " + pid_file + ": No such file or directory",
              m_syslog.lines(LOG_ERR).back());
}

// A pid file that is a link or not a regular file is refused, naming it, and
// whatever it points to is left as it was.
TEST_F(application_test, pid_file_that_is_a_link_or_no_regular_file_is_refused_untouched) {
    const auto target = s_dir->write("precious.txt", "data of another program");
    const auto link = s_dir->file("link.pid");
    const auto dangling = s_dir->file("dangling.pid");
    const auto fifo = s_dir->file("fifo.pid");
    ::unlink(link.c_str());
    ::unlink(dangling.c_str());
    ::unlink(fifo.c_str());
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, ::symlink(s_dir->file("nowhere.pid").c_str(), dangling.c_str()));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    const struct {
        std::string pid_file;
        std::string problem;
    } cases[] = {
        {link, "is a symbolic link, which the agent does not follow"},
        {dangling, "is a symbolic link, which the agent does not follow"},
        {fifo, "is not a regular file"},
    };
    for (const auto& c : cases) {
        auto json = test::make_agent_config(*s_dir, s_redis->port());
        json["system"]["pidfile"] = c.pid_file;
        auto cfg = test::parse_agent_config(json);
        application app(cfg, m_stop);
        EXPECT_EQ(1, app.run()) << c.pid_file;
        EXPECT_EQ("Error opening pid-file: " + c.pid_file + ": " + c.problem, m_syslog.lines(LOG_ERR).back());
    }
    EXPECT_EQ("data of another program", test::read_file(target));
    EXPECT_FALSE(std::ifstream(s_dir->file("nowhere.pid")).good()) << "the link's target was created";
}

TEST_F(application_test, pid_file_locked_by_another_process_stops_the_start_untouched) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    // The content names no live process: only the lock tells that an instance runs.
    const auto pid_file = s_dir->write("locked.pid", "not a pid");
    json["system"]["pidfile"] = pid_file;
    // One process that holds the lock and nothing else (flock(1) would leave its
    // command running after it is killed).
    test::child_process holder("/bin/sh", {"-c", "exec 9<\"$0\" && flock -x 9 && exec sleep 60", pid_file});
    ASSERT_TRUE(test::wait_until(
        [&] {
            const int probe = ::open(pid_file.c_str(), O_RDONLY | O_CLOEXEC);
            const bool locked = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
            ::close(probe);
            return locked;
        },
        std::chrono::seconds(10)));
    auto cfg = test::parse_agent_config(json);
    application app(cfg, m_stop);

    EXPECT_EQ(1, app.run());
    EXPECT_EQ("Process is running", m_syslog.lines(LOG_ERR).back());
    EXPECT_EQ("not a pid", test::read_file(pid_file));
}

TEST_F(application_test, the_pid_file_stays_locked_while_the_application_lives) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    const auto pid_file = s_dir->file("held.pid");
    json["system"]["pidfile"] = pid_file;
    auto cfg = test::parse_agent_config(json);
    {
        application first(cfg, m_stop);
        first.write_pid(pid_file);
        application second(cfg, m_stop);
        try {
            second.write_pid(pid_file);
            FAIL() << "took a held lock";
        } catch (const orv::exception& e) {
            EXPECT_STREQ("Process is running", e.what());
        }
        EXPECT_EQ(application::execution_state::WRITE_PID, second.next_state());
    }
    // Released with the application: the next one takes the file over.
    application third(cfg, m_stop);
    third.write_pid(pid_file);
    EXPECT_EQ(application::execution_state::SEND_TO_SERVER_ONLY, third.next_state());
}

// `--status` only looks at the pid file: an agent that starts while queries run,
// however many and however often, finds it free, and the queries see the agent.
TEST(application_pid_file, status_queries_never_keep_an_agent_from_starting) {
    test::temp_dir dir;
    const auto pid_file = dir.write("agent.pid", "");
    std::atomic<bool> querying{true};
    std::atomic<int> queries{0};
    std::thread status([&] {
        while (querying) {
            inspect_pid_file(pid_file);
            ++queries;
        }
    });
    int refused = 0;
    int unseen = 0;
    // Until well past the first thousands of queries, each start racing one.
    for (int start = 0; start < 20000 || queries < 1000; ++start) {
        const int file = ::open(pid_file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file, 0);
        try {
            application::lock_pid_file(file, pid_file);
            unseen += inspect_pid_file(pid_file).held ? 0 : 1;
        } catch (const orv::exception& e) {
            EXPECT_STREQ("Process is running", e.what());
            ++refused;
        }
        ::close(file);
    }
    querying = false;
    status.join();
    EXPECT_EQ(0, refused) << "starts refused during " << queries << " queries";
    EXPECT_EQ(0, unseen);
    EXPECT_FALSE(inspect_pid_file(pid_file).held);
}

TEST(application_queue_size, thresholds_are_strict) {
    struct {
        std::int64_t size;
        bool too_big;
        bool small_enough;
    } const cases[] = {
        {0, false, true},
        {99614719, false, true},
        {99614720, false, false},
        {104857600, false, false},
        {104857601, true, false},
        // Beyond 4 GiB the sum must not wrap around.
        {5'000'000'000, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.too_big, application::is_queue_too_big(c.size)) << c.size;
        EXPECT_EQ(c.small_enough, application::is_queue_small_enough(c.size)) << c.size;
    }
}

TEST_F(application_test, empty_queues_lead_straight_to_normal_run) {
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, s_redis->port()));
    application app(cfg, m_stop);
    app.send_to_server_only();
    EXPECT_EQ(application::execution_state::NORMAL_RUN, app.next_state());
}

TEST_F(application_test, a_uid_file_with_crlf_line_end_starts_against_the_stored_uid) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    json["system"]["uidfile"] = s_dir->write("crlf-uid", "same-uid\r\n");
    standins::local_server local{standins::load_site(standins::sample_site_path())};
    json["local_server"]["address"] = "127.0.0.1:" + std::to_string(local.port());
    auto cfg = test::parse_agent_config(json);
    application app(cfg, m_stop);
    s_redis->command_in_db(7, "HSET monitor_server:data agent_uid %s", "same-uid");

    auto running = std::async(std::launch::async, [&] { return app.normal_run(); });
    // The initial load ends with the trackables.
    ASSERT_TRUE(test::wait_until([&] { return s_redis->command_in_db(7, "EXISTS trackables:set") == "1"; },
                                 std::chrono::seconds(10)));
    m_stop = true; // the loop ends at its next stop-flag check
    // The uid check passed: the run went on until the stop request.
    EXPECT_NO_THROW(running.get());
}

// Another process's write transaction on the queue file (an operator's sqlite3
// session in BEGIN IMMEDIATE) for the whole start of a mode.
class outside_write_lock {
public:
    explicit outside_write_lock(const std::string& path) : m_db(path, SQLite::OPEN_READWRITE) {
        m_db.exec("BEGIN IMMEDIATE;");
    }
    void release() { m_db.exec("COMMIT;"); }

private:
    SQLite::Database m_db;
};

// The rows of a queue table, oldest first, through the process's own handle.
std::vector<std::string> queue_rows(const std::string& path, const std::string& table) {
    auto database = sqlite::get_queues_database(path).lock();
    SQLite::Statement select(*database, "SELECT \"value\" FROM \"" + table + "\" ORDER BY \"index\";");
    std::vector<std::string> rows;
    while (select.executeStep()) {
        rows.push_back(select.getColumn(0).getString());
    }
    return rows;
}

// The process opens its queue file once: the first test to open one decides which,
// and an earlier test of this binary may have removed that file since. A test that
// locks the file from outside then runs again alone, in a fresh process of this
// binary (whose output shows here), and passes when that run passes. Returns the
// file to lock, empty when the test ran alone.
std::string queue_file_to_lock(const config& cfg) {
    const auto path = sqlite::get_queues_database(cfg.system_queuesdbfile).lock()->getFilename();
    if (::access(path.c_str(), F_OK) == 0) {
        return path;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    test::child_process alone("/proc/self/exe",
                              {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    EXPECT_EQ(0, alone.wait_for_exit(std::chrono::seconds(120)));
    return {};
}

// The queue file as a first run leaves it: stamped, with all its tables.
void as_an_earlier_run_left_it(config& cfg, std::atomic<bool>& stop) {
    module_environment earlier(cfg, stop);
    earlier.get_context().get_disk_queue("events");
    earlier.get_context().get_disk_queue("updates");
    sqlite::quarantine table(*earlier.get_queues_db().lock());
}

// A normal run whose queue file another process holds from before its start: the
// run starts, loads the site and keeps running; what it queued meanwhile (the old
// updates it could not remove, the fresh snapshots of the load) is on file once
// the lock ends.
TEST_F(application_test, normal_run_starts_and_runs_while_another_process_locks_the_queue_file) {
    auto json = test::make_agent_config(*s_dir, s_redis->port());
    standins::local_server local{standins::load_site(standins::sample_site_path())};
    json["local_server"]["address"] = "127.0.0.1:" + std::to_string(local.port());
    auto cfg = test::parse_agent_config(json);
    const auto path = queue_file_to_lock(cfg);
    if (path.empty()) {
        return;
    }
    application app(cfg, m_stop);
    as_an_earlier_run_left_it(cfg, m_stop);
    {
        // With an update that run never delivered.
        auto database = sqlite::get_queues_database(path).lock();
        database->exec("DELETE FROM \"updates\"; INSERT INTO \"updates\" (\"value\") VALUES ('snapshot old');");
    }
    outside_write_lock lock(path);

    auto running = std::async(std::launch::async, [&] { return app.normal_run(); });
    const std::shared_ptr<void> stop_at_exit(nullptr, [this](void*) { m_stop = true; });
    // The initial load ends with the trackables, its batch included.
    ASSERT_TRUE(test::wait_until([&] { return s_redis->command_in_db(7, "EXISTS trackables:set") == "1"; },
                                 std::chrono::seconds(20)))
        << ::testing::PrintToString(m_syslog.entries());
    EXPECT_EQ(std::future_status::timeout, running.wait_for(std::chrono::milliseconds(500)));
    lock.release();

    // Written within a second of the lock's end, behind the old update.
    ASSERT_TRUE(test::wait_until([&] { return queue_rows(path, "updates").size() > 1; }, std::chrono::seconds(5)));
    const auto updates = queue_rows(path, "updates");
    EXPECT_EQ(updates.front(), "snapshot old");
    for (std::size_t i = 1; i < updates.size(); ++i) {
        EXPECT_THAT(updates[i], ::testing::StartsWith("snapshot {")) << i;
    }
    EXPECT_EQ(std::future_status::timeout, running.wait_for(std::chrono::seconds(0)));
    m_stop = true;
    ASSERT_EQ(std::future_status::ready, running.wait_for(stop_bound));
    EXPECT_EQ(0, running.get());
    EXPECT_THAT(m_syslog.lines(LOG_ERR), ::testing::Not(::testing::Contains(HasSubstr("dropped"))));
}

// Send-to-server-only mode (queues above the lower bound) started while another
// process locks the queue file: it starts and keeps delivering until it is stopped.
TEST_F(application_test, send_to_server_only_starts_and_runs_while_another_process_locks_the_queue_file) {
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, s_redis->port()));
    const auto path = queue_file_to_lock(cfg);
    if (path.empty()) {
        return;
    }
    application app(cfg, m_stop);
    as_an_earlier_run_left_it(cfg, m_stop);
    auto& queues = sqlite::get_queues_database(path);
    const auto remove_filler = [&] {
        queues.lock()->exec("DELETE FROM \"events\" WHERE \"value\" LIKE '{\"filler\":%';");
    };
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
        m_stop = true;
        remove_filler();
    });
    {
        // Above the lower bound: 2,000 events of 50,000 bytes.
        auto database = queues.lock();
        SQLite::Transaction transaction(*database);
        SQLite::Statement insert(*database, "INSERT INTO \"events\" (\"value\") VALUES (?);");
        const std::string filler = R"({"filler":")" + std::string(50000, 'x') + R"("})";
        for (int i = 0; i < 2000; ++i) {
            insert.bind(1, filler);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    {
        module_environment check(cfg, m_stop);
        ASSERT_FALSE(app.should_go_to_normal_mode(check)) << "the filler is below the lower bound";
    }
    outside_write_lock lock(path);

    auto running = std::async(std::launch::async, [&] { app.send_to_server_only(); });
    // Past the busy time-out of any write the start could try.
    EXPECT_EQ(std::future_status::timeout,
              running.wait_for(orv::constants::queue_database::busy_timeout + std::chrono::seconds(1)));
    lock.release();
    m_stop = true;
    ASSERT_EQ(std::future_status::ready, running.wait_for(stop_bound));
    EXPECT_NO_THROW(running.get());
}

TEST_F(application_test, stored_agent_uid_that_differs_stops_normal_run) {
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, s_redis->port(), "new-uid"));
    application app(cfg, m_stop); // brings the database to the current layout first
    s_redis->command_in_db(7, "HSET monitor_server:data agent_uid %s", "old-uid");

    EXPECT_THROW(app.normal_run(), orv::exception);
    try {
        app.normal_run();
    } catch (const orv::exception& e) {
        EXPECT_STREQ("Server uid was changed! old uid: 'old-uid', new uid: 'new-uid'.", e.what());
    }
}

// Earlier versions stored the uid as its file had it, blanks included; the uid
// read now has none. Both are compared without them.
TEST_F(application_test, stored_agent_uid_is_compared_without_surrounding_blanks) {
    struct row {
        const char* stored;
        bool accepted;
    };
    const row rows[] = {
        {"abc", true},     {"abc ", true},     {" abc", true},   {"\tabc\t", true}, {"abc\r", true},
        {" \tabc \r", true}, {"", true},      {"abd", false},   {"ab c", false},   {"abc x", false},
    };
    auto cfg = test::parse_agent_config(test::make_agent_config(*s_dir, s_redis->port(), "abc"));
    application app(cfg, m_stop);
    module_environment environment(cfg, m_stop);
    for (const auto& r : rows) {
        // Through the record: its cached copy would not see a write from outside.
        environment.get_context().get_monitor_server().set_agent_uid(r.stored);
        ASSERT_EQ(r.stored, s_redis->command_in_db(7, "HGET monitor_server:data agent_uid"));
        if (r.accepted) {
            EXPECT_NO_THROW(app.check_is_uid_changed(environment.get_agent_uid(), environment.get_context()))
                << "stored '" << r.stored << "'";
            continue;
        }
        try {
            app.check_is_uid_changed(environment.get_agent_uid(), environment.get_context());
            ADD_FAILURE() << "accepted stored '" << r.stored << "'";
        } catch (const orv::exception& e) {
            EXPECT_EQ("Server uid was changed! old uid: '" + std::string(r.stored) + "', new uid: 'abc'.", e.what());
        }
    }
}

// The daemon itself: pid file, a second instance, and SIGTERM.
TEST_F(application_test, daemon_writes_pid_refuses_second_instance_and_stops_on_sigterm) {
    test::temp_dir dir;
    const auto config_path = test::write_agent_config(dir, test::make_agent_config(dir, s_redis->port()));
    const auto pid_file = dir.file("agent.pid");
    const auto program = test::built_program("src/zenk-monitor-agent");

    test::child_process agent(program, {"-c", config_path});
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(pid_file) == std::to_string(agent.pid()); },
                                 std::chrono::seconds(20)))
        << "pid file: '" << test::read_file(pid_file) << "'";

    test::child_process second(program, {"-c", config_path});
    EXPECT_EQ(1, second.wait_for_exit(std::chrono::seconds(20)));
    EXPECT_EQ(std::to_string(agent.pid()), test::read_file(pid_file));

    // Let the first instance reach its running loop, then ask it to stop.
    ASSERT_TRUE(test::wait_until([&] { return s_redis->command_in_db(7, "HGET agent start_time") != "(nil)"; },
                                 std::chrono::seconds(20)));
    // A closed terminal or a reload request, and a stray SIGPIPE, are ignored.
    agent.signal(SIGHUP);
    agent.signal(SIGPIPE);
    EXPECT_EQ(std::nullopt, agent.wait_for_exit(std::chrono::milliseconds(300)));
    agent.signal(SIGTERM);
    EXPECT_EQ(0, agent.wait_for_exit(stop_bound));
}

// Two instances started at the same moment on one pid file (each with its own
// queue database): one runs, the other finds the lock taken and ends with 1.
TEST_F(application_test, simultaneous_starts_on_one_pid_file_never_both_run) {
    test::temp_dir dir;
    const auto pid_file = dir.file("agent.pid");
    const auto program = test::built_program("src/zenk-monitor-agent");
    std::vector<std::string> configs;
    for (const char* name : {"a", "b"}) {
        auto json = test::make_agent_config(dir, s_redis->port());
        json["system"]["pidfile"] = pid_file;
        json["system"]["queuesdbfile"] = dir.file(std::string(name) + ".db");
        configs.push_back(test::write_agent_config(dir, json, std::string(name) + ".json"));
    }
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::child_process a(program, {"-c", configs[0]});
        test::child_process b(program, {"-c", configs[1]});
        // One of them gives up; the pid file names the other, which still runs.
        std::optional<int> a_code;
        std::optional<int> b_code;
        ASSERT_TRUE(test::wait_until(
            [&] {
                a_code = a.wait_for_exit(std::chrono::milliseconds(0));
                b_code = b.wait_for_exit(std::chrono::milliseconds(0));
                return a_code || b_code;
            },
            std::chrono::seconds(20)));
        ASSERT_FALSE(a_code && b_code) << "both ended: " << *a_code << ", " << *b_code;
        test::child_process& running = a_code ? b : a;
        EXPECT_EQ(1, a_code ? *a_code : *b_code);
        EXPECT_TRUE(test::wait_until([&] { return test::read_file(pid_file) == std::to_string(running.pid()); },
                                     std::chrono::seconds(20)))
            << "pid file: '" << test::read_file(pid_file) << "'";
        EXPECT_EQ(std::nullopt, running.wait_for_exit(std::chrono::milliseconds(0)));
        running.signal(SIGTERM);
        EXPECT_EQ(0, running.wait_for_exit(stop_bound));
    }
}

// A Redis that accepts the connection and never answers: the failure is logged
// and a stop request still ends the agent within about a second, with 0.
TEST_F(application_test, a_silent_redis_is_logged_and_does_not_hold_up_a_stop) {
    test::silent_listener silent;
    test::temp_dir dir;
    const auto config_path = test::write_agent_config(dir, test::make_agent_config(dir, silent.port()));

    // In this process, to read what it logs.
    std::atomic<bool> stop{false};
    auto in_process = std::async(std::launch::async, [&] {
        return run_agent_main({"agent", "-c", config_path}, stop);
    });
    ASSERT_TRUE(test::wait_until([&] { return !m_syslog.lines(LOG_ERR).empty(); }, std::chrono::seconds(10)));
    EXPECT_THAT(m_syslog.lines(LOG_ERR),
                ::testing::Contains(HasSubstr("REDIS: SELECT command failed - null reply (Redis at 127.0.0.1:" +
                                              std::to_string(silent.port()) + "): no reply within 3000 ms")));
    stop = true;
    ASSERT_EQ(std::future_status::ready, in_process.wait_for(std::chrono::seconds(2)));
    EXPECT_EQ(0, in_process.get());

    // The daemon, stopped while it waits for a reply.
    const auto program = test::built_program("src/zenk-monitor-agent");
    test::child_process agent(program, {"-c", config_path});
    const int before = silent.accepted();
    ASSERT_TRUE(test::wait_until([&] { return silent.accepted() > before; }, std::chrono::seconds(10)));
    const auto signalled_at = std::chrono::steady_clock::now();
    agent.signal(SIGTERM);
    EXPECT_EQ(0, agent.wait_for_exit(std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled_at, std::chrono::milliseconds(1500));
}

// Run by hand from a terminal, the daemon says there what it logs: a start that
// waits for an absent Redis tells so at once.
TEST_F(application_test, on_a_terminal_the_daemon_writes_its_log_lines_to_standard_error_too) {
    test::temp_dir dir;
    const auto config_path = test::write_agent_config(dir, test::make_agent_config(dir, test::free_port()));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const std::string terminal = ::ptsname(master);
    const auto program = test::built_program("src/zenk-monitor-agent");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), "-c", config_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find("Waiting for Redis at 127.0.0.1:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[1024];
            const ssize_t n = ::read(master, buffer, sizeof(buffer));
            if (n > 0) {
                seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_THAT(seen, HasSubstr("zenk-monitor-agent: Waiting for Redis at 127.0.0.1:"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace orv
