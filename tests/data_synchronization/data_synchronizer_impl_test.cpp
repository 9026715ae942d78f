#include "data_synchronization/data_synchronizer_impl.h"

#include "environment_fakes.h"
#include "clients/localserver_impl.h"
#include "monitor_server/monitor_server.h"
#include "monitor_server/monitor_server_fixture.h"
#include "standins/local_server.h"
#include "standins/site.h"
#include "support/quiet_logger.h"
#include "support/recording_events_loop.h"
#include "support/recording_subscriber.h"
#include "core/exceptions.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/message_stream.h"
#include "metrics/agent_metrics.h"
#include "metrics/exposition_text.h"
#include "support/expectations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using link = monitor_server::monitor_server;

// A notification stream that only keeps its observer, so a test can deliver messages.
class captured_stream : public utils::message_stream {
public:
    void add_observer(observer& o) override { observers.push_back(&o); }
    std::vector<observer*> observers;
};

// Writes down, with each change it hears, what the "updates" queue held at that moment.
class queue_watching_subscriber : public recording_subscriber {
public:
    explicit queue_watching_subscriber(std::function<std::vector<std::string>()> read_queue)
        : m_read_queue(std::move(read_queue)) {}
    void on_anchor_update_after(const context::anchor& a, const timestamp& t) override {
        recording_subscriber::on_anchor_update_after(a, t);
        updates_at_change.push_back(m_read_queue());
    }
    std::vector<std::vector<std::string>> updates_at_change;

private:
    std::function<std::vector<std::string>()> m_read_queue;
};

// The worker's timers never fire here: only the synchronizer writes the queues.
const link::worker::periods idle{3600s, 3600s, 3600s, 1s};

class data_synchronizer_impl_test : public monitor_server_fixture {
protected:
    void SetUp() override {
        monitor_server_fixture::SetUp();
        m_link = std::make_unique<link>(m_environment->get_agent_uid(), m_environment->get_context(),
                                        m_environment->get_logger(), *m_environment, link::should_send_pings{true},
                                        link::should_clear_updates{true}, idle);
        m_synchronizer = std::make_unique<data_synchronization::data_synchronizer_impl>(
            m_environment->get_agent_uid(), m_environment->get_context(), *m_link, m_client, m_filesystem,
            m_system, m_stream, m_loop, m_environment->get_logger(), std::vector<std::string>{});
        m_synchronizer->add_subscriber(m_heard);
    }

    void TearDown() override {
        m_synchronizer.reset();
        m_link.reset();
        monitor_server_fixture::TearDown();
    }

    std::string redis_field(const std::string& key, const std::string& name) const {
        return s_redis->command_in_db(7, "HGET %s %s", key.c_str(), name.c_str());
    }

    // Paths the local server was asked for, without the query.
    std::vector<std::string> local_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : m_local.requests()) {
            paths.push_back(request.path.substr(0, request.path.find('?')));
        }
        return paths;
    }

    utils::message_stream::observer& stream_observer() {
        EXPECT_EQ(1u, m_stream.observers.size());
        return *m_stream.observers.at(0);
    }

    standins::local_server m_local{standins::load_site(standins::sample_site_path())};
    localserver_impl m_client{"http", m_local.address(), "", "", 0, m_environment_logger, nullptr, false,
                              server::timeout{5}, m_stop, [](std::chrono::milliseconds) {}};
    utils::logger m_environment_logger = make_quiet_logger();
    canned_filesystem m_filesystem;
    canned_system m_system;
    recording_events_loop m_loop;
    captured_stream m_stream;
    queue_watching_subscriber m_heard{[this] { return queued("updates"); }};
    std::unique_ptr<link> m_link;
    std::unique_ptr<data_synchronization::data_synchronizer_impl> m_synchronizer;
};

TEST_F(data_synchronizer_impl_test, initial_load_queues_the_snapshots_then_loads_the_site) {
    // The local server's own "server_uid" is replaced by the agent's.
    auto site = m_local.site();
    site["companies"][0]["server_uid"] = "someone-else";
    m_local.set_site(site);

    m_synchronizer->initialize_context();

    // One companies request, the two snapshots in list order, then the six lists.
    const auto paths = local_paths();
    ASSERT_EQ(9u, paths.size());
    const std::string snapshot = standins::local_server::snapshot_path;
    EXPECT_THAT(paths, ElementsAre(standins::local_server::companies_path, snapshot + "cmp-northwind",
                                   snapshot + "cmp-brightlab", standins::local_server::nodes_path,
                                   standins::local_server::node_parameters_path,
                                   standins::local_server::tdoa_settings_path,
                                   standins::local_server::tdoa_schedules_path,
                                   standins::local_server::network_settings_path,
                                   standins::local_server::trackables_path));

    // Each company's snapshot queued, compact, carrying the agent uid.
    const auto updates = queued("updates");
    ASSERT_EQ(2u, updates.size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
        ASSERT_EQ(0u, updates[i].rfind("snapshot {", 0)) << updates[i];
        const auto body = utils::json_parse(updates[i].substr(9));
        EXPECT_EQ(site["companies"][static_cast<Json::ArrayIndex>(i)]["uid"], body["company"]["uid"]);
        EXPECT_EQ("agent-1", body["company"]["server_uid"].asString());
        EXPECT_EQ(utils::json_to_string(body), updates[i].substr(9));
    }
    EXPECT_THAT(queued("events"), IsEmpty());

    // The site is in Redis, and the periodic updaters have started their timers.
    EXPECT_EQ("Bridge gate A ", redis_field("nodes:00A1B2C30001:data", "name"));
    EXPECT_EQ("sub-wh-ground", redis_field("anchors:anc-01:data", "sublocation_uid"));
    ASSERT_EQ(3u, m_loop.timers().size());
    for (const auto& timer : m_loop.timers()) {
        EXPECT_TRUE(timer->running);
    }
    // The snapshots were queued before the load announced anything.
    ASSERT_FALSE(m_heard.updates_at_change.empty());
    EXPECT_EQ(updates, m_heard.updates_at_change.front());
}

TEST_F(data_synchronizer_impl_test, the_key_types_learned_for_the_load_answer_until_the_caller_forgets_them) {
    auto& redis = m_environment->get_redis_context();
    m_synchronizer->initialize_context();

    // Keys another client makes after the load are still taken as the load's scan saw them...
    s_redis->command_in_db(7, "HSET %s %s %s", "probe:after-load", "f", "1");
    EXPECT_FALSE(redis.get_hash(redis::key("probe:after-load"))->exists("f"));
    // ... until the types are forgotten: then each new key is asked for.
    redis.forget_key_types();
    s_redis->command_in_db(7, "HSET %s %s %s", "probe:after-forget", "f", "1");
    EXPECT_TRUE(redis.get_hash(redis::key("probe:after-forget"))->exists("f"));
}

TEST_F(data_synchronizer_impl_test, a_load_that_fails_forgets_the_key_types_it_learned) {
    auto& redis = m_environment->get_redis_context();
    // The nodes list fails until the stop flag, set by its first request, ends the load.
    standins::local_server::scripted_answer failing;
    failing.path = standins::local_server::nodes_path;
    failing.status = 500;
    failing.times = -1;
    m_local.script(failing);
    m_local.set_observer([this](const std::string& line) {
        if (line.find(standins::local_server::nodes_path) != std::string::npos) {
            m_stop = true;
        }
    });
    EXPECT_THROW(m_synchronizer->initialize_context(), std::exception);
    m_stop = false;
    s_redis->command_in_db(7, "HSET %s %s %s", "probe:after-failure", "f", "1");
    EXPECT_TRUE(redis.get_hash(redis::key("probe:after-failure"))->exists("f"));
}

TEST_F(data_synchronizer_impl_test, notification_is_queued_before_the_context_changes) {
    m_synchronizer->initialize_context();
    m_heard.clear();
    m_heard.updates_at_change.clear();

    const std::string text =
        R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","server_uid":"x",)"
        R"("plist":{"uid":"anc-01","name":"Renamed","type":"ANCHOR","position":{"sublocation_uid":"sub-wh-ground"}}})";
    stream_observer().on_notify(text, utils::json_parse(text));

    auto expected = utils::json_parse(text);
    expected["server_uid"] = "agent-1";
    const std::string item = "notify WIN_ANCHOR " + utils::json_to_string(expected);
    EXPECT_EQ(item, queued("updates").back());
    EXPECT_THAT(m_heard.heard, ElementsAre("anchor_update_after anc-01"));
    // When the change was announced, the notification was already queued.
    ASSERT_EQ(1u, m_heard.updates_at_change.size());
    EXPECT_EQ(item, m_heard.updates_at_change[0].back());
    EXPECT_EQ("Renamed", redis_field("anchors:anc-01:data", "name"));
}

// A batch whose writes Redis refused stores nothing: its notifications count as
// refused, not applied, and the events raised meanwhile are not queued; one
// whose writes were stored counts and queues them. Counted once committed.
// Radio messages taken from their text fare as those handed over parsed.
TEST_F(data_synchronizer_impl_test, a_batch_counts_and_queues_only_what_redis_stored) {
    m_synchronizer->initialize_context();
    const auto counter = [](const std::string& series) {
        return metrics::sample(metrics::parse_exposition(metrics::agent_metrics::process().exposition()), series)
            .value_or(0);
    };
    const std::string refused = R"(zenk_agent_notifications_rejected_total{reason="redis_refused"})";
    struct row {
        const char* name;
        std::string applied; // the series its notifications count in
        std::string key;     // the field each notification writes
        std::string field;
        std::function<std::string(const std::string&)> text; // a notification writing the value
        bool taken;          // handed over as text (take_notify), else parsed (on_notify)
    };
    const std::vector<row> rows = {
        {"anchor updates, parsed", R"(zenk_agent_notifications_total{action="updated",object="WIN_ANCHOR"})",
         "anchors:anc-01:data", "name",
         [](const std::string& value) {
             return R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"anc-01","name":")" +
                    value + R"(","type":"ANCHOR","position":{"sublocation_uid":"sub-wh-ground"}}})";
         },
         false},
        {"heartbeats, taken from their text", R"(zenk_agent_notifications_total{action="HB",object="WIN"})",
         "nodes:00A1B2C30001:data", "parent",
         [](const std::string& value) {
             return R"({"ts":1600000000,"ms":5,"object":"WIN","action":"HB","mac":"00A1B2C30001","plist":{"parent":")" +
                    value + R"(","batlow":false,"sync":true}})";
         },
         true},
    };
    for (const auto& r : rows) {
        const std::string stored_before = redis_field(r.key, r.field);
        for (const bool refuse : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (refuse ? ", refused" : ", stored"));
            const double applied_before = counter(r.applied);
            const double refused_before = counter(refused);
            const auto events_before = queued("events").size();
            if (refuse) {
                s_redis->command("CONFIG SET min-replicas-to-write 1");
            }
            int events_heard = 0;
            stream_observer().on_batch_begin();
            for (const char* name : {"First", "Second", "Third"}) {
                const std::string text = r.text(name);
                if (r.taken) {
                    EXPECT_TRUE(stream_observer().take_notify(text));
                } else {
                    stream_observer().on_notify(text, utils::json_parse(text));
                }
                // What a rule raises when it judges the update.
                m_link->send_event(R"({"uid":")" + std::string(name) + R"("})", [&] { ++events_heard; });
                EXPECT_EQ(counter(r.applied), applied_before); // not before Redis stored it
            }
            const std::string error = orv::test::error_of([&] { stream_observer().on_batch_end(); });
            s_redis->command("CONFIG SET min-replicas-to-write 0");

            EXPECT_EQ(counter(r.applied), applied_before + (refuse ? 0 : 3));
            EXPECT_EQ(counter(refused), refused_before + (refuse ? 3 : 0));
            EXPECT_EQ(queued("events").size(), events_before + (refuse ? 0 : 3));
            EXPECT_EQ(events_heard, refuse ? 0 : 3);
            EXPECT_EQ(redis_field(r.key, r.field), refuse ? stored_before : "Third") << error;
        }
    }
}

// A rule's read sends the update's queued writes and Redis refuses them: the
// rules after it do not judge the update, even once Redis stores writes again,
// so nothing is raised for it; it counts as refused, not as invalid.
TEST_F(data_synchronizer_impl_test, writes_refused_in_the_middle_of_an_update_end_its_handling) {
    m_synchronizer->initialize_context();
    // The first rule reads a key, which sends the writes queued before it; the
    // next one would raise an event with a record of its own.
    class reading_rule : public recording_subscriber {
    public:
        explicit reading_rule(redis::context& redis) : m_redis(redis) {}
        void on_anchor_update_after(const context::anchor& a, const timestamp& t) override {
            recording_subscriber::on_anchor_update_after(a, t);
            m_redis.has_value(redis::key("not:cached"));
        }

    private:
        redis::context& m_redis;
    };
    class raising_rule : public recording_subscriber {
    public:
        raising_rule(redis::context& redis, link& monitor_server) : m_redis(redis), m_link(monitor_server) {}
        void on_anchor_update_after(const context::anchor& a, const timestamp& t) override {
            recording_subscriber::on_anchor_update_after(a, t);
            s_redis->command("CONFIG SET min-replicas-to-write 0");
            m_redis.set_value(redis::key("raised:record"), "true");
            m_link.send_event(R"({"uid":"raised-after-a-refusal"})");
        }

    private:
        redis::context& m_redis;
        link& m_link;
    };
    auto& redis = m_environment->get_redis_context();
    reading_rule reading(redis);
    raising_rule raising(redis, *m_link);
    m_synchronizer->add_subscriber(reading);
    m_synchronizer->add_subscriber(raising);
    const auto counter = [](const std::string& series) {
        return metrics::sample(metrics::parse_exposition(metrics::agent_metrics::process().exposition()), series)
            .value_or(0);
    };
    const std::string refused = R"(zenk_agent_notifications_rejected_total{reason="redis_refused"})";
    const std::string invalid = R"(zenk_agent_notifications_rejected_total{reason="invalid"})";
    const double refused_before = counter(refused);
    const double invalid_before = counter(invalid);
    const auto events_before = queued("events").size();

    s_redis->command("CONFIG SET min-replicas-to-write 1");
    stream_observer().on_batch_begin();
    const std::string text =
        R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"anc-01","name":"Refused",)"
        R"("type":"ANCHOR","position":{"sublocation_uid":"sub-wh-ground"}}})";
    EXPECT_THROW(stream_observer().on_notify(text, utils::json_parse(text)), writes_refused_exception);
    stream_observer().on_batch_end();
    s_redis->command("CONFIG SET min-replicas-to-write 0");

    EXPECT_EQ(reading.heard.size(), 1u);
    EXPECT_THAT(raising.heard, IsEmpty());
    EXPECT_EQ(queued("events").size(), events_before);
    EXPECT_EQ(s_redis->command_in_db(7, "EXISTS raised:record"), "0");
    EXPECT_EQ(redis_field("anchors:anc-01:data", "name"), "Bridge gate A");
    EXPECT_EQ(counter(refused), refused_before + 1);
    EXPECT_EQ(counter(invalid), invalid_before);
}

// A stop while Redis holds the batch's transaction back leaves its outcome
// unknown: none of the batch's events is queued, and Redis holds them exactly
// when it ran the writes, for the next start to queue.
TEST_F(data_synchronizer_impl_test, a_batch_of_unknown_outcome_queues_its_events_only_if_redis_ran_it) {
    m_synchronizer->initialize_context();
    const auto events_before = queued("events").size();
    stream_observer().on_batch_begin();
    const std::string text =
        R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"anc-01","name":"Paused",)"
        R"("type":"ANCHOR","position":{"sublocation_uid":"sub-wh-ground"}}})";
    stream_observer().on_notify(text, utils::json_parse(text));
    m_link->send_event(R"({"uid":"during-pause"})");
    s_redis->command("CLIENT PAUSE 1500 WRITE");
    m_stop = true;
    EXPECT_THROW(stream_observer().on_batch_end(), std::exception);
    m_stop = false;
    EXPECT_EQ(queued("events").size(), events_before);

    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const bool ran = redis_field("anchors:anc-01:data", "name") == "Paused";
    // The next start.
    m_synchronizer.reset();
    m_link = std::make_unique<link>(m_environment->get_agent_uid(), m_environment->get_context(),
                                    m_environment->get_logger(), *m_environment, link::should_send_pings{true},
                                    link::should_clear_updates{true}, idle);
    const auto events = queued("events");
    EXPECT_EQ(events.size(), events_before + (ran ? 1 : 0)) << (ran ? "ran" : "not run");
    if (ran) {
        EXPECT_EQ(events.back(), R"({"uid":"during-pause"})");
    }
    EXPECT_EQ(s_redis->command_in_db(7, "ZCARD monitor_server:events_held"), "0");
}

// A stop gives up a send of the batch while Redis is silent, and the batch goes
// on: a later send that Redis stores does not take the events of the writes given
// up with it into the queue file (if Redis ran those writes, it holds the events
// too, for the next start).
TEST_F(data_synchronizer_impl_test, events_of_writes_a_stop_gave_up_are_not_queued_by_a_later_send) {
    m_synchronizer->initialize_context();
    const auto events_before = queued("events").size();
    const auto update = [&](const std::string& name) {
        const std::string text =
            R"({"ts":1600000000,"ms":5,"object":"WIN_ANCHOR","action":"updated","plist":{"uid":"anc-01","name":")" +
            name + R"(","type":"ANCHOR","position":{"sublocation_uid":"sub-wh-ground"}}})";
        stream_observer().on_notify(text, utils::json_parse(text));
        m_link->send_event(R"({"uid":")" + name + R"("})");
    };
    stream_observer().on_batch_begin();
    update("given-up");
    s_redis->pause();
    m_stop = true;
    // A read sends the queued writes first.
    EXPECT_THROW(m_environment->get_redis_context().has_value(redis::key("any")), stopped_exception);
    m_stop = false;
    s_redis->resume();
    update("stored");
    stream_observer().on_batch_end();

    const auto events = queued("events");
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), R"({"uid":"stored"})");
    EXPECT_EQ(redis_field("anchors:anc-01:data", "name"), "stored");
}

TEST_F(data_synchronizer_impl_test, notification_failing_a_check_is_still_queued) {
    m_synchronizer->initialize_context();
    const std::string text = R"({"ts":1600000000,"ms":5,"object":"COMPANY","action":"created","plist":{"uid":"c9"}})";
    EXPECT_THROW(stream_observer().on_notify(text, utils::json_parse(text)), libs::core::check_failed_exception);
    EXPECT_EQ(R"(notify COMPANY {"action":"created","ms":5,"object":"COMPANY","plist":{"uid":"c9"},"server_uid":"agent-1","ts":1600000000})",
              queued("updates").back());
    EXPECT_EQ("(nil)", redis_field("companies:c9:data", "uid"));
}

TEST_F(data_synchronizer_impl_test, parameter_and_unknown_messages_are_never_queued) {
    m_synchronizer->initialize_context();
    const auto before = queued("updates");
    const std::string param =
        R"({"ts":1600000000,"ms":5,"mac":"00D4E5F60001","object":"COMPANY","plist":{"bat":{"mv":3000,"pr":40}}})";
    stream_observer().on_param_p(param, utils::json_parse(param));
    stream_observer().on_unknown_type(R"({"object":"COMPANY"})", utils::json_parse(R"({"object":"COMPANY"})"));

    EXPECT_EQ(before, queued("updates"));
    EXPECT_THAT(queued("events"), IsEmpty());
    EXPECT_EQ("3000 ", redis_field("nodes:00D4E5F60001:parameters:bat", "mv"));
}

} // namespace
} // namespace orv::test
