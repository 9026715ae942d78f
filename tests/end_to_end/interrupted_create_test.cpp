#include "end_to_end_fixture.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

// An agent killed while it created anchor "a9" left its fields and its place in
// s1's anchor set, but not its registration. The next start loads the site, and
// the rules that walk s1 during the load, past it; a9 leaves s1's set.
TEST_F(end_to_end_test, a_start_repairs_a_site_left_half_created_by_a_kill) {
    start_agent();
    kill_agent();
    m_daemon.redis_db("HSET anchors:a9:data name a9 type BRIDGE mac %s sublocation_uid s1", "");
    m_daemon.redis_db("SADD anchors:set_shm_status a9");
    m_daemon.redis_db("SADD sublocations:s1:anchors a9");

    start_agent();
    EXPECT_EQ("0", m_daemon.redis_db("SISMEMBER sublocations:s1:anchors a9"));
    EXPECT_EQ("1", m_daemon.redis_db("SISMEMBER sublocations:s1:anchors a1"));
    EXPECT_EQ("1", m_daemon.redis_db("SISMEMBER sublocations:s1:anchors b1"));
    EXPECT_EQ("0", m_daemon.redis_db("SISMEMBER anchors:set a9"));
    stop_agent();
}

} // namespace
} // namespace orv::test
