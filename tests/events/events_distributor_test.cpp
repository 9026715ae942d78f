/*
 * Tests the events distributor. It turns a verb (send, set or clear), a subject (server, module,
 * node, trackable, anchor or sublocation) and an event record into a JSON event on the queue, and
 * updates the record. It holds events in Redis until they are queued. For anchors, it puts the
 * anchor's alarm list to the local server and retries until the list is accepted. The tests call
 * distribute and distribute_paired directly on the events_fixture context and read the queue and
 * Redis database 7. The scripted local server and the recording loop's retry timer decide when
 * puts succeed. restart_environment starts a new run, so the tests can see what a start recovers.
 */
#include "events_fixture.h"

#include "context/events/event_record.h"
#include "context/shm_status.h"
#include "events/module/module_info.h"
#include "events/site/lsb_rule.h"
#include "events/win/battery_level.h"
#include "events/win/unresponsive_node.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
namespace ev = orv::events;
namespace ce = orv::context::events;
using utils::timestamp;
using battery = ev::events_distributor::battery_reading;

// Two fixed times 60333 ms apart; t2's milliseconds appear in the paired-clear slot test.
const timestamp t1 = timestamp::from_milliseconds(1700000000123);
const timestamp t2 = timestamp::from_milliseconds(1700000060456);

// Replaces every occurrence of from; each search resumes after the inserted text, so a replacement
// that contains from is not replaced again. With "@UID@" and a 22-character uid, the next search
// starts 22 characters past the match.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class events_distributor_test : public events_fixture {
protected:
    template <typename T, typename... Subject>
    T record(Subject&&... subject) {
        return ce::make_event_record<T>(ctx().get_events(), std::forward<Subject>(subject)...);
    }

    // Anchors listed in Redis as having a list the local server has not accepted yet.
    static std::vector<std::string> unaccepted() {
        // SORT with ALPHA returns the set's members sorted, one per line, so comparisons do not
        // depend on the set's order.
        const auto text = s_redis->command_in_db(7, "SORT anchors:set_shm_status_unaccepted ALPHA");
        std::vector<std::string> uids;
        for (std::size_t at = 0; at < text.size();) {
            // The last member has no trailing newline, so min with the size ends it at the text's
            // end; empty text gives no members.
            const auto end = std::min(text.find('\n', at), text.size());
            uids.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return uids;
    }

    // The only queued event, emptying the queue.
    std::string take_event() {
        auto events = queued_events();
        // The queue is emptied even on a failure, so each row starts from an empty queue; a wrong
        // count returns an empty string so the comparison fails too.
        events_queue()->clear();
        if (events.size() != 1) {
            ADD_FAILURE() << events.size() << " events queued instead of one";
            return {};
        }
        return events.front();
    }
};

// One row per subject form and verb. The action returns the uid the message must
// carry; "@UID@" in the expected text stands for it.
struct json_row {
    std::string name;
    // Clear rows read the record's id before distributing and return that id, and the message must
    // carry it.
    std::function<std::string()> action;
    std::string expected;
};

TEST_F(events_distributor_test, messages_carry_the_members_of_each_subject_form) {
    make_site();
    auto& creator = ctx().get_objects_creator();
    auto named = ctx().get_nodes().get("AA:01");
    named.set_name(std::string("Node 1"));
    named.set_project_uid(std::string("p1"));
    auto bare = creator.create_node("BB:02");
    bare.set_uid("n2");
    auto tag = creator.create_trackable("t1", "Tag 1", "p1", "c1");
    tag.set_mac(std::string("AA:01"));
    tag.set_sublocation_uid(std::string("s1"));
    creator.create_trackable("t2", "Tag 2", "p1", "c1");

    auto started = record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>();
    auto stopped = record<ce::event_record_of<orv::events::AGENT_HAS_STOPPED>>();
    auto module_info = record<ev::module_info_record>(std::string("m1"));
    auto battery_level = record<ev::battery_level_record>(std::string("x"));
    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    auto service_mode = record<ce::event_record_of<orv::events::NWK_SERVICE_MODE>>(std::string("s1"));
    auto lsb_started = record<ev::lsb_started_record>(std::string("s1"));
    auto lsb_stopped = record<ev::lsb_stopped_record>(std::string("s1"));

    auto& d = distributor();
    const auto module = ctx().get_modules().get("m1");
    const auto a1 = ctx().get_anchors().get("a1");
    const auto a2 = ctx().get_anchors().get("a2");
    const auto s1 = ctx().get_sublocations().get("s1");
    const auto t1_tag = ctx().get_trackables().get("t1");
    const auto t2_tag = ctx().get_trackables().get("t2");
    const auto node1 = ctx().get_nodes().get("AA:01");
    const auto node2 = ctx().get_nodes().get("BB:02");

    // Every message carries the server uid; server messages carry no company, project or
    // sublocation keys, and keys come in alphabetical order.
    const std::string common = R"("server_uid":"agent-1",)";
    const std::string time = R"("timestamp":"2023-11-14T22:13:20.123Z",)";
    // The expected state follows verb and level as written: set gives SET, clear gives CLEAR, and
    // send gives SET at INFO but CLEAR at WARNING. Node, trackable and anchor data carry fw, hw,
    // mac and name, with mv and pr only when a battery reading is passed. A trackable without a
    // MAC carries only its name; an anchor without one carries an empty mac and its type. A paired
    // clear sends the started kind, state SET, with the stop's uid.
    const std::vector<json_row> rows = {
        {"server send", [&] { d.distribute(ev::event_verb::send, ev::event_subject::server(), started, ev::INFO, t1); return started.get_id(); },
         R"({"data":{},"level":"INFO",)" + common +
             R"("state":"SET","subject":"SERVER","subject_uid":"agent-1",)" + time +
             R"("type":"AGENT_HAS_STARTED","uid":"@UID@"})"},
        {"server set", [&] { d.distribute(ev::event_verb::set, ev::event_subject::server(), stopped, ev::WARNING, t1, {"going down"}); return stopped.get_id(); },
         R"({"data":{"message":"going down"},"level":"WARNING",)" + common +
             R"("state":"SET","subject":"SERVER","subject_uid":"agent-1",)" + time +
             R"("type":"AGENT_HAS_STOPPED","uid":"@UID@"})"},
        {"server clear", [&] { auto id = stopped.get_id(); d.distribute(ev::event_verb::clear, ev::event_subject::server(), stopped, ev::WARNING, t1); return id; },
         R"({"data":{},"level":"WARNING",)" + common +
             R"("state":"CLEAR","subject":"SERVER","subject_uid":"agent-1",)" + time +
             R"("type":"AGENT_HAS_STOPPED","uid":"@UID@"})"},
        {"module send", [&] { d.distribute(ev::event_verb::send, module, module_info, ev::INFO, t1); return module_info.get_id(); },
         R"({"data":{"name":"zenk-locator","state":"active","version":"3.1"},"level":"INFO",)" + common +
             R"("state":"SET","subject":"MODULE","subject_uid":"m1",)" + time +
             R"("type":"MODULE_INFO","uid":"@UID@"})"},
        {"module set", [&] { d.distribute(ev::event_verb::set, module, module_info, ev::CRITICAL, t1); return module_info.get_id(); },
         R"({"data":{"name":"zenk-locator","state":"active","version":"3.1"},"level":"CRITICAL",)" + common +
             R"("state":"SET","subject":"MODULE","subject_uid":"m1",)" + time +
             R"("type":"MODULE_INFO","uid":"@UID@"})"},
        {"module clear", [&] { auto id = module_info.get_id(); d.distribute(ev::event_verb::clear, module, module_info, ev::CRITICAL, t1); return id; },
         R"({"data":{"name":"zenk-locator","state":"active","version":"3.1"},"level":"CRITICAL",)" + common +
             R"("state":"CLEAR","subject":"MODULE","subject_uid":"m1",)" + time +
             R"("type":"MODULE_INFO","uid":"@UID@"})"},
        {"node send at INFO with battery",
         [&] { d.distribute(ev::event_verb::send, node1, battery_level, ev::INFO, t1, {"", battery{3700, 81}}); return battery_level.get_id(); },
         R"({"company_uid":null,"data":{"fw":"sw1","hw":"hw1","mac":"AA:01","mv":3700,"name":"Node 1","pr":81},)"
         R"("level":"INFO","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"NODE","subject_uid":"n1","sublocation_uid":null,)" + time +
             R"("type":"BATTERY_LEVEL","uid":"@UID@"})"},
        {"bare node send at WARNING",
         [&] { d.distribute(ev::event_verb::send, node2, battery_level, ev::WARNING, t1); return battery_level.get_id(); },
         R"({"company_uid":null,"data":{"fw":null,"hw":null,"mac":"BB:02","name":null},)"
         R"("level":"WARNING","project_uid":null,)" + common +
             R"("state":"CLEAR","subject":"NODE","subject_uid":"n2","sublocation_uid":null,)" + time +
             R"("type":"BATTERY_LEVEL","uid":"@UID@"})"},
        {"trackable send with a MAC",
         [&] { d.distribute(ev::event_verb::send, t1_tag, battery_level, ev::INFO, t1, {"", battery{3600, 40}}); return battery_level.get_id(); },
         R"({"company_uid":"c1","data":{"fw":"sw1","hw":"hw1","mac":"AA:01","mv":3600,"name":"Tag 1","pr":40},)"
         R"("level":"INFO","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"TO","subject_uid":"t1","sublocation_uid":"s1",)" + time +
             R"("type":"BATTERY_LEVEL","uid":"@UID@"})"},
        {"trackable send without a MAC",
         [&] { d.distribute(ev::event_verb::send, t2_tag, battery_level, ev::WARNING, t1); return battery_level.get_id(); },
         R"({"company_uid":"c1","data":{"name":"Tag 2"},"level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"CLEAR","subject":"TO","subject_uid":"t2","sublocation_uid":null,)" + time +
             R"("type":"BATTERY_LEVEL","uid":"@UID@"})"},
        {"anchor send",
         [&] { d.distribute(ev::event_verb::send, a1, battery_level, ev::INFO, t1, {"", battery{3300, 9}}); return battery_level.get_id(); },
         R"({"company_uid":"c1","data":{"fw":"sw1","hw":"hw1","mac":"AA:01","mv":3300,"name":"Bridge 1","pr":9,)"
         R"("type":"BRIDGE"},"level":"INFO","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"WIN","subject_uid":"a1","sublocation_uid":"s1",)" + time +
             R"("type":"BATTERY_LEVEL","uid":"@UID@"})"},
        {"anchor set without a MAC",
         [&] { d.distribute(ev::event_verb::set, a2, sync_lost, ev::WARNING, t1, {"lost it"}); return sync_lost.get_id(); },
         R"({"company_uid":"c1","data":{"fw":null,"hw":null,"mac":"","message":"lost it","name":"Anchor 2",)"
         R"("type":"ANCHOR"},"level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"WIN","subject_uid":"a2","sublocation_uid":"s1",)" + time +
             R"("type":"NODE_SYNC_LOST","uid":"@UID@"})"},
        {"anchor clear",
         [&] { auto id = sync_lost.get_id(); d.distribute(ev::event_verb::clear, a2, sync_lost, ev::WARNING, t1); return id; },
         R"({"company_uid":"c1","data":{"fw":null,"hw":null,"mac":"","name":"Anchor 2","type":"ANCHOR"},)"
         R"("level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"CLEAR","subject":"WIN","subject_uid":"a2","sublocation_uid":"s1",)" + time +
             R"("type":"NODE_SYNC_LOST","uid":"@UID@"})"},
        {"sublocation send at WARNING",
         [&] { d.distribute(ev::event_verb::send, s1, service_mode, ev::WARNING, t1, {"once"}); return service_mode.get_id(); },
         R"({"company_uid":"c1","data":{"message":"once"},"level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"CLEAR","subject":"SITE","subject_uid":"s1","sublocation_uid":"s1",)" + time +
             R"("type":"NWK_SERVICE_MODE","uid":"@UID@"})"},
        {"sublocation set",
         [&] { d.distribute(ev::event_verb::set, s1, service_mode, ev::WARNING, t1); return service_mode.get_id(); },
         R"({"company_uid":"c1","data":{},"level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"SITE","subject_uid":"s1","sublocation_uid":"s1",)" + time +
             R"("type":"NWK_SERVICE_MODE","uid":"@UID@"})"},
        {"sublocation clear",
         [&] { auto id = service_mode.get_id(); d.distribute(ev::event_verb::clear, s1, service_mode, ev::WARNING, t1, {"done"}); return id; },
         R"({"company_uid":"c1","data":{"message":"done"},"level":"WARNING","project_uid":"p1",)" + common +
             R"("state":"CLEAR","subject":"SITE","subject_uid":"s1","sublocation_uid":"s1",)" + time +
             R"("type":"NWK_SERVICE_MODE","uid":"@UID@"})"},
        {"sublocation paired set",
         [&] { d.distribute_paired(ev::event_verb::set, s1, lsb_stopped, lsb_started, ev::CRITICAL, t1); return lsb_stopped.get_id(); },
         R"({"company_uid":"c1","data":{},"level":"CRITICAL","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"SITE","subject_uid":"s1","sublocation_uid":"s1",)" + time +
             R"("type":"LSB_STOPPED","uid":"@UID@"})"},
        {"sublocation paired clear carries the stop uid",
         [&] { auto id = lsb_stopped.get_id(); d.distribute_paired(ev::event_verb::clear, s1, lsb_stopped, lsb_started, ev::INFO, t1, {"up"}); return id; },
         R"({"company_uid":"c1","data":{"message":"up"},"level":"INFO","project_uid":"p1",)" + common +
             R"("state":"SET","subject":"SITE","subject_uid":"s1","sublocation_uid":"s1",)" + time +
             R"("type":"LSB_STARTED","uid":"@UID@"})"},
        {"server paired set",
         [&] { d.distribute_paired(ev::event_verb::set, ev::event_subject::server(), stopped, started, ev::INFO, t1); return stopped.get_id(); },
         R"({"data":{},"level":"INFO",)" + common +
             R"("state":"SET","subject":"SERVER","subject_uid":"agent-1",)" + time +
             R"("type":"AGENT_HAS_STOPPED","uid":"@UID@"})"},
        {"server paired clear carries the stop uid",
         [&] { auto id = stopped.get_id(); d.distribute_paired(ev::event_verb::clear, ev::event_subject::server(), stopped, started, ev::INFO, t1); return id; },
         R"({"data":{},"level":"INFO",)" + common +
             R"("state":"SET","subject":"SERVER","subject_uid":"agent-1",)" + time +
             R"("type":"AGENT_HAS_STARTED","uid":"@UID@"})"},
    };
    // Starts from an empty queue so the first row's take_event sees only that row's event.
    events_queue()->clear();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto uid = row.action();
        // Every event uid is 22 characters long.
        EXPECT_EQ(uid.size(), 22u);
        EXPECT_EQ(take_event(), replace_all(row.expected, "@UID@", uid));
    }
}

TEST_F(events_distributor_test, records_follow_the_verbs) {
    make_site();
    auto& d = distributor();
    const auto a2 = ctx().get_anchors().get("a2");
    auto info = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));

    // A send raises the record, and each send gets a new id.
    d.distribute(ev::event_verb::send, a2, info, ev::WARNING, t1);
    const auto sent = info.get_id();
    EXPECT_TRUE(info.is_raised());
    d.distribute(ev::event_verb::send, a2, info, ev::WARNING, t2);
    EXPECT_NE(info.get_id(), sent); // every send is a new event
    // Lowers the record directly, with no message, before the set part; the queue holds four
    // events below, two sends and two sets.
    info.clear();

    d.distribute(ev::event_verb::set, a2, info, ev::WARNING, t1);
    const auto raised = info.get_id();
    // A repeated set keeps the id but moves the raise time to t2 and queues another SET message
    // with timestamp t2.
    d.distribute(ev::event_verb::set, a2, info, ev::WARNING, t2);
    EXPECT_EQ(info.get_id(), raised);
    EXPECT_EQ(info.get_raise_time(), t2);
    const auto events = queued_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(utils::json_parse(events[3])["uid"].asString(), raised);
    EXPECT_EQ(utils::json_parse(events[3])["state"].asString(), "SET");
    EXPECT_EQ(utils::json_parse(events[3])["timestamp"].asString(), t2.to_json_string());

    d.distribute(ev::event_verb::clear, a2, info, ev::WARNING, t2);
    EXPECT_FALSE(info.is_raised());
    // A clear lowers the record and stores raised as the text false.
    EXPECT_EQ(s_redis->command_in_db(7, "HGET anchors:a2:NODE_SYNC_LOST:data raised"), "false");
}

// Outside any batch (a rule woken by a timer) an event goes with its record:
// Redis stores the record and holds the event together, or refuses both.
TEST_F(events_distributor_test, an_event_is_queued_only_with_its_record_and_held_until_it_is_queued) {
    make_site();
    auto& d = distributor();
    const auto a2 = ctx().get_anchors().get("a2");
    auto info = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    const auto held = [] { return s_redis->command_in_db(7, "ZCARD monitor_server:events_held"); };

    // With min-replicas-to-write 1 and no replica attached, Redis refuses writes, so the
    // distribute throws; nothing is queued, raised or held.
    s_redis->command("CONFIG SET min-replicas-to-write 1");
    EXPECT_ANY_THROW(d.distribute(ev::event_verb::set, a2, info, ev::WARNING, t1));
    s_redis->command("CONFIG SET min-replicas-to-write 0");
    EXPECT_THAT(queued_events(), IsEmpty());
    EXPECT_NE(s_redis->command_in_db(7, "HGET anchors:a2:NODE_SYNC_LOST:data raised"), "true");
    EXPECT_EQ(held(), "0");

    // Rules open a record's handle for each judgement; a new handle reads what Redis holds.
    auto again = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    EXPECT_FALSE(again.is_raised());
    d.distribute(ev::event_verb::set, a2, again, ev::WARNING, t1);
    const auto events = queued_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(utils::json_parse(events[0])["uid"].asString(), again.get_id());
    EXPECT_EQ(s_redis->command_in_db(7, "HGET anchors:a2:NODE_SYNC_LOST:data raised"), "true");

    // The release of a queued event goes with later writes: refused with them,
    // it is sent again with the next ones.
    s_redis->command("CONFIG SET min-replicas-to-write 1");
    // Fresh handles for the refused clear and for the clear after writes are allowed again, each
    // reading the raised record from Redis.
    auto refused = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    EXPECT_ANY_THROW(d.distribute(ev::event_verb::clear, a2, refused, ev::WARNING, t2));
    s_redis->command("CONFIG SET min-replicas-to-write 0");
    auto cleared = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    d.distribute(ev::event_verb::clear, a2, cleared, ev::WARNING, t2);
    const auto both = queued_events();
    ASSERT_EQ(both.size(), 2u);
    // The queue holds the earlier set and the clear; the refused clear left no message.
    EXPECT_EQ(utils::json_parse(both[1])["state"].asString(), "CLEAR");
    // Released at the latest when the link goes: a next start queues none again.
    restart_environment();
    EXPECT_EQ(held(), "0");
    EXPECT_EQ(queued_events(), both);
}

// What an earlier run held but did not queue (killed in between) is queued by
// the next start, in order, before anything new; an earlier version's list first.
TEST_F(events_distributor_test, events_an_earlier_run_held_are_queued_at_start) {
    // Held events are a sorted set scored by their order, and the unqueued list is a plain list
    // that goes out first.
    s_redis->command_in_db(7, "ZADD monitor_server:events_held 1 {\"uid\":\"e2\"} 2 {\"uid\":\"e3\"}");
    s_redis->command_in_db(7, "RPUSH monitor_server:events_unqueued {\"uid\":\"e0\"} {\"uid\":\"e1\"}");
    restart_environment();
    EXPECT_THAT(queued_events(), ElementsAre("{\"uid\":\"e0\"}", "{\"uid\":\"e1\"}", "{\"uid\":\"e2\"}",
                                             "{\"uid\":\"e3\"}"));
    // EXISTS counts the keys that remain; 0 means the start deleted both.
    EXPECT_EQ(s_redis->command_in_db(7, "EXISTS monitor_server:events_held monitor_server:events_unqueued"), "0");
}

TEST_F(events_distributor_test, clearing_a_record_that_is_not_raised_sends_nothing) {
    make_site();
    auto info = record<ev::lsb_started_record>(std::string("s1"));
    const auto s1 = ctx().get_sublocations().get("s1");
    try {
        // Clearing a record that is not raised fails the is_raised() check and queues nothing.
        distributor().distribute(ev::event_verb::clear, s1, info, ev::INFO, t1);
        FAIL() << "no check failure";
    } catch (const check_failed_exception& e) {
        EXPECT_EQ(e.get_condition(), "is_raised()");
    }
    EXPECT_THAT(queued_events(), IsEmpty());
}

TEST_F(events_distributor_test, paired_clear_without_a_raised_on_record_gets_a_fresh_uid) {
    auto started = record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>();
    auto stopped = record<ce::event_record_of<orv::events::AGENT_HAS_STOPPED>>();
    // The stop record was never raised, so each paired clear gives the started record a new uid.
    distributor().distribute_paired(ev::event_verb::clear, ev::event_subject::server(), stopped, started, ev::INFO, t1);
    const auto first = started.get_id();
    distributor().distribute_paired(ev::event_verb::clear, ev::event_subject::server(), stopped, started, ev::INFO, t2);
    EXPECT_NE(started.get_id(), first);
    EXPECT_FALSE(stopped.is_raised());

    // A paired set raises the stop record and leaves the started one lowered; the next paired
    // clear gives the started event the stop's uid and lowers the stop record.
    distributor().distribute_paired(ev::event_verb::set, ev::event_subject::server(), stopped, started, ev::INFO, t2);
    EXPECT_FALSE(started.is_raised());
    const auto stop_uid = stopped.get_id();
    distributor().distribute_paired(ev::event_verb::clear, ev::event_subject::server(), stopped, started, ev::INFO, t2);
    EXPECT_EQ(started.get_id(), stop_uid);
    EXPECT_FALSE(stopped.is_raised());
}

TEST_F(events_distributor_test, paired_clear_signal_reaches_slots_in_order_while_the_on_record_is_raised) {
    make_site();
    const auto s1 = ctx().get_sublocations().get("s1");
    auto stopped = record<ev::lsb_stopped_record>(std::string("s1"));
    auto started = record<ev::lsb_started_record>(std::string("s1"));
    std::vector<std::string> heard;
    // first is a plain connection, disconnected by hand below. second is scoped and disconnects
    // when it leaves scope, which is before heard is destroyed.
    auto first = distributor().do_on_sublocation_paired_event_clear(
        [&](const context::sublocation& sublocation, ce::event_record& on, ce::event_record& off, const timestamp& t) {
            heard.push_back("first " + sublocation.get_uid() + " " + ev::to_string(on.get_type()) + " " +
                            (on.is_raised() ? "raised " : "cleared ") + ev::to_string(off.get_type()) + " " +
                            std::to_string(t.milliseconds_since_epoch()));
        });
    boost::signals2::scoped_connection second = distributor().do_on_sublocation_paired_event_clear(
        [&](const context::sublocation&, ce::event_record&, ce::event_record&, const timestamp&) {
            heard.push_back("second");
        });

    // A paired set calls no slot.
    distributor().distribute_paired(ev::event_verb::set, s1, stopped, started, ev::CRITICAL, t1);
    EXPECT_THAT(heard, IsEmpty());
    // The slots run in connection order during the clear, while the stop record is still raised,
    // and receive the site, both records and the clear time t2.
    distributor().distribute_paired(ev::event_verb::clear, s1, stopped, started, ev::INFO, t2);
    EXPECT_THAT(heard, ElementsAre("first s1 LSB_STOPPED raised LSB_STARTED 1700000060456", "second"));
    EXPECT_FALSE(stopped.is_raised());

    heard.clear();
    first.disconnect();
    // With first disconnected, a further paired clear reaches only second, although the stop
    // record is no longer raised.
    distributor().distribute_paired(ev::event_verb::clear, s1, stopped, started, ev::INFO, t2);
    EXPECT_THAT(heard, ElementsAre("second"));
}

TEST_F(events_distributor_test, anchor_set_and_clear_keep_and_put_the_alarm_list) {
    make_site();
    const auto a1 = ctx().get_anchors().get("a1");
    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    auto unresponsive = record<ev::unresponsive_node_record>(std::string("a1"));
    auto battery_level = record<ev::battery_level_record>(std::string("a1"));

    // Each put awaited, so that none replaces the one before it.
    distributor().distribute(ev::event_verb::set, a1, unresponsive, ev::CRITICAL, t1);
    ASSERT_TRUE(puts_done());
    distributor().distribute(ev::event_verb::set, a1, sync_lost, ev::WARNING, t1);
    ASSERT_TRUE(puts_done());
    // a1's status now lists both alarm kinds.
    EXPECT_TRUE(ctx().get_shm_statuses().get("a1").has_event(ev::NODE_SYNC_LOST));
    EXPECT_TRUE(ctx().get_shm_statuses().get("a1").has_event(ev::UNRESPONSIVE_NODE));
    distributor().distribute(ev::event_verb::clear, a1, unresponsive, ev::CRITICAL, t2);
    ASSERT_TRUE(puts_done());
    // A send leaves the alarm list alone.
    distributor().distribute(ev::event_verb::send, a1, battery_level, ev::INFO, t2, {"", battery{1, 2}});
    distributor().distribute(ev::event_verb::clear, a1, sync_lost, ev::WARNING, t2);
    ASSERT_TRUE(puts_done());

    const auto puts = s_local->shm_status_puts();
    ASSERT_EQ(puts.size(), 4u);
    for (const auto& put : puts) {
        EXPECT_EQ(put.anchor_uid, "a1");
    }
    // Each put lists the anchor's alarm kinds sorted by name, so NODE_SYNC_LOST comes before
    // UNRESPONSIVE_NODE though they were raised in the other order; the last clear puts an empty
    // list.
    EXPECT_EQ(puts[0].body, R"({"alarms": ["UNRESPONSIVE_NODE"]})");
    EXPECT_EQ(puts[1].body, R"({"alarms": ["NODE_SYNC_LOST","UNRESPONSIVE_NODE"]})");
    EXPECT_EQ(puts[2].body, R"({"alarms": ["NODE_SYNC_LOST"]})");
    EXPECT_EQ(puts[3].body, R"({"alarms": []})");
    // Five events went out: two sets, a clear, the send and the last clear.
    EXPECT_EQ(queued_events().size(), 5u);
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), IsEmpty());
    // Listed as unaccepted from the change until the retry timer's tick after
    // the put was accepted.
    EXPECT_THAT(unaccepted(), ElementsAre("a1"));
    // The retry timer's tick removes a1 from the unaccepted set once its put was accepted.
    ASSERT_TRUE(recording_events_loop::fire(*m_loop.timers().back(), t2));
    EXPECT_THAT(unaccepted(), IsEmpty());
}

TEST_F(events_distributor_test, failed_alarm_list_puts_are_put_again_every_ten_seconds_until_accepted) {
    make_site();
    const auto a1 = ctx().get_anchors().get("a1");
    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    auto unresponsive = record<ev::unresponsive_node_record>(std::string("a1"));
    // The distributor's retry timer is the loop's only timer and ticks every 10 s.
    ASSERT_EQ(m_loop.timers().size(), 1u);
    auto& retry_timer = *m_loop.timers().front();
    EXPECT_EQ(retry_timer.period, std::chrono::seconds(10));
    EXPECT_TRUE(retry_timer.running);

    standins::local_server::scripted_answer failing;
    failing.path = "/api/private/win_anchors/shm_status/a1";
    failing.status = 503;
    failing.times = 2;
    // The local server refuses the first two puts to a1 with status 503.
    s_local->script(failing);

    distributor().distribute(ev::event_verb::set, a1, sync_lost, ev::WARNING, t1);
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), ElementsAre("a1"));
    // The event itself went out regardless.
    EXPECT_EQ(queued_events().size(), 1u);

    // The alarm set changes in between: the retry puts the current list.
    unresponsive.set("u", t1);
    ctx().get_shm_statuses().get("a1").add_event(ev::UNRESPONSIVE_NODE);
    // The second put is refused too, so a1 stays listed for retry.
    recording_events_loop::fire(retry_timer, t2); // still failing
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), ElementsAre("a1"));
    // The third put is accepted with both kinds, ending the retry.
    recording_events_loop::fire(retry_timer, t2);
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), IsEmpty());
    EXPECT_EQ(s_local->alarms("a1"), (std::vector<std::string>{"NODE_SYNC_LOST", "UNRESPONSIVE_NODE"}));
    // With nothing left to retry, the tick puts nothing: three requests in all.
    recording_events_loop::fire(retry_timer, t2); // nothing left to put
    ASSERT_TRUE(puts_done());
    EXPECT_EQ(s_local->requests().size(), 3u);
}

TEST_F(events_distributor_test, a_later_accepted_put_ends_the_retry_and_removed_anchors_are_dropped) {
    make_site();
    const auto a1 = ctx().get_anchors().get("a1");
    const auto a2 = ctx().get_anchors().get("a2");
    auto a1_sync = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    auto a2_sync = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a2"));
    standins::local_server::scripted_answer failing;
    // No path is set, so the first two puts fail, one per anchor, whatever their anchor.
    failing.status = 500;
    failing.times = 2; // the first put of each anchor
    s_local->script(failing);

    distributor().distribute(ev::event_verb::set, a1, a1_sync, ev::WARNING, t1);
    distributor().distribute(ev::event_verb::set, a2, a2_sync, ev::WARNING, t1);
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), ElementsAre("a1", "a2"));

    // A later accepted put for a1 takes it off the retry list without a retry tick.
    distributor().distribute(ev::event_verb::clear, a1, a1_sync, ev::WARNING, t2);
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), ElementsAre("a2"));

    a2_sync.clear();
    // a2 is lowered and removed from the context, so the retry drops it without a put.
    ctx().get_anchors().get("a2").remove();
    s_local->clear_records();
    distributor().retry_shm_statuses();
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), IsEmpty());
    EXPECT_THAT(s_local->shm_status_puts(), IsEmpty());
}

TEST_F(events_distributor_test, a_slow_local_server_holds_up_no_caller_and_the_latest_alarm_list_wins) {
    make_site();
    const auto a1 = ctx().get_anchors().get("a1");
    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    auto unresponsive = record<ev::unresponsive_node_record>(std::string("a1"));
    // Each put to the local server now takes 2 s.
    s_local->set_delay(std::chrono::seconds(2));

    const auto start = std::chrono::steady_clock::now();
    distributor().distribute(ev::event_verb::set, a1, unresponsive, ev::CRITICAL, t1);
    distributor().distribute(ev::event_verb::set, a1, sync_lost, ev::WARNING, t1);
    distributor().distribute(ev::event_verb::clear, a1, unresponsive, ev::CRITICAL, t2);
    // The three distributes return within a second, so puts run apart from the caller, and a1
    // stays listed while they are pending.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), ElementsAre("a1"));

    ASSERT_TRUE(puts_done());
    // The first list may have gone out before the others came; the one in
    // between was replaced before it was sent.
    const auto puts = s_local->shm_status_puts();
    ASSERT_THAT(puts, Not(IsEmpty()));
    // At most two puts: the first may already be on its way, and the second list is replaced by
    // the third before it is sent.
    EXPECT_LE(puts.size(), 2u);
    for (const auto& put : puts) {
        EXPECT_NE(put.body, R"({"alarms": ["NODE_SYNC_LOST","UNRESPONSIVE_NODE"]})");
    }
    EXPECT_EQ(puts.back().body, R"({"alarms": ["NODE_SYNC_LOST"]})");
    EXPECT_THAT(distributor().get_shm_statuses_to_retry(), IsEmpty());
}

// An earlier run changed two anchors' lists and stopped before the local server
// accepted them; a third anchor was deleted since. The start puts both lists;
// the accepted one leaves the list at the next tick, the refused one stays for
// the retries and the next start.
TEST_F(events_distributor_test, lists_left_unaccepted_by_an_earlier_run_are_put_at_start) {
    make_site();
    // The status changes list a1 and a2 as unaccepted; gone is listed directly with no anchor
    // behind it.
    ctx().get_shm_statuses().get("a1").add_event(ev::FREQUENT_REBOOT);
    auto a2 = ctx().get_shm_statuses().get("a2");
    a2.add_event(ev::NODE_SYNC_LOST);
    a2.add_event(ev::FREQUENT_REBOOT);
    s_redis->command_in_db(7, "SADD anchors:set_shm_status_unaccepted gone");
    standins::local_server::scripted_answer refuse;
    refuse.path = std::string(standins::local_server::shm_status_path) + "a2";
    refuse.status = 503;
    // times -1 refuses every put to a2 until the script is cleared.
    refuse.times = -1;
    s_local->script(refuse);
    // The start lists all three as unaccepted but puts nothing; put_unaccepted_shm_statuses does
    // the putting.
    restart_environment();
    ASSERT_THAT(unaccepted(), ElementsAre("a1", "a2", "gone"));
    EXPECT_THAT(s_local->requests(), IsEmpty());

    // Puts a1 and a2, two requests, and drops gone at once; a1 leaves the set only at the next
    // tick, and the refused a2 stays.
    distributor().put_unaccepted_shm_statuses();
    ASSERT_TRUE(puts_done());
    EXPECT_EQ(s_local->alarms("a1"), (std::vector<std::string>{"FREQUENT_REBOOT"}));
    EXPECT_EQ(s_local->requests().size(), 2u);
    EXPECT_THAT(unaccepted(), ElementsAre("a1", "a2"));
    ASSERT_TRUE(recording_events_loop::fire(*m_loop.timers().back(), t1));
    ASSERT_TRUE(puts_done());
    EXPECT_THAT(unaccepted(), ElementsAre("a2"));

    s_local->clear_script();
    // The next start puts a2 again, now accepted, with its kinds sorted by name.
    restart_environment();
    distributor().put_unaccepted_shm_statuses();
    ASSERT_TRUE(puts_done());
    EXPECT_EQ(s_local->alarms("a2"), (std::vector<std::string>{"FREQUENT_REBOOT", "NODE_SYNC_LOST"}));
    ASSERT_TRUE(recording_events_loop::fire(*m_loop.timers().back(), t1));
    EXPECT_THAT(unaccepted(), IsEmpty());
}

TEST_F(events_distributor_test, an_unknown_alarm_name_fails_after_the_event_went_out) {
    make_site();
    // An alarm kind name the distributor does not know, loaded from a1's Redis event set by the
    // restart.
    s_redis->command_in_db(7, "SADD anchors:a1:events NOT_A_KIND");
    restart_environment();

    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    // The set throws std::out_of_range only after the event is queued and the record raised, and
    // no list is put.
    EXPECT_THROW(distributor().distribute(ev::event_verb::set, ctx().get_anchors().get("a1"), sync_lost, ev::WARNING, t1),
                 std::out_of_range);
    EXPECT_EQ(queued_events().size(), 1u);
    EXPECT_TRUE(sync_lost.is_raised());
    EXPECT_THAT(s_local->shm_status_puts(), IsEmpty());
}

TEST_F(events_distributor_test, trace_lines_name_kind_severity_and_subject) {
    make_site();
    // A verbose logger prints trace lines to standard output, which the test captures.
    utils::logger verbose(utils::logger::verbose{true}, utils::logger::log_stacktrace{false},
                          utils::logger::log_exceptions{true});
    // A separate distributor built with the verbose logger, so its calls write trace lines.
    auto traced = make_distributor(verbose);
    const auto module = ctx().get_modules().get("m1");
    const auto a1 = ctx().get_anchors().get("a1");
    const auto s1 = ctx().get_sublocations().get("s1");
    auto started = record<ce::event_record_of<orv::events::AGENT_HAS_STARTED>>();
    auto stopped = record<ce::event_record_of<orv::events::AGENT_HAS_STOPPED>>();
    auto module_info = record<ev::module_info_record>(std::string("m1"));
    auto sync_lost = record<ce::event_record_of<orv::events::NODE_SYNC_LOST>>(std::string("a1"));
    auto lsb_started = record<ev::lsb_started_record>(std::string("s1"));
    auto lsb_stopped = record<ev::lsb_stopped_record>(std::string("s1"));

    ::testing::internal::CaptureStdout();
    traced->distribute(ev::event_verb::send, ev::event_subject::server(), started, ev::INFO, t1);
    traced->distribute(ev::event_verb::set, module, module_info, ev::CRITICAL, t1);
    traced->distribute(ev::event_verb::set, a1, sync_lost, ev::WARNING, t1);
    traced->distribute(ev::event_verb::clear, a1, sync_lost, ev::WARNING, t1);
    traced->distribute_paired(ev::event_verb::set, s1, lsb_stopped, lsb_started, ev::CRITICAL, t1);
    traced->distribute_paired(ev::event_verb::clear, ev::event_subject::server(), stopped, started, ev::INFO, t1);
    // The logger's own indentation ("|  ") opens each line.
    std::vector<std::string> lines;
    std::istringstream out(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);) {
        if (!line.empty()) {
            // Keeps the text after the logger's first indentation mark.
            lines.push_back(line.substr(line.find("|  ") + 3));
        }
    }
    // Each line has the verb padded to a fixed width, then the kind and severity, then the
    // module's name or the anchor's or site's uid, or nothing for the server. Paired calls print
    // SEND/ before the verb, and a paired clear names the started kind.
    EXPECT_THAT(lines, ElementsAre("SEND:  AGENT_HAS_STARTED, INFO", "SET:   MODULE_INFO, CRITICAL, zenk-locator",
                                   "SET:   NODE_SYNC_LOST, WARNING, a1", "CLEAR: NODE_SYNC_LOST, WARNING, a1",
                                   "SEND/SET:  LSB_STOPPED, CRITICAL, s1",
                                   "SEND/CLEAR:AGENT_HAS_STARTED, INFO"));
}

} // namespace
} // namespace orv::test
