#include "monitor_server/delivery.h"

#include "monitor_server_fixture.h"
#include "utils/timestamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <fstream>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ms = standins::monitor_server;

const std::string snapshot_body = R"({"company":{"server_uid":"agent-1","uid":"C1"}})";
const std::string company_body = R"({"object":"COMPANY","server_uid":"agent-1","uid":"C1"})";
const std::string access_body = R"({"object":"PROJECT_USER_ACCESS","server_uid":"agent-1","uid":"U1"})";
// An update entry is a kind word, then for a notification the object kind, then the JSON body;
// these decide the target path.
const std::vector<std::string> updates = {
    "snapshot " + snapshot_body,
    "notify COMPANY " + company_body,
    "notify PROJECT_USER_ACCESS " + access_body,
};
// Events are bare JSON objects, sent together in one events package after the updates.
const std::vector<std::string> events = {R"({"id":"e1"})", R"({"id":"e2"})", R"({"id":"e3"})"};

// What one data tick sends for the queue contents above when every answer is 2xx.
const std::vector<std::string> all_targets = {ms::snapshot_path, ms::companies_notify_path,
                                              ms::users_notify_path, ms::events_path};

using delivery_test = monitor_server_fixture;

// One row of the table-driven test: the scripted answers and the expected state after the first
// data tick.
struct answer_case {
    std::string name;
    std::vector<ms::scripted_answer> script;
    // Requests of the first data tick, and what is still queued after it.
    std::vector<std::string> first_tick;
    // updates_left counts from the end of updates, since items go out oldest first and only the
    // unsent tail remains.
    std::size_t updates_left;
    std::size_t events_left;
    // Whether a session is still open after the first tick; among these cases only the 401 closes
    // it.
    bool authorized_after;
};

// Builds a scripted answer for path; delay holds the answer back, and drop closes the connection.
ms::scripted_answer answer(const std::string& path, int status, std::chrono::milliseconds delay = 0ms,
                           bool drop = false) {
    ms::scripted_answer a;
    a.path = path;
    a.status = status;
    a.delay = delay;
    a.drop_connection = drop;
    return a;
}

TEST_F(delivery_test, queued_items_against_scripted_answers) {
    // Trace of the 500 case: the snapshot is accepted and the company notification fails, so the
    // tick stops there. That gives two requests and two updates left, and all three events stay
    // queued because the events package is never sent.
    const std::vector<answer_case> cases = {
        {"every answer 2xx", {}, all_targets, 0, 0, true},
        {"201 and 204 are success",
         {answer(ms::snapshot_path, 201), answer(ms::events_path, 204)}, all_targets, 0, 0, true},
        {"500 to a notification stops the tick at that item",
         {answer(ms::companies_notify_path, 500)},
         {ms::snapshot_path, ms::companies_notify_path}, 2, 3, true},
        {"401 to the snapshot ends the session",
         {answer(ms::snapshot_path, 401)}, {ms::snapshot_path}, 3, 3, false},
        {"time-out of an answer the server accepted keeps the item",
         {answer(ms::users_notify_path, 200, 1500ms)},
         {ms::snapshot_path, ms::companies_notify_path, ms::users_notify_path}, 1, 3, true},
        {"dropped connection to the events package keeps the events",
         {answer(ms::events_path, 0, 0ms, true)}, all_targets, 0, 3, true},
        {"500 to the events package keeps the events", {answer(ms::events_path, 500)}, all_targets, 0, 3,
         true},
    };
    // Each case starts from empty queues, no script and a fresh delivery with an open session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_queues();
        m_stand_in.clear_script();
        enqueue("updates", updates);
        enqueue("events", events);
        auto work = make_delivery();
        work->guarded([&] { work->login_if_required(); });
        ASSERT_TRUE(work->is_authorized());
        // Records are cleared after the login, so first_tick lists only the data tick's requests.
        m_stand_in.clear_records();
        for (const auto& rule : c.script) {
            m_stand_in.script(rule);
        }

        work->guarded([&] { work->send_data(); });
        // A delayed answer is recorded when the stand-in answers, after the client gave up.
        m_stand_in.wait_for_requests(c.first_tick.size(), 5s);
        EXPECT_EQ(received_targets(), c.first_tick);
        // For the 500 case updates_left is 2, which gives the company and the user notifications.
        const std::vector<std::string> updates_left(updates.end() - c.updates_left, updates.end());
        EXPECT_EQ(queued("updates"), updates_left);
        EXPECT_EQ(queued("events").size(), c.events_left);
        EXPECT_EQ(work->is_authorized(), c.authorized_after);

        // The next ticks (after a new login where the session ended) deliver what was left,
        // oldest first, and the queues end empty: every item reached the server at least once.
        work->guarded([&] { work->login_if_required(); });
        work->guarded([&] { work->send_data(); });
        EXPECT_THAT(queued("updates"), IsEmpty());
        EXPECT_THAT(queued("events"), IsEmpty());
        std::vector<std::string> bodies;
        for (const auto& record : m_stand_in.accepted()) {
            if (record.path != ms::login_path && record.path != ms::events_path) {
                bodies.push_back(record.body);
            }
        }
        // Only the ends are checked, because an item whose answer timed out is accepted twice and
        // the middle of the list then differs from case to case.
        EXPECT_EQ(bodies.front(), snapshot_body);
        EXPECT_EQ(bodies.back(), access_body);
        // Exactly three events in order means no event was sent twice or reordered across the
        // failed and the repeated tick.
        EXPECT_THAT(m_stand_in.accepted_events(),
                    ElementsAre(utils::json_parse(events[0]), utils::json_parse(events[1]),
                                utils::json_parse(events[2])));
    }
}

TEST_F(delivery_test, nothing_is_sent_before_the_login_and_a_failed_login_is_retried) {
    enqueue("events", events);
    auto work = make_delivery();
    // Without a session, neither send_data nor ping makes any request, and neither logs in by
    // itself.
    work->guarded([&] { work->send_data(); });
    work->guarded([&] { work->ping(); });
    EXPECT_THAT(m_stand_in.requests(), IsEmpty());

    // Only the next login fails with 503, so the first call leaves the session closed and the
    // second opens it.
    m_stand_in.fail_next(503, 1, ms::login_path);
    work->guarded([&] { work->login_if_required(); });
    EXPECT_FALSE(work->is_authorized());
    work->guarded([&] { work->login_if_required(); });
    EXPECT_TRUE(work->is_authorized());
    // A login is made only while no session is open.
    work->guarded([&] { work->login_if_required(); });
    // The third call made no request, so there are only two logins in total.
    EXPECT_EQ(received_targets(), (std::vector<std::string>{ms::login_path, ms::login_path}));
    // The login body is compact JSON: the fixture's email and password, with the agent uid as
    // server_uid.
    EXPECT_EQ(m_stand_in.requests()[1].body,
              R"({"email":"agent@example.com","password":"secret","server_uid":"agent-1"})");
}

TEST_F(delivery_test, expired_session_is_opened_again_by_the_next_login) {
    auto work = make_delivery();
    work->guarded([&] { work->login_if_required(); });
    m_stand_in.end_session();
    enqueue("updates", {updates[1]});

    work->guarded([&] { work->send_data(); });
    EXPECT_FALSE(work->is_authorized());
    // The 401 closes the session, and the notification stays queued for a later tick.
    EXPECT_EQ(queued("updates"), (std::vector<std::string>{updates[1]}));
    // Until the login timer runs, the data tick sends nothing.
    m_stand_in.clear_records();
    work->guarded([&] { work->send_data(); });
    EXPECT_THAT(m_stand_in.requests(), IsEmpty());

    work->guarded([&] { work->login_if_required(); });
    work->guarded([&] { work->send_data(); });
    EXPECT_EQ(received_targets(), (std::vector<std::string>{ms::login_path, ms::companies_notify_path}));
    EXPECT_EQ(m_stand_in.logins(), 2u);
    EXPECT_THAT(queued("updates"), IsEmpty());
    // The 401 was logged like every failed request.
    EXPECT_THAT(m_syslog.lines(LOG_ERR), ::testing::Contains(HasSubstr("returns code 401")));
}

// 120 events at most 50 per package give packages of 50, 50 and 20; the fourth tick finds the
// queue empty and sends nothing.
TEST_F(delivery_test, one_package_per_tick) {
    std::vector<std::string> many;
    for (int i = 0; i < 120; ++i) {
        many.push_back(R"({"n":)" + std::to_string(i) + "}");
    }
    // Stored with spaces: sent written compact like the rest.
    many[1] = R"({ "n" : 1, "extra" : [ true ] })";
    enqueue("events", many);
    auto work = make_delivery();
    work->guarded([&] { work->login_if_required(); });

    std::vector<std::size_t> sizes;
    for (int tick = 0; tick < 4; ++tick) {
        work->guarded([&] { work->send_data(); });
    }
    for (const auto& record : m_stand_in.accepted(ms::events_path)) {
        sizes.push_back(record.json["events"].size());
        // The body equals the JSON written back compact, so the spaced event 1 must have been
        // rewritten before sending.
        EXPECT_EQ(record.body, utils::json_to_string(record.json)) << "compact body";
    }
    EXPECT_THAT(sizes, ElementsAre(50u, 50u, 20u));
    const auto delivered = m_stand_in.accepted_events();
    ASSERT_EQ(delivered.size(), 120u);
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(delivered[i]["n"].asInt(), i);
    }
    EXPECT_THAT(queued("events"), IsEmpty());
}

// Items that can never be sent go to the quarantine table with a reason and a time, and the good
// items around them are still delivered in the same tick.
TEST_F(delivery_test, undeliverable_items_go_to_quarantine_and_the_rest_is_delivered) {
    const std::string bogus = "bogus {\"a\":1}";
    const std::string node = R"(notify NODE {"object":"NODE"})";
    const std::string bare = "notify";
    const std::string not_json = R"({"id":"e2")";
    // Only updates[0] and updates[1] are sendable. bogus has an unknown type, NODE has no sending
    // operation, and a bare "notify" has an empty kind.
    enqueue("updates", {bogus, updates[0], node, bare, updates[1]});
    // The middle event lacks its closing brace, so it is not JSON; the other two still go out in
    // one package.
    enqueue("events", {events[0], not_json, events[1]});
    auto work = make_delivery();
    work->guarded([&] { work->login_if_required(); });
    m_stand_in.clear_records();

    // before and after bracket the tick, so each quarantine time must fall between them.
    const auto before = utils::timestamp::current_time();
    work->guarded([&] { work->send_data(); });
    const auto after = utils::timestamp::current_time();

    EXPECT_EQ(received_targets(),
              (std::vector<std::string>{ms::snapshot_path, ms::companies_notify_path, ms::events_path}));
    EXPECT_THAT(m_stand_in.accepted_events(),
                ElementsAre(utils::json_parse(events[0]), utils::json_parse(events[1])));
    EXPECT_THAT(queued("updates"), IsEmpty());
    EXPECT_THAT(queued("events"), IsEmpty());

    // Entries come back in the order they were moved: the updates queue first, then the events
    // queue.
    const auto entries = quarantined();
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"updates", bogus}, {"updates", node}, {"updates", bare}, {"events", not_json}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].queue, expected[i].first);
        EXPECT_EQ(entries[i].value, expected[i].second);
        const auto time = utils::timestamp::try_parse(entries[i].time);
        ASSERT_TRUE(time) << entries[i].time;
        EXPECT_GE(*time, before);
        EXPECT_LE(*time, after);
    }
    EXPECT_EQ(entries[0].reason, "Unknown update type");
    EXPECT_EQ(entries[1].reason, "No sending operation for notification kind 'NODE'");
    EXPECT_EQ(entries[2].reason, "No sending operation for notification kind ''");
    EXPECT_THAT(entries[3].reason, HasSubstr("Event is not JSON: "));

    // One error line per item, naming the table, and none at later ticks.
    auto quarantine_lines = [&] {
        std::vector<std::string> lines;
        for (const auto& line : m_syslog.lines(LOG_ERR)) {
            if (line.find("moved to table 'quarantine'") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_EQ(quarantine_lines().size(), 4u);
    EXPECT_THAT(quarantine_lines()[0],
                "Undeliverable item of queue 'updates' moved to table 'quarantine': Unknown update type: " +
                    bogus);
    // A second tick adds no log lines and no entries, because the quarantined items are no longer
    // queued.
    work->guarded([&] { work->send_data(); });
    EXPECT_EQ(quarantine_lines().size(), 4u);
    EXPECT_EQ(quarantined().size(), 4u);
}

TEST_F(delivery_test, http_failures_never_quarantine) {
    enqueue("updates", {updates[0]});
    enqueue("events", {events[0]});
    auto work = make_delivery();
    work->guarded([&] { work->login_if_required(); });
    m_stand_in.fail_next(400, -1);
    for (int tick = 0; tick < 3; ++tick) {
        work->guarded([&] { work->send_data(); });
    }
    EXPECT_THAT(quarantined(), IsEmpty());
    EXPECT_EQ(queued("updates"), (std::vector<std::string>{updates[0]}));
    EXPECT_EQ(queued("events"), (std::vector<std::string>{events[0]}));
}

TEST_F(delivery_test, ping_reports_the_host_uptime_when_enabled) {
    // /proc/uptime holds seconds with a fraction; the value is truncated to whole seconds.
    auto uptime = [] {
        std::ifstream in("/proc/uptime");
        double seconds = 0;
        in >> seconds;
        return static_cast<long>(seconds);
    };
    // A delivery made with false sends no ping at all: after the login, ping leaves no request.
    auto silent = make_delivery(false);
    silent->guarded([&] { silent->login_if_required(); });
    silent->guarded([&] { silent->ping(); });
    EXPECT_EQ(received_targets(), (std::vector<std::string>{ms::login_path}));

    auto work = make_delivery(true);
    work->guarded([&] { work->login_if_required(); });
    m_stand_in.clear_records();
    // low and high are read around the ping, so the reported uptime must fall between them.
    const auto low = uptime();
    work->guarded([&] { work->ping(); });
    const auto high = uptime();
    const auto requests = m_stand_in.accepted(ms::ping_path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The uptime is sent as the "uptime" query parameter of a GET and parsed here as whole
    // seconds.
    const auto reported = std::stol(requests[0].query.find("uptime")->second);
    EXPECT_GE(reported, low);
    EXPECT_LE(reported, high);
}

} // namespace
} // namespace orv::test
