#pragma once

#include "context/accessor_impl.h"
#include "context/objects_creator.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "support/expectations.h"
#include "support/raw_redis.h"
#include "support/recording_redis_context.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/timestamp.h"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orv::utils {
// Lets timestamps be printed in assertion messages.
inline std::ostream& operator<<(std::ostream& out, const timestamp& value) {
    return out << value.milliseconds_since_epoch() << " ms";
}
} // namespace orv::utils

namespace orv::test {

// The small site most context tests start from: company "c1" > project "p1" >
// location "l1" > sublocation "s1", nothing in it yet.
void create_small_site(context::objects_creator& creator);

// A site context on a real Redis: one redis-server per test binary (started on
// first use), flushed before every test, a fresh connection (database 0, the one
// redis_server::command reads) and a fresh accessor_impl per test, over a queue
// database in a temporary directory.
class context_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The binary's shared server; raw keys are read with redis().command(...).
    static redis_server& redis();

    redis::context_impl& redis_context() { return *m_redis_context; }
    context::accessor_impl& context() { return *m_accessor; }
    context::objects_creator& creator() { return m_accessor->get_objects_creator(); }
    sqlite::synchronized_database& queues_db() { return *m_queues_db; }

    // Replaces the accessor with a new one on a new connection, so that nothing
    // is served from the previous connection's caches.
    void reconnect();

    // A second accessor on the same connection whose hash and set writes are
    // logged in order by recorder(); created on first use.
    context::accessor_impl& recording_context();
    recording_redis_context& recorder();

    // The names the record tests use: the server and the accessor.
    static const redis_server& server() { return redis(); }
    context::accessor& ctx() { return context(); }

    // Raw reads of the database (see support/raw_redis.h): every key, and the
    // members of a set, sorted; the text of a hash field, "(nil)" when absent.
    static std::vector<std::string> all_keys() { return raw_keys(redis()); }
    static std::vector<std::string> members(const std::string& key) { return raw_members(redis(), key); }
    static std::string field(const std::string& key, const std::string& name) {
        return raw_field(redis(), key, name);
    }
    // The whole database: every key with its type and contents, hash fields and
    // set members in ascending order ("hash a=1 b=2", "set x y", "string v").
    static std::map<std::string, std::string> raw_state() { return orv::test::raw_state(redis()); }

    // Calls per command name ("hset", "type", ...) executed by the server so far,
    // from INFO commandstats.
    static std::map<std::string, long> command_calls() { return orv::test::command_calls(redis()); }
    // Calls per command name made while `action` ran; names with no calls are left out.
    template <typename Action>
    static std::map<std::string, long> count_commands(Action&& action) {
        return orv::test::count_commands(redis(), std::forward<Action>(action));
    }
    static long total(const std::map<std::string, long>& calls) { return orv::test::total(calls); }

    std::atomic<bool> m_should_stop{false};

private:
    temp_dir m_dir;
    std::unique_ptr<sqlite::synchronized_database> m_queues_db;
    std::unique_ptr<redis::context_impl> m_redis_context;
    std::unique_ptr<context::accessor_impl> m_accessor;
    std::unique_ptr<recording_redis_context> m_recorder;
    std::unique_ptr<context::accessor_impl> m_recording_accessor;
};

} // namespace orv::test
