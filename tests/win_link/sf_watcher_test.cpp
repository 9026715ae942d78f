#include "win_link/sf_watcher.h"

#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "data_synchronization/context_updater.h"
#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/data_synchronizer.h"
#include "support/context_fixture.h"
#include "utils/events_loop.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "win_link/win_message_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An events loop whose timers are fired by the test: fire() calls every running
// timer's callback once, with a synthetic time.
class fake_loop : public utils::events_loop {
public:
    // Shared between the loop's list and the fake_timer handed out, so the test can still inspect
    // a timer's period and running flag and see whether its owner has destroyed it.
    struct timer_state {
        utils::timer::duration period{};
        utils::timer::callback callback;
        bool running = false;
        bool destroyed = false;
    };

    class fake_timer : public utils::timer {
    public:
        explicit fake_timer(std::shared_ptr<timer_state> state) : m_state(std::move(state)) {}
        ~fake_timer() override { m_state->destroyed = true; }
        void start() override { m_state->running = true; }
        void stop() override { m_state->running = false; }

    private:
        std::shared_ptr<timer_state> m_state;
    };

    std::vector<std::shared_ptr<timer_state>> timers;

    void fire(std::int64_t now_ms) {
        // Timers created during this pass are not fired until the next fire().
        const auto current = timers; // a callback may create timers
        for (const auto& t : current) {
            // Stopped or destroyed timers are skipped, so a watcher that stopped or dropped its
            // timer gets no further callbacks.
            if (t->running && !t->destroyed) {
                t->callback(utils::timestamp::from_milliseconds(now_ms));
            }
        }
    }
    std::size_t live_timers() const {
        std::size_t n = 0;
        for (const auto& t : timers) {
            n += t->destroyed ? 0 : 1;
        }
        return n;
    }

    void start() override {}
    void stop() override {}
    // The two-argument form starts the timer at once, as should_run{true} does.
    utils::timer::ptr repeat_action(utils::timer::duration period, utils::timer::callback callback) override {
        return repeat_action(period, std::move(callback), should_run{true});
    }
    utils::timer::ptr repeat_action(utils::timer::duration period, utils::timer::callback callback,
                                    should_run run) override {
        auto state = std::make_shared<timer_state>();
        state->period = period;
        state->callback = std::move(callback);
        state->running = run.value;
        timers.push_back(state);
        return std::make_unique<fake_timer>(state);
    }
    void register_fd(int, callback) override {}
    void register_socket(void*, callback) override {}
    void mark_to_delete_fd(int) override {}
};

class recording_sender : public win_message_sender {
public:
    std::vector<std::string> requests; // "<mac> <parameter>"
    void request_node_parameter(const std::string& mac, std::uint8_t parameter) override {
        requests.push_back(mac + " " + std::to_string(parameter));
    }
};

class synchronizer_with_distributor : public data_synchronization::data_synchronizer {
public:
    explicit synchronizer_with_distributor(data_synchronization::context_updates_distributor& d) : m_d(d) {}
    // Forwards subscriptions to the distributor, so whatever the watcher subscribes receives the
    // updates and heartbeats the tests send through m_distributor.
    void add_subscriber(data_synchronization::context_updates_subscriber& s) override { m_d.add_subscriber(s); }
    void initialize_context() override {}

private:
    data_synchronization::context_updates_distributor& m_d;
};

const std::string s_mac = "0123456789AB";
const std::string s_request = s_mac + " 20";

// Anchor a1 (responsive, node 0123456789AB without a sync frame), a2 (not
// responsive, node 111111111111), a3 (responsive, no node).
class sf_watcher_test : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        auto& c = creator();
        c.create_company("c1");
        c.create_project("p1", "c1");
        c.create_location("l1", "p1");
        c.create_sublocation("s1", "l1");
        // Address "0000" with sequence 0 counts as no sync frame, so this node starts
        // unsynchronised.
        c.create_node(s_mac).get_parameters().set_sf("0000", 0);
        c.create_node("111111111111");
        auto a1 = c.create_anchor("a1", "A1", "ANCHOR", "s1", "l1", "p1", "c1");
        a1.set_mac(s_mac);
        a1.set_responsive(true);
        auto a2 = c.create_anchor("a2", "A2", "ANCHOR", "s1", "l1", "p1", "c1");
        a2.set_mac("111111111111");
        a2.set_responsive(false);
        c.create_anchor("a3", "A3", "ANCHOR", "s1", "l1", "p1", "c1").set_responsive(true);
        m_watcher = std::make_unique<sf_watcher>(m_logger, m_loop, m_sender, context(), m_synchronizer);
    }

    void announce(const std::string& uid) {
        m_distributor.notify_anchor_update_after(context().get_anchors().get(uid), now());
    }
    void heartbeat(const std::string& uid, bool synchronised) {
        m_distributor.notify_heartbeat(context().get_anchors().get(uid), synchronised, now());
    }
    utils::timestamp now() const { return utils::timestamp::from_milliseconds(m_now); }
    // Advances the synthetic clock by one timer period and fires the timers.
    void tick() {
        // 5000 ms equals the 5 s period the first test checks, so each tick is exactly one timer
        // period.
        m_now += 5000;
        m_loop.fire(m_now);
    }

    utils::logger m_logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                           utils::logger::log_exceptions{true}};
    fake_loop m_loop;
    recording_sender m_sender;
    // Declared after m_logger and before m_synchronizer, because members are built in declaration
    // order and each takes a reference to the one before.
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    synchronizer_with_distributor m_synchronizer{m_distributor};
    // Declared last, so the watcher is destroyed before the loop, sender and distributor it uses.
    std::unique_ptr<sf_watcher> m_watcher;
    // This start time matches the ts of 1600000000 s in the updater test's first message.
    std::int64_t m_now = 1600000000000;
};

TEST_F(sf_watcher_test, unsynchronised_anchor_is_asked_three_times_then_only_on_synchronised_heartbeats) {
    announce("a1");
    ASSERT_EQ(m_loop.timers.size(), 1u);
    EXPECT_EQ(m_loop.timers[0]->period, std::chrono::seconds(5));
    EXPECT_TRUE(m_loop.timers[0]->running);
    EXPECT_THAT(m_sender.requests, IsEmpty()) << "the first request waits one period";

    tick();
    tick();
    tick();
    EXPECT_THAT(m_sender.requests, ElementsAre(s_request, s_request, s_request));

    tick(); // the fourth tick stops the timer
    EXPECT_FALSE(m_loop.timers[0]->running);
    tick();
    EXPECT_EQ(m_sender.requests.size(), 3u);

    // Once the three timed requests are spent, only a heartbeat reporting synchronised triggers
    // another request, and the node stays watched.
    heartbeat("a1", false);
    EXPECT_EQ(m_sender.requests.size(), 3u);
    heartbeat("a1", true);
    EXPECT_EQ(m_sender.requests.size(), 4u);
    EXPECT_TRUE(m_watcher->is_watched(s_mac));
}

TEST_F(sf_watcher_test, repeated_updates_do_not_restart_the_requests) {
    announce("a1");
    tick();
    announce("a1");
    announce("a1");
    // Later announcements reuse the existing timer; had they restarted it, the three further ticks
    // would have made four requests in total instead of three.
    EXPECT_EQ(m_loop.timers.size(), 1u);
    tick();
    tick();
    tick();
    EXPECT_EQ(m_sender.requests.size(), 3u);
}

TEST_F(sf_watcher_test, valid_sync_frame_ends_the_watch) {
    announce("a1");
    tick();
    // A non-zero address with a non-zero sequence counts as a valid sync frame, and the next
    // announcement ends the watch.
    context().get_nodes().get(s_mac).get_parameters().set_sf("1A2B", 7);
    announce("a1");

    EXPECT_FALSE(m_watcher->is_watched(s_mac));
    EXPECT_EQ(m_loop.live_timers(), 0u) << "the item's timer goes with it";
    tick();
    heartbeat("a1", true);
    // Only the request from the first tick: neither the later tick nor a synchronised heartbeat
    // asks again once the watch has ended.
    EXPECT_THAT(m_sender.requests, ElementsAre(s_request));
}

TEST_F(sf_watcher_test, address_0000_or_sequence_0_is_unsynchronised) {
    context().get_nodes().get(s_mac).get_parameters().set_sf("1A2B", 0);
    announce("a1");
    EXPECT_TRUE(m_watcher->is_watched(s_mac));

    context().get_nodes().get(s_mac).get_parameters().set_sf("0000", 3);
    announce("a1");
    EXPECT_TRUE(m_watcher->is_watched(s_mac));

    context().get_nodes().get(s_mac).get_parameters().clear_sf();
    context().get_nodes().get(s_mac).get_parameters().set_sf("0001", 1);
    announce("a1");
    EXPECT_FALSE(m_watcher->is_watched(s_mac));
}

TEST_F(sf_watcher_test, non_responsive_anchor_and_anchor_without_node_are_never_watched) {
    announce("a2");
    announce("a3");
    heartbeat("a2", true);
    heartbeat("a3", true);
    // No timer is created for a2, which is not responsive, nor for a3, which has no MAC set and so
    // no node.
    EXPECT_THAT(m_loop.timers, IsEmpty());
    EXPECT_FALSE(m_watcher->is_watched("111111111111"));
    EXPECT_THAT(m_sender.requests, IsEmpty());
}

TEST_F(sf_watcher_test, heartbeat_of_an_unwatched_anchor_asks_nothing) {
    // Without a prior announcement a1 is not watched, so even a synchronised heartbeat asks
    // nothing.
    heartbeat("a1", true);
    EXPECT_THAT(m_sender.requests, IsEmpty());
}

// The node's answer arrives as a parameter message; the updater announces the
// anchor again and the watch ends.
TEST_F(sf_watcher_test, sync_frame_answer_through_the_updater_ends_the_watch) {
    data_synchronization::context_updater updater(context(), m_distributor, m_logger);
    // ts 1600000000 is m_now in seconds, and the second message's ts is 5 s later, matching one
    // tick; address 0000 with sequence 0 here makes the node watched.
    updater.on_param_p(utils::json_parse(R"({"ts":1600000000,"ms":0,"mac":"0123456789AB","plist":{"sf":{"addr":"0000","sfd":0}}})"));
    EXPECT_TRUE(m_watcher->is_watched(s_mac));
    tick();
    updater.on_param_p(utils::json_parse(R"({"ts":1600000005,"ms":0,"mac":"0123456789AB","plist":{"sf":{"addr":"1A2B","sfd":7}}})"));
    EXPECT_FALSE(m_watcher->is_watched(s_mac));
    tick();
    // The one tick between the two messages produced the only request; after the valid frame the
    // next tick asks nothing.
    EXPECT_THAT(m_sender.requests, ElementsAre(s_request));
}

TEST_F(sf_watcher_test, destroying_the_watcher_destroys_its_timers) {
    announce("a1");
    m_watcher.reset();
    // The watcher's fake_timer destructors mark their shared states destroyed, which live_timers
    // counts.
    EXPECT_EQ(m_loop.live_timers(), 0u);
}

} // namespace
} // namespace orv::test
