// Faults the agent meets in the field, each against the daemon itself with a
// private Redis and the stand-ins on loopback. Delivery runs at the agent's own
// 10-second period (the first delivery comes about 20 s after a start, after
// the first login); the outages below are therefore a few ticks long rather
// than minutes.

#include "daemon_harness.h"

#include "standins/site.h"
#include "support/child_process.h"
#include "utils/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orv {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using standins::monitor_server;

// A node announce of one of the sample site's anchors: each one raises an
// anchor reboot event. The time is given, so that every event text differs.
Json::Value node_announce(const std::string& mac, std::int64_t time_ms) {
    Json::Value body;
    body["object"] = "WIN";
    body["action"] = "NA";
    body["mac"] = mac;
    body["ts"] = static_cast<Json::UInt>(time_ms / 1000);
    body["ms"] = static_cast<Json::UInt>(time_ms % 1000);
    body["plist"]["parent"] = mac;
    body["plist"]["batlow"] = false;
    return body;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> anchor_macs(const Json::Value& site) {
    std::vector<std::string> macs;
    for (const auto& anchor : standins::site_anchors(site)) {
        macs.push_back(anchor.mac);
    }
    return macs;
}

// Publishes `count` node announces over the site's anchors, with times one
// millisecond apart starting at `first_ms`.
void publish_announces(test::daemon_harness& h, int count, std::int64_t first_ms) {
    const auto macs = anchor_macs(h.local_server->site());
    for (int i = 0; i < count; ++i) {
        h.proxy->publish_notify(node_announce(macs[static_cast<std::size_t>(i) % macs.size()], first_ms + i));
    }
}

// True when `all` begins with every text of `prefix`, in order.
bool begins_with(const std::vector<std::string>& all, const std::vector<std::string>& prefix) {
    return all.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), all.begin());
}

// Waits until the monitor server has received every one of `committed`, in order
// and before anything else (repeats of an earlier delivery aside).
::testing::AssertionResult delivered_in_order(const test::daemon_harness& h,
                                              const std::vector<std::string>& committed,
                                              std::chrono::milliseconds timeout) {
    std::vector<std::string> received;
    const bool ok = test::wait_until(
        [&] {
            received = test::unique_events(h.monitor->accepted_events());
            return begins_with(received, committed);
        },
        timeout);
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    std::size_t same = 0;
    while (same < std::min(received.size(), committed.size()) && received[same] == committed[same]) {
        ++same;
    }
    return ::testing::AssertionFailure() << committed.size() << " events committed, " << received.size()
                                         << " distinct received; the first " << same << " agree";
}

// Events as they leave the agent: the accepted ones so far and those still in
// the queue file (while the daemon is not running), without repeats.
std::vector<std::string> committed_events(const test::daemon_harness& h) {
    auto accepted = h.monitor->accepted_events();
    for (const auto& text : h.queued("events")) {
        accepted.push_back(utils::json_parse(text));
    }
    return test::unique_events(accepted);
}

class faults_test : public ::testing::Test {
protected:
    void SetUp() override {
        h.config["monitor_server"]["events_package_size"] = 1000;
        h.config["monitor_server"]["timeout"] = 2;
    }
    test::daemon_harness h;
};

// SIGKILL while a package of events is on its way and notifications raise more:
// after a restart every event committed before the kill arrives, in order.
TEST_F(faults_test, sigkill_during_delivery_and_a_burst_loses_no_committed_event) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    publish_announces(h, 40, now_ms());
    // The answer to the next package is held back, so that the kill lands while
    // that package is on its way.
    h.monitor->script({monitor_server::events_path, 200, 3s, false, 1});
    ASSERT_TRUE(h.monitor->wait_for_requests(1, 40s)); // the login at least
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& r : h.monitor->requests()) {
                if (r.path == monitor_server::events_path) {
                    return true;
                }
            }
            return false;
        },
        40s));
    publish_announces(h, 300, now_ms());
    std::this_thread::sleep_for(100ms); // the burst is being handled
    h.kill();
    const auto committed = committed_events(h);
    ASSERT_GT(committed.size(), 40u);

    ASSERT_TRUE(h.start_and_wait_until_running());
    EXPECT_TRUE(delivered_in_order(h, committed, 60s));
}

} // namespace
} // namespace orv
