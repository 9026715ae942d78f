#pragma once

#include "clients/config.h"
#include "context/accessor.h"
#include "module_environment/module_environment.h"
#include "monitor_server/delivery.h"
#include "sqlite/quarantine.h"
#include "standins/monitor_server.h"
#include "support/agent_config.h"
#include "support/curl_environment.h"
#include "support/parsed_config.h"
#include "support/queue_rows.h"
#include "support/redis_server.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {

// A module environment whose monitor server is a fresh stand-in, on a private Redis.
// The queue database is opened once per process (every environment shares the first
// one), so its file lives as long as the test binary and each test empties the queues.
class monitor_server_fixture : public ::testing::Test {
protected:
    static constexpr int package_size = 50;

    static void SetUpTestSuite() { s_redis = std::make_unique<redis_server>(); }
    static void TearDownTestSuite() { s_redis.reset(); }

    void SetUp() override {
        s_redis->flushall();
        m_json = make_agent_config(files(), s_redis->port(), "agent-1");
        m_json["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(m_stand_in.port());
        m_json["monitor_server"]["events_package_size"] = package_size;
        // Time-outs are whole seconds: the shortest one keeps the time-out cases short.
        m_json["monitor_server"]["timeout"] = 1;
        m_config = std::make_unique<config>(parse_agent_config(m_json));
        m_environment = std::make_unique<module_environment>(*m_config, m_stop);
        empty_queues();
    }

    void empty_queues() {
        for (const char* table : {"updates", "events", sqlite::quarantine::table_name}) {
            auto database = m_environment->get_queues_db().lock();
            sqlite::quarantine create_if_missing(*database);
            database->exec(std::string("CREATE TABLE IF NOT EXISTS \"") + table +
                           "\" (\"index\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"value\" TEXT NOT NULL);");
            database->exec(std::string("DELETE FROM \"") + table + "\";");
        }
    }

    void TearDown() override {
        m_environment.reset();
        m_config.reset();
    }

    static const temp_dir& files() {
        static temp_dir dir;
        return dir;
    }

    // The worker's deliveries, run on the test thread with the environment's client.
    std::unique_ptr<monitor_server::delivery> make_delivery(bool pings = true) {
        auto& context = m_environment->get_context();
        return std::make_unique<monitor_server::delivery>(
            m_environment->get_logger(), m_environment->get_monitor_server_http_client(),
            m_environment->get_filesystem(), m_environment->get_ma_credentials(),
            context.get_disk_queue("updates"), context.get_disk_queue("events"),
            m_environment->get_queues_db(), m_environment->get_number_of_events_in_package(),
            monitor_server::monitor_server::should_send_pings{pings});
    }

    void enqueue(const std::string& queue, const std::vector<std::string>& values) {
        auto handle = m_environment->get_context().get_disk_queue(queue);
        for (const auto& value : values) {
            handle->add(value);
        }
    }

    // The raw rows of a queue table, oldest first.
    std::vector<std::string> queued(const std::string& queue) {
        auto database = m_environment->get_queues_db().lock();
        return queue_rows(*database, queue);
    }

    std::vector<sqlite::quarantine::entry> quarantined() {
        auto database = m_environment->get_queues_db().lock();
        return sqlite::quarantine(*database).entries();
    }

    // Targets of the requests the stand-in received, in order.
    std::vector<std::string> received_targets() const {
        std::vector<std::string> targets;
        for (const auto& record : m_stand_in.requests()) {
            targets.push_back(record.target);
        }
        return targets;
    }

    static inline std::unique_ptr<redis_server> s_redis;
    standins::monitor_server m_stand_in;
    syslog_capture m_syslog;
    Json::Value m_json;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<config> m_config;
    std::unique_ptr<module_environment> m_environment;
};

} // namespace orv::test
