/*
 * Checks how the distributor fans context changes out to its subscribers and how it treats their
 * failures. The fixture builds one record view of each kind on the fixture's contexts, and
 * `notifications()` pairs each `notify_` call with the line a recording subscriber writes for it.
 * One test drives every entry of that table through a fresh distributor. Another gives the
 * distributor a clock it controls and checks that ordinary exceptions are logged with a per-kind
 * limit. A third checks that refused writes or a stop end delivery and reach the caller.
 */
#include "data_synchronization/context_updates_distributor.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include <syslog.h>

namespace orv::test {
namespace {

using distributor = data_synchronization::context_updates_distributor;

class context_updates_distributor_test : public context_fixture {
protected:
    void SetUp() override {
        // The base fixture runs first, because every view below is built on its `redis_context()`
        // and `context()`.
        context_fixture::SetUp();
        // Record views only; the distributor hands them on without reading them.
        m_anchor = std::make_unique<context::anchor>("a1", redis_context(), context());
        m_trackable = std::make_unique<context::trackable>("t1", redis_context(), context());
        m_node = std::make_unique<context::node>("00:11", redis_context(), context());
        m_location = std::make_unique<context::location>("l1", redis_context(), context());
        m_sublocation = std::make_unique<context::sublocation>("s1", redis_context(), context());
        m_tdoa_settings = std::make_unique<context::tdoa_settings>("p1", redis_context(), context());
        m_tdoa_schedule = std::make_unique<context::tdoa_schedule>("sc1", redis_context(), context());
        m_network_settings = std::make_unique<context::network_settings>("p1", redis_context(), context());
        m_module = std::make_unique<context::module>("m1", redis_context(), context());
    }
    // The views are released before the base fixture tears down, so none outlives the contexts it
    // was built on.
    void TearDown() override {
        m_anchor.reset();
        m_trackable.reset();
        m_node.reset();
        m_location.reset();
        m_sublocation.reset();
        m_tdoa_settings.reset();
        m_tdoa_schedule.reset();
        m_network_settings.reset();
        m_module.reset();
        context_fixture::TearDown();
    }

    // One row of the table: the text a subscriber should record, and the call that makes the
    // distributor announce it.
    struct notification {
        // What a recording subscriber writes down for it.
        std::string heard;
        // Calls one distributor method with the fixture's records and stamp.
        std::function<void(distributor&)> notify;
    };

    // The returned lambdas use the fixture's records and `m_stamp`, so the table is only usable
    // between `SetUp` and `TearDown`. The `delete_after` rows pass a bare uid ("l9", "s9") rather
    // than a record, so their expected text carries that uid. The heartbeat rows cover both values
    // of the synchronised flag.
    std::vector<notification> notifications() {
        const auto& t = m_stamp;
        auto& a = *m_anchor;
        auto& tr = *m_trackable;
        auto& n = *m_node;
        auto& l = *m_location;
        auto& s = *m_sublocation;
        auto& ts = *m_tdoa_settings;
        auto& sc = *m_tdoa_schedule;
        auto& ns = *m_network_settings;
        auto& m = *m_module;
        return {
            {"anchor_update_after a1", [&](distributor& d) { d.notify_anchor_update_after(a, t); }},
            {"anchor_delete_before a1", [&](distributor& d) { d.notify_anchor_delete_before(a, t); }},
            {"trackable_update_after t1", [&](distributor& d) { d.notify_trackable_update_after(tr, t); }},
            {"trackable_delete_before t1", [&](distributor& d) { d.notify_trackable_delete_before(tr, t); }},
            {"node_announce a1", [&](distributor& d) { d.notify_node_announce(a, t); }},
            {"heartbeat a1 synchronised", [&](distributor& d) { d.notify_heartbeat(a, true, t); }},
            {"heartbeat a1 not synchronised", [&](distributor& d) { d.notify_heartbeat(a, false, t); }},
            {"bat_parameter_received 00:11", [&](distributor& d) { d.notify_bat_parameter_received(n, t); }},
            {"node_delete_before 00:11", [&](distributor& d) { d.notify_node_delete_before(n, t); }},
            {"location_update_after l1", [&](distributor& d) { d.notify_location_update_after(l, t); }},
            {"location_delete_before l1", [&](distributor& d) { d.notify_location_delete_before(l, t); }},
            {"location_delete_after l9", [&](distributor& d) { d.notify_location_delete_after("l9", t); }},
            {"sublocation_update_after s1", [&](distributor& d) { d.notify_sublocation_update_after(s, t); }},
            {"sublocation_delete_before s1", [&](distributor& d) { d.notify_sublocation_delete_before(s, t); }},
            {"sublocation_delete_after s9", [&](distributor& d) { d.notify_sublocation_delete_after("s9", t); }},
            {"tdoa_settings_update_after p1", [&](distributor& d) { d.notify_tdoa_settings_update_after(ts, t); }},
            {"tdoa_settings_delete_before p1", [&](distributor& d) { d.notify_tdoa_settings_delete_before(ts, t); }},
            {"tdoa_schedule_update_after sc1", [&](distributor& d) { d.notify_tdoa_schedule_update_after(sc, t); }},
            {"tdoa_schedule_delete_before sc1", [&](distributor& d) { d.notify_tdoa_schedule_delete_before(sc, t); }},
            {"network_settings_update_after p1", [&](distributor& d) { d.notify_network_settings_update_after(ns, t); }},
            {"network_settings_delete_before p1", [&](distributor& d) { d.notify_network_settings_delete_before(ns, t); }},
            {"module_update_after m1", [&](distributor& d) { d.notify_module_update_after(m, t); }},
            {"module_delete_before m1", [&](distributor& d) { d.notify_module_delete_before(m, t); }},
            {"modules_info_updated", [&](distributor& d) { d.notify_modules_info_updated(t); }},
            {"system_resources_updated", [&](distributor& d) { d.notify_system_resources_updated(t); }},
        };
    }

    // Every distributor in these tests is built with this logger.
    utils::logger m_logger = make_quiet_logger();
    // A fixed stamp; subscribers must see exactly its `milliseconds_since_epoch()` value.
    const utils::timestamp m_stamp = utils::timestamp::from_milliseconds(1614834367891);
    std::unique_ptr<context::anchor> m_anchor;
    std::unique_ptr<context::trackable> m_trackable;
    std::unique_ptr<context::node> m_node;
    std::unique_ptr<context::location> m_location;
    std::unique_ptr<context::sublocation> m_sublocation;
    std::unique_ptr<context::tdoa_settings> m_tdoa_settings;
    std::unique_ptr<context::tdoa_schedule> m_tdoa_schedule;
    std::unique_ptr<context::network_settings> m_network_settings;
    std::unique_ptr<context::module> m_module;
};

// Each notification reaches only its own callback, with its record and stamp,
// in every subscriber, in registration order; a subscriber registered twice
// hears it twice.
TEST_F(context_updates_distributor_test, every_notification_reaches_its_callback_in_registration_order) {
    // Each row gets its own journal, subscribers and distributor, so nothing heard for one row
    // carries into the next.
    for (const auto& n : notifications()) {
        // Names the row in any failure reported inside the loop.
        SCOPED_TRACE(n.heard);
        std::vector<std::string> journal;
        recording_subscriber first;
        recording_subscriber second;
        // Both subscribers append to one journal, prefixed with their tag, which makes the order
        // across subscribers visible.
        first.share_journal(journal, "first");
        second.share_journal(journal, "second");
        distributor d(m_logger);
        d.add_subscriber(first);
        d.add_subscriber(second);
        // Registering `first` again means a change should be recorded three times: first, second,
        // first.
        d.add_subscriber(first);

        n.notify(d);

        // For example, the anchor update row expects "first anchor_update_after a1", "second
        // anchor_update_after a1", "first anchor_update_after a1".
        EXPECT_EQ(journal, (std::vector<std::string>{"first " + n.heard, "second " + n.heard, "first " + n.heard}));
        // `second` was added once, so it holds exactly one stamp.
        EXPECT_EQ(second.stamps, std::vector<std::int64_t>{m_stamp.milliseconds_since_epoch()});
    }
}

// Fails the way a rule may fail: after writing down what it heard.
class throwing_subscriber : public recording_subscriber {
public:
    // Records the change before throwing, so the test can see that the failing subscriber did hear
    // it.
    void on_anchor_update_after(const context::anchor& a, const timestamp& t) override {
        recording_subscriber::on_anchor_update_after(a, t);
        throw std::runtime_error("rule failed");
    }
    void on_node_announce(const context::anchor& a, const timestamp& t) override {
        recording_subscriber::on_node_announce(a, t);
        throw std::runtime_error("rule failed");
    }
};

// A failing subscriber does not keep the change from the later ones; its
// failures are logged at once, then at most once a minute per kind of change
// with the count of those left out.
TEST_F(context_updates_distributor_test, a_throwing_subscriber_is_logged_and_the_later_ones_still_hear) {
    // Collects syslog lines by priority for the checks below.
    syslog_capture capture;
    // The distributor reads time from `now` through the lambda given at its construction, so the
    // test moves time forward by assignment.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    recording_subscriber first;
    throwing_subscriber failing;
    recording_subscriber last;
    distributor d(m_logger, [&] { return now; });
    d.add_subscriber(first);
    d.add_subscriber(failing);
    d.add_subscriber(last);
    // Keeps only the `LOG_ERR` lines that mention "subscriber", then clears the capture, so each
    // call sees only the lines since the previous call.
    const auto failure_lines = [&] {
        std::vector<std::string> found;
        for (const auto& line : capture.lines(LOG_ERR)) {
            if (line.find("subscriber") != std::string::npos) {
                found.push_back(line);
            }
        }
        capture.clear();
        return found;
    };
    // The failing subscriber is reported as index 1, the second registered, counting from zero,
    // along with its type name.
    const std::string failed = ": subscriber 1 (orv::test::(anonymous namespace)::throwing_subscriber) failed";

    EXPECT_NO_THROW(d.notify_anchor_update_after(*m_anchor, m_stamp));
    EXPECT_EQ(first.heard, std::vector<std::string>{"anchor_update_after a1"});
    EXPECT_EQ(failing.heard, std::vector<std::string>{"anchor_update_after a1"});
    EXPECT_EQ(last.heard, std::vector<std::string>{"anchor_update_after a1"});
    // The exception's message is logged as a line of its own, separate from the failure line.
    EXPECT_THAT(capture.lines(LOG_ERR), ::testing::Contains("std::exception::what(): rule failed"));
    EXPECT_EQ(failure_lines(), std::vector<std::string>{"context update anchor_update_after" + failed});

    // Within the minute: counted only, but another kind of change is logged at once.
    now += std::chrono::seconds(30);
    d.notify_anchor_update_after(*m_anchor, m_stamp);
    d.notify_anchor_update_after(*m_anchor, m_stamp);
    // `node_announce` is a different kind of change, so its first failure is logged even though
    // `anchor_update_after` is within its minute.
    d.notify_node_announce(*m_anchor, m_stamp);
    EXPECT_EQ(failure_lines(), std::vector<std::string>{"context update node_announce" + failed});
    // The clock is now 59 s after the first line, still inside the minute, so this failure is only
    // counted.
    now += std::chrono::seconds(29);
    d.notify_anchor_update_after(*m_anchor, m_stamp);
    EXPECT_TRUE(failure_lines().empty());

    // A minute after the last line: logged again, with the count left out.
    now += std::chrono::seconds(1);
    d.notify_anchor_update_after(*m_anchor, m_stamp);
    EXPECT_EQ(failure_lines(), std::vector<std::string>{"context update anchor_update_after" + failed +
                                                        " (3 more since the last line, not logged)"});
    // `last` heard all six notifications, five anchor updates and one node announce, so no failure
    // kept a change from it.
    EXPECT_EQ(last.heard.size(), 6u);
    EXPECT_EQ(last.heard.back(), "anchor_update_after a1");
}

// Redis refused the writes sent with a subscriber's read, or a stop gave them up:
// none of the update's writes are stored, so the subscribers left do not judge it,
// and the caller hears why (where a rule's own failure stays with the rule).
TEST_F(context_updates_distributor_test, writes_redis_refused_or_a_stop_gave_up_end_the_update_for_the_later_subscribers) {
    // A local class that hides the outer one; it fails in whatever way the given function throws.
    class throwing_subscriber : public recording_subscriber {
    public:
        explicit throwing_subscriber(std::function<void()> fail) : m_fail(std::move(fail)) {}
        void on_node_announce(const context::anchor& a, const timestamp& t) override {
            recording_subscriber::on_node_announce(a, t);
            m_fail();
        }

    private:
        std::function<void()> m_fail;
    };
    // The refusal text mimics the error Redis returns when it refuses a write.
    const std::function<void()> refused = [] { ORV_THROW(writes_refused_exception("REDIS: Command: HSET, error: NOREPLICAS")); };
    const std::function<void()> stopped = [] { ORV_THROW_STOPPED(); };
    // Runs the same scenario once for refused writes and once for a stop.
    for (const auto& [name, fail] : {std::pair{"refused", refused}, std::pair{"stopped", stopped}}) {
        SCOPED_TRACE(name);
        recording_subscriber first;
        throwing_subscriber failing(fail);
        recording_subscriber last;
        distributor d(m_logger);
        d.add_subscriber(first);
        d.add_subscriber(failing);
        d.add_subscriber(last);

        // The exception must reach the caller, and its type must match the case. If nothing is
        // thrown the test fails; any other exception type escapes the test.
        try {
            d.notify_node_announce(*m_anchor, m_stamp);
            ADD_FAILURE() << "the update's end was not heard";
        } catch (const writes_refused_exception&) {
            EXPECT_STREQ(name, "refused");
        } catch (const stopped_exception&) {
            EXPECT_STREQ(name, "stopped");
        }
        EXPECT_EQ(first.heard, std::vector<std::string>{"node_announce a1"});
        EXPECT_EQ(failing.heard, std::vector<std::string>{"node_announce a1"});
        // Delivery ended at the failing subscriber, so the one registered after it heard nothing.
        EXPECT_TRUE(last.heard.empty());
    }
}

} // namespace
} // namespace orv::test
