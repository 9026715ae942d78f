#include "monitor_server/monitor_server.h"

#include "context/monitor_server.h"
#include "data_synchronization/monitor_server_initializer.h"
#include "monitor_server_fixture.h"
#include "support/wait.h"
#include "utils/exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ms = standins::monitor_server;
using link = monitor_server::monitor_server;

// Timers that never fire during a test, and a stop check that ends the thread quickly.
const link::worker::periods idle{3600s, 3600s, 3600s, 1s};

class monitor_server_link_test : public monitor_server_fixture {
protected:
    std::unique_ptr<link> make_link(bool normal_run = true, link::worker::periods periods = idle) {
        return std::make_unique<link>(m_environment->get_agent_uid(), m_environment->get_context(),
                                      m_environment->get_logger(), *m_environment,
                                      link::should_send_pings{normal_run},
                                      link::should_clear_updates{normal_run}, periods);
    }

    std::string stored_agent_uid() const {
        return s_redis->command_in_db(7, "HGET monitor_server:data agent_uid");
    }
};

TEST_F(monitor_server_link_test, producers_queue_the_items_in_their_formats) {
    auto server = make_link();
    server->send_snapshot(R"({"company":{"server_uid":"agent-1","uid":"C1"}})");
    server->send_event(R"({"id":"it's"})");

    // Only kinds with a sending operation are queued, each re-serialised compactly
    // with the agent uid as "server_uid".
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"NODE", R"({ "object": "NODE", "uid": "n1" })"},
        {"COMPANY", R"({ "object": "COMPANY", "uid": "C1", "server_uid": "someone-else" })"},
        {"PROJECT_USER_ACCESS", R"({ "object": "PROJECT_USER_ACCESS", "uid": "U1" })"},
        {"no kind", R"({ "uid": "x" })"},
        {"kind not a string", R"({ "object": 7 })"},
        {"not an object", R"([ "COMPANY" ])"},
    };
    for (const auto& [name, text] : messages) {
        server->send_notify(text, utils::json_parse(text));
    }

    EXPECT_THAT(queued("updates"),
                ElementsAre(R"(snapshot {"company":{"server_uid":"agent-1","uid":"C1"}})",
                            R"(notify COMPANY {"object":"COMPANY","server_uid":"agent-1","uid":"C1"})",
                            R"(notify PROJECT_USER_ACCESS {"object":"PROJECT_USER_ACCESS","server_uid":"agent-1","uid":"U1"})"));
    EXPECT_THAT(queued("events"), ElementsAre(R"({"id":"it's"})"));
    // Committed when the call returned: another connection to the file sees it.
    SQLite::Database other(m_json["system"]["queuesdbfile"].asString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(other.execAndGet(R"(SELECT "value" FROM "events";)").getString(), R"({"id":"it's"})");

    // The user-access notification goes out with the users' operation.
    auto work = make_delivery();
    work->guarded([&] { work->login_if_required(); });
    work->guarded([&] { work->send_data(); });
    const auto users = m_stand_in.accepted(ms::users_notify_path);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].body, R"({"object":"PROJECT_USER_ACCESS","server_uid":"agent-1","uid":"U1"})");
}

// Within a batch the items wait in memory; its end commits each queue's items in
// one transaction, in order, and they are on disk (another connection sees them)
// when it returns.
TEST_F(monitor_server_link_test, a_batch_commits_its_items_together_when_it_ends) {
    auto server = make_link();
    const std::string file = m_json["system"]["queuesdbfile"].asString();
    int commits = 0;
    {
        auto database = m_environment->get_queues_db().lock();
        ::sqlite3_commit_hook(
            database->getHandle(),
            [](void* count) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &commits);
    }

    server->begin_batch();
    server->send_event(R"({"id":"e1"})");
    const std::string company = R"({"object":"COMPANY","uid":"C1"})";
    server->send_notify(company, utils::json_parse(company));
    server->send_event(R"({"id":"e2"})");
    server->send_event(R"({"id":"e3"})");
    EXPECT_THAT(queue_rows(file, "events"), ElementsAre());
    EXPECT_THAT(queue_rows(file, "updates"), ElementsAre());
    server->end_batch();
    const int batch_commits = commits;
    server->send_event(R"({"id":"after"})");
    {
        auto database = m_environment->get_queues_db().lock();
        ::sqlite3_commit_hook(database->getHandle(), nullptr, nullptr);
    }

    EXPECT_EQ(batch_commits, 2);  // one per queue
    EXPECT_EQ(commits, 3);        // outside a batch, one per item as before
    EXPECT_THAT(queue_rows(file, "events"),
                ElementsAre(R"({"id":"e1"})", R"({"id":"e2"})", R"({"id":"e3"})", R"({"id":"after"})"));
    EXPECT_THAT(queue_rows(file, "updates"),
                ElementsAre(R"(notify COMPANY {"object":"COMPANY","server_uid":"agent-1","uid":"C1"})"));
}

TEST_F(monitor_server_link_test, sending_operations_of_every_wanted_kind) {
    using http_client = monitor_server::http_client;
    const std::map<std::string, link::sending_method> expected = {
        {"COMPANY", &http_client::send_company_notify},
        {"PROJECT", &http_client::send_project_notify},
        {"LOCATION", &http_client::send_location_notify},
        {"SUBLOCATION", &http_client::send_sublocation_notify},
        {"WIN_ANCHOR", &http_client::send_anchor_notify},
        {"USER", &http_client::send_user_notify},
        {"PROJECT_USER_ACCESS", &http_client::send_user_notify},
    };
    EXPECT_TRUE(link::s_sending_methods == expected);
}

TEST_F(monitor_server_link_test, construction_stores_the_agent_uid_and_refuses_another_one) {
    make_link();
    EXPECT_EQ(stored_agent_uid(), "agent-1");
    make_link();
    EXPECT_EQ(stored_agent_uid(), "agent-1");

    m_environment->get_context().get_monitor_server().set_agent_uid("A");
    try {
        make_link();
        FAIL() << "expected an exception";
    } catch (const orv::exception& e) {
        EXPECT_STREQ(e.what(), "Server uid was changed! old uid: 'A', new uid: 'agent-1'.");
    }
    EXPECT_EQ(stored_agent_uid(), "A");
}

// A uid stored by an earlier version with blanks around it names the same agent;
// the link stores it again as read.
TEST_F(monitor_server_link_test, construction_accepts_a_stored_uid_with_blanks_around_it) {
    for (const char* stored : {"agent-1 ", " agent-1", "\tagent-1\r"}) {
        m_environment->get_context().get_monitor_server().set_agent_uid(stored);
        EXPECT_NO_THROW(make_link(false)) << "stored '" << stored << "'";
        EXPECT_EQ(stored_agent_uid(), "agent-1");
    }
}

TEST_F(monitor_server_link_test, normal_run_discards_old_updates_and_keeps_events) {
    enqueue("updates", {"snapshot {}"});
    enqueue("events", {"{}"});
    make_link(false);
    EXPECT_THAT(queued("updates"), ElementsAre("snapshot {}"));
    make_link(true);
    EXPECT_THAT(queued("updates"), IsEmpty());
    EXPECT_THAT(queued("events"), ElementsAre("{}"));
}

// While another process holds the file's write lock the old updates cannot be
// removed: the normal run starts all the same, and they stay ahead of the fresh ones.
TEST_F(monitor_server_link_test, normal_run_starts_under_an_outside_lock_and_keeps_old_updates) {
    enqueue("updates", {"snapshot old"});
    const auto path = m_json["system"]["queuesdbfile"].asString();
    SQLite::Database outside(path, SQLite::OPEN_READWRITE);
    outside.exec("BEGIN IMMEDIATE;");
    std::unique_ptr<link> server;
    EXPECT_NO_THROW(server = make_link(true)); // waits out the busy time-out once
    EXPECT_THAT(m_syslog.lines(LOG_WARNING),
                ::testing::Contains("database is locked (queue database " + path +
                                    "): the updates of an earlier run stay queued, ahead of the fresh snapshots"));
    outside.exec("COMMIT;");

    ASSERT_TRUE(server);
    server->send_snapshot("{}");
    EXPECT_THAT(queued("updates"), ElementsAre("snapshot old", "snapshot {}"));
}

TEST_F(monitor_server_link_test, initializer_queues_each_company_snapshot_in_list_order) {
    auto server = make_link();
    const auto snapshots = utils::json_parse(R"({"companies": [
        {"uid": "C1", "snapshot": {"company": {"uid": "C1", "server_uid": "agent-1", "projects": []}}},
        {"uid": "C2", "snapshot": {"company": {"uid": "C2", "server_uid": "agent-1"}}}]})");
    data_synchronization::monitor_server_initializer(m_environment->get_logger()).initialize(*server, snapshots);
    EXPECT_THAT(queued("updates"),
                ElementsAre(R"(snapshot {"company":{"projects":[],"server_uid":"agent-1","uid":"C1"}})",
                            R"(snapshot {"company":{"server_uid":"agent-1","uid":"C2"}})"));
}

TEST_F(monitor_server_link_test, worker_logs_in_delivers_pings_and_logs_in_again_after_a_401) {
    auto server = make_link(true, {1s, 1s, 1s, 1s});
    server->send_snapshot(R"({"company":{"server_uid":"agent-1","uid":"C1"}})");
    server->send_event(R"({"id":"e1"})");
    ASSERT_TRUE(m_stand_in.wait_for_accepted(1, 10s, ms::events_path));
    ASSERT_TRUE(m_stand_in.wait_for_accepted(1, 10s, ms::ping_path));
    EXPECT_EQ(m_stand_in.accepted(ms::snapshot_path).size(), 1u);

    m_stand_in.end_session();
    server->send_event(R"({"id":"e2"})");
    ASSERT_TRUE(m_stand_in.wait_for_accepted(2, 10s, ms::events_path));
    EXPECT_EQ(m_stand_in.logins(), 2u);
    EXPECT_THAT(m_stand_in.accepted_events(),
                ElementsAre(utils::json_parse(R"({"id":"e1"})"), utils::json_parse(R"({"id":"e2"})")));
    server.reset();
    EXPECT_THAT(queued("events"), IsEmpty());
}

TEST_F(monitor_server_link_test, send_to_server_only_does_not_ping) {
    auto server = make_link(false, {1s, 1s, 1s, 1s});
    server->send_event(R"({"id":"e1"})");
    ASSERT_TRUE(m_stand_in.wait_for_accepted(1, 10s, ms::events_path));
    // The ping timer fires right after the data timer: by the next package it has run.
    server->send_event(R"({"id":"e2"})");
    ASSERT_TRUE(m_stand_in.wait_for_accepted(2, 10s, ms::events_path));
    server.reset();
    EXPECT_THAT(m_stand_in.accepted(ms::ping_path), IsEmpty());
}

TEST_F(monitor_server_link_test, an_event_kept_in_memory_while_another_process_locks_the_file_is_written_soon_after) {
    auto server = make_link();
    SQLite::Database outside(m_json["system"]["queuesdbfile"].asString(), SQLite::OPEN_READWRITE);
    outside.exec("BEGIN IMMEDIATE;");
    server->send_event(R"({"id":"e1"})"); // waits out the busy time-out, then is kept
    EXPECT_THAT(queued("events"), IsEmpty());
    outside.exec("COMMIT;");

    // No further addition comes to write it.
    EXPECT_TRUE(wait_until([&] { return queued("events") == std::vector<std::string>{R"({"id":"e1"})"}; }, 3s));
}

TEST_F(monitor_server_link_test, stopping_worker_is_woken_at_once_and_delivers_what_is_pending) {
    // Data is never sent by its timer here, and the stop timer would not fire for
    // an hour: only the last exchange, made as soon as the stop is asked, can deliver it.
    auto server = make_link(true, {3600s, 3600s, 1s, 3600s});
    ASSERT_TRUE(m_stand_in.wait_for_accepted(1, 10s, ms::login_path));
    server->send_snapshot(R"({"company":{"server_uid":"agent-1","uid":"C1"}})");
    for (int i = 0; i < package_size + 1; ++i) {
        server->send_event(R"({"n":)" + std::to_string(i) + "}");
    }

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, 1s) << "one exchange, no waiting for a timer";
    EXPECT_EQ(m_stand_in.accepted(ms::snapshot_path).size(), 1u);
    // All updates and one package of events.
    EXPECT_EQ(m_stand_in.accepted_events().size(), static_cast<std::size_t>(package_size));
    EXPECT_THAT(queued("updates"), IsEmpty());
    EXPECT_EQ(queued("events"), (std::vector<std::string>{R"({"n":50})"}));
}

} // namespace
} // namespace orv::test
