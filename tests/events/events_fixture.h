#pragma once

#include "clients/config.h"
#include "clients/localserver.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/company.h"
#include "context/location.h"
#include "context/module.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "context/trackable.h"
#include "events/events_distributor_impl.h"
#include "module_environment/module_environment.h"
#include "monitor_server/monitor_server.h"
#include "utils/json.h"

#include "standins/local_server.h"
#include "support/agent_config.h"
#include "support/context_fixture.h"
#include "support/parsed_config.h"
#include "support/recording_events_loop.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {

// The real road of an event: a module environment on a private Redis (database
// 7), the monitor server link writing into the "events" queue of the queue
// database (its worker never reaches a monitor server in these tests), and the
// local server stand-in that records alarm-list PUTs. Each test starts from an
// empty Redis, an empty "events" queue and a fresh distributor whose timers run
// on a recording loop.
class events_fixture : public ::testing::Test {
protected:
    static constexpr const char* agent_uid = "agent-1";

    static void SetUpTestSuite() {
        s_redis = std::make_unique<redis_server>();
        s_dir = std::make_unique<temp_dir>();
        s_local = std::make_unique<standins::local_server>(Json::Value(Json::objectValue));
    }
    static void TearDownTestSuite() {
        s_local.reset();
        s_redis.reset();
        s_dir.reset();
    }

    void SetUp() override {
        s_redis->flushall();
        s_local->clear_records();
        s_local->clear_script();
        s_local->set_delay(std::chrono::milliseconds(0));
        auto json = make_agent_config(*s_dir, s_redis->port(), agent_uid);
        json["local_server"]["address"] = "127.0.0.1:" + std::to_string(s_local->port());
        m_config = std::make_unique<config>(parse_agent_config(json));
        m_environment = std::make_unique<module_environment>(*m_config, m_stop);
        events_queue()->clear();
        start_link();
    }

    // Builds the monitor server link and the distributor on the current environment.
    void start_link() {
        monitor_server::monitor_server::worker::periods periods{std::chrono::seconds(3600),
                                                                 std::chrono::seconds(3600),
                                                                 std::chrono::seconds(3600),
                                                                 std::chrono::seconds(1)};
        m_monitor_server = std::make_unique<monitor_server::monitor_server>(
            agent_uid, ctx(), m_environment->get_logger(), *m_environment,
            monitor_server::monitor_server::should_send_pings{false},
            monitor_server::monitor_server::should_clear_updates{true}, periods);
        m_distributor = make_distributor(m_environment->get_logger());
    }

    // A new environment (new Redis connection, nothing cached) with a new link and
    // distributor; Redis and the queues are kept.
    void restart_environment() {
        m_distributor.reset();
        m_monitor_server.reset();
        m_environment = std::make_unique<module_environment>(*m_config, m_stop);
        start_link();
    }

    void TearDown() override {
        m_distributor.reset();
        m_monitor_server.reset();
        m_environment.reset();
        m_config.reset();
    }

    std::unique_ptr<events::events_distributor_impl> make_distributor(utils::logger& logger) {
        return std::make_unique<events::events_distributor_impl>(
            agent_uid, *m_monitor_server,
            [this](std::atomic<bool>& should_stop) { return m_environment->make_local_server(should_stop); },
            ctx(), logger, m_loop, m_stop);
    }

    context::accessor& ctx() { return m_environment->get_context(); }
    redis::context& redis_context() { return m_environment->get_redis_context(); }
    events::events_distributor_impl& distributor() { return *m_distributor; }
    // Waits until the distributor's alarm-list puts are done.
    bool puts_done() { return m_distributor->wait_for_shm_status_puts(std::chrono::seconds(10)); }

    sqlite::synchronized_disk_queue events_queue() { return ctx().get_disk_queue("events"); }
    // Every text in the "events" queue, oldest first.
    std::vector<std::string> queued_events() { return events_queue()->get_first_values(1000); }

    // The site used by most tests: company c1 > project p1 > location l1 >
    // sublocation s1 with the bridge a1 (bound to node AA:01 with versions hw1 and
    // sw1) and the anchor a2 without a MAC; module m1.
    void make_site() {
        auto& creator = ctx().get_objects_creator();
        create_small_site(creator);
        auto a1 = creator.create_anchor("a1", "Bridge 1", "BRIDGE", "s1", "l1", "p1", "c1");
        creator.create_anchor("a2", "Anchor 2", "ANCHOR", "s1", "l1", "p1", "c1");
        auto node = creator.create_node("AA:01");
        node.set_uid("n1");
        node.set_hw("hw1");
        node.set_sw("sw1");
        a1.set_mac("AA:01");
        creator.create_module("m1", "zenk-locator", "active", utils::timestamp::from_milliseconds(5), "3.1");
    }

    static inline std::unique_ptr<redis_server> s_redis;
    static inline std::unique_ptr<temp_dir> s_dir;
    static inline std::unique_ptr<standins::local_server> s_local;

    std::atomic<bool> m_stop{false};
    recording_events_loop m_loop;
    std::unique_ptr<config> m_config;
    std::unique_ptr<module_environment> m_environment;
    std::unique_ptr<monitor_server::monitor_server> m_monitor_server;
    std::unique_ptr<events::events_distributor_impl> m_distributor;
};

} // namespace orv::test
