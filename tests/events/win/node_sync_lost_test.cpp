/*
 * Tests node_sync_lost. The rule alarms when an anchor's node reports sync frame address exactly
 * "0000" or sync frame value 0. The first such update raises it. The first update reporting a live
 * sync frame again clears it. report sets both values and runs an update after warm-up. With a
 * verbose logger, the rule writes a trace to stdout only for updates that change the alarm state.
 */
#include "events/win/node_sync_lost.h"

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"

namespace orv::test {
namespace {

using events::NODE_SYNC_LOST;

class node_sync_lost_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::node_sync_lost>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // Sets the node's sync frame address and value, then runs an anchor update at warm() plus ms.
    void report(const std::string& sf_addr, unsigned sf_sfd, std::int64_t ms) {
        node().get_parameters().set_sf(sf_addr, sf_sfd);
        m_rule->on_anchor_update_after(anchor(), warm(ms));
    }

    std::unique_ptr<events::node_sync_lost> m_rule;
};

struct sync_case {
    const char* name;
    const char* sf_addr;
    unsigned sf_sfd;
    bool lost;
};

TEST_F(node_sync_lost_test, raises_once_for_a_lost_sync_frame_and_clears_when_it_returns) {
    const sync_case cases[] = {
        {"address 0000", "0000", 5, true},
        {"value 0", "0012", 0, true},
        {"both", "0000", 0, true},
        {"address 000", "000", 5, false},
        {"address 0", "0", 5, false},
        {"synchronised", "0012", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_record<context::events::event_record_of<orv::events::NODE_SYNC_LOST>>();
        m_events.clear_calls();

        report(c.sf_addr, c.sf_sfd, 0);
        // The second identical report sends nothing, so there is one set line and raise_time stays
        // at warm(0).
        report(c.sf_addr, c.sf_sfd, 1000);
        if (c.lost) {
            EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 NODE_SYNC_LOST WARNING"});
            EXPECT_EQ(record_field(NODE_SYNC_LOST, "raised"), "true");
            EXPECT_EQ(record_field(NODE_SYNC_LOST, "raise_time"), warm(0).serialize());
            // A nonzero address with a nonzero value ends the loss and clears the event.
            report("0012", 5, 2000);
            EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 NODE_SYNC_LOST WARNING"});
            EXPECT_EQ(record_field(NODE_SYNC_LOST, "raised"), "false");
        } else {
            EXPECT_TRUE(m_events.calls.empty());
            EXPECT_NE(record_field(NODE_SYNC_LOST, "raised"), "true");
        }
    }
}

TEST_F(node_sync_lost_test, traces_each_change_when_verbose) {
    // Only this logger has verbose on, so only its rule writes the traces captured below.
    utils::logger verbose_logger{utils::logger::verbose{true}, utils::logger::log_stacktrace{false},
                                 utils::logger::log_exceptions{true}};
    m_rule.reset();
    m_rule = std::make_unique<events::node_sync_lost>(context(), m_events, m_synchronizer, verbose_logger);

    ::testing::internal::CaptureStdout();
    report("0000", 7, 0);
    report("0000", 7, 1000); // no change: no trace
    report("00a1", 7, 2000);
    const auto out = ::testing::internal::GetCapturedStdout();

    // Each traced change prints this entry line, then the alarm state before and after and the
    // values reported.
    const std::string entry = "\n|> node_sync_lost::on_anchor_update_after\n";
    EXPECT_EQ(out, entry + "    |  is_alarming: 0, should_alarm: 1, sf_addr: 0000, sf_sfd: 7\n" + entry +
                       "    |  is_alarming: 1, should_alarm: 0, sf_addr: 00a1, sf_sfd: 7\n");
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"set WIN a1 NODE_SYNC_LOST WARNING",
                                                      "clear WIN a1 NODE_SYNC_LOST WARNING"}));
}

} // namespace
} // namespace orv::test
