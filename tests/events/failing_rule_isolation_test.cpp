// A rule that fails on an update does not keep the rules registered after it
// from hearing that update.

#include "events/win/anchor_sync_master.h"
#include "events/win/unresponsive_node.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

class failing_rule_isolation_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        // In the rule table's order: anchor_sync_master first.
        m_sync_master =
            std::make_unique<events::anchor_sync_master>(context(), m_distributor, m_synchronizer, m_logger);
        m_unresponsive =
            std::make_unique<events::unresponsive_node>(context(), m_distributor, m_synchronizer, m_logger);
        // p1 has no TDOA settings: anchor_sync_master fails on every warmed-up anchor of it.
        make_site();
        add_anchor("a1", "ANCHOR", "AA0000000001", false);
    }
    void TearDown() override {
        m_unresponsive.reset();
        m_sync_master.reset();
        rule_context_fixture::TearDown();
    }

    void update_a1(double seconds) {
        m_synchronizer.distributor().notify_anchor_update_after(anchor("a1"), at(seconds));
    }

    std::unique_ptr<events::anchor_sync_master> m_sync_master;
    std::unique_ptr<events::unresponsive_node> m_unresponsive;
};

TEST_F(failing_rule_isolation_test, unresponsive_node_is_raised_and_cleared_in_a_project_without_tdoa_settings) {
    // Past the warm-up, so that anchor_sync_master judges (and fails).
    ASSERT_ANY_THROW(m_sync_master->on_anchor_update_after(anchor("a1"), at(400)));

    update_a1(400);
    update_a1(551);
    EXPECT_EQ(take_sent(), std::vector<std::string>{"set WIN a1 UNRESPONSIVE_NODE CRITICAL"});

    anchor("a1").set_responsive(true);
    update_a1(600);
    EXPECT_EQ(take_sent(), std::vector<std::string>{"clear WIN a1 UNRESPONSIVE_NODE CRITICAL"});
}

} // namespace
} // namespace orv::test
