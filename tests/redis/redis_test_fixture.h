#pragma once

#include "redis/context_impl.h"
#include "support/expectations.h"
#include "support/raw_redis.h"
#include "support/redis_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace orv::redis::test {

using orv::test::error_of;
using orv::test::fill_hash;
using orv::test::fill_set;

inline orv::test::redis_server& shared_server() { return orv::test::shared_redis_server(); }

// Calls of each command since the last reset_command_counts(), lower case names
// ("hset", "type"); the statistics commands themselves are left out.
inline std::map<std::string, long> command_counts(const orv::test::redis_server& server) {
    return orv::test::command_calls(server);
}
inline void reset_command_counts(const orv::test::redis_server& server) { orv::test::reset_command_calls(server); }

// A fresh connection to database 0 of the shared server, flushed before each test.
class redis_test : public ::testing::Test {
protected:
    void SetUp() override {
        server().flushall();
        m_context = std::make_unique<context_impl>(server().host(), server().port(), 0, "", m_stop);
    }

    orv::test::redis_server& server() { return shared_server(); }
    context_impl& ctx() { return *m_context; }

    std::atomic<bool> m_stop{false};
    std::unique_ptr<context_impl> m_context;
};

} // namespace orv::redis::test
