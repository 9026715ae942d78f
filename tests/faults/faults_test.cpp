// Faults the agent meets in the field, each against the daemon itself with a
// private Redis and the stand-ins on loopback. The harness shortens the agent's
// periods (login and delivery every 0.2 s, retries after 0.5 s); the outages
// below are therefore a few ticks long rather than minutes.

#include "standins/site.h"
#include "support/child_process.h"
#include "support/daemon_harness.h"
#include "support/silent_listener.h"
#include "utils/json.h"
#include "utils/timestamp.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using standins::monitor_server;

// Events as compact JSON texts, in order, each kept at its first appearance:
// what the monitor server received (at least once), without the repeats.
std::vector<std::string> unique_events(const std::vector<Json::Value>& events) {
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto& event : events) {
        auto text = utils::json_to_string(event);
        if (seen.insert(text).second) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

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
            received = unique_events(h.monitor->accepted_events());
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
    return unique_events(accepted);
}


// The times of the anchor reboot events the monitor server accepted, each
// event once, in the order of their first arrival.
std::vector<std::string> delivered_reboot_times(const test::daemon_harness& h) {
    std::vector<std::string> times;
    for (const auto& text : unique_events(h.monitor->accepted_events())) {
        const auto event = utils::json_parse(text);
        if (event["type"].asString() == "ANCHOR_REBOOT") {
            times.push_back(event["timestamp"].asString());
        }
    }
    return times;
}

// The event times that announces published at these times give.
std::vector<std::string> reboot_times(std::int64_t first_ms, int count) {
    std::vector<std::string> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(utils::timestamp::from_milliseconds(first_ms + i).to_json_string());
    }
    return times;
}

// Waits until the reboot events of `expected` have all arrived, in order, and no other.
::testing::AssertionResult reboots_delivered(const test::daemon_harness& h, const std::vector<std::string>& expected,
                                             std::chrono::milliseconds timeout) {
    std::vector<std::string> received;
    if (test::wait_until(
            [&] {
                received = delivered_reboot_times(h);
                return received.size() >= expected.size();
            },
            timeout) &&
        received == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t same = 0;
    while (same < std::min(received.size(), expected.size()) && received[same] == expected[same]) {
        ++same;
    }
    return ::testing::AssertionFailure() << expected.size() << " reboot events expected, " << received.size()
                                         << " distinct received; the first " << same << " agree";
}

// Waits for a request to `path` beyond the first `seen` ones.
bool wait_for_request_to(const test::daemon_harness& h, const std::string& path, std::size_t seen,
                         std::chrono::milliseconds timeout) {
    return test::wait_until(
        [&] {
            std::size_t n = 0;
            for (const auto& r : h.monitor->requests()) {
                n += r.path == path ? 1 : 0;
            }
            return n > seen;
        },
        timeout);
}

// A rename of one of the sample site's anchors (a configuration notification).
Json::Value anchor_rename(const test::daemon_harness& h, std::size_t anchor_index, const std::string& name) {
    const auto anchor = standins::site_anchors(h.local_server->site()).at(anchor_index);
    Json::Value body;
    body["object"] = "WIN_ANCHOR";
    body["action"] = "updated";
    body["project_uid"] = anchor.project_uid;
    body["company_uid"] = anchor.company_uid;
    auto& plist = body["plist"];
    plist["uid"] = anchor.uid;
    plist["name"] = name;
    plist["type"] = anchor.type;
    plist["project_uid"] = anchor.project_uid;
    plist["company_uid"] = anchor.company_uid;
    plist["position"]["sublocation_uid"] = anchor.sublocation_uid;
    plist["node"]["mac_address"] = anchor.mac;
    plist["node"]["responsive"] = anchor.responsive;
    return body;
}

std::string anchor_name(const test::daemon_harness& h, const std::string& uid) {
    return h.redis_db("HGET anchors:%s:data name", uid);
}

class faults_test : public ::testing::Test {
protected:
    void SetUp() override {
        h.config["monitor_server"]["events_package_size"] = 1000;
        h.config["monitor_server"]["timeout"] = 2;
    }
    void TearDown() override {
        if (HasFailure()) {
            const auto lines = h.log();
            std::cerr << "The agent's last log lines:\n";
            for (std::size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) {
                std::cerr << "  " << lines[i].substr(0, 400) << "\n";
            }
        }
    }
    test::daemon_harness h{test::agent_program::logging_child};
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


// A kill after Redis stored an event's record but before the event reached the
// queue file (here: another process holds the file, so the event waits in
// memory) loses nothing: the next start queues the event the record names.
TEST_F(faults_test, sigkill_before_an_event_reaches_the_queue_file_loses_no_event_redis_stored) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto anchor = standins::site_anchors(h.local_server->site()).at(0);
    SQLite::Database lock_holder(h.queue_file(), SQLite::OPEN_READWRITE, 3000);
    lock_holder.exec("BEGIN IMMEDIATE");
    h.proxy->publish_notify(node_announce(anchor.mac, now_ms()));
    std::string id;
    ASSERT_TRUE(test::wait_until(
        [&] {
            id = h.redis_db("HGET anchors:%s:ANCHOR_REBOOT:data id", anchor.uid);
            return !id.empty() && id != "(nil)";
        },
        20s));
    h.kill();
    lock_holder.exec("ROLLBACK");

    ASSERT_TRUE(h.start_and_wait_until_running());
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& event : h.monitor->accepted_events()) {
                if (event["type"].asString() == "ANCHOR_REBOOT" && event["uid"].asString() == id) {
                    return true;
                }
            }
            return false;
        },
        30s))
        << "the reboot event " << id << " never arrived";
    // Once queued, it is no longer held for a next start.
    EXPECT_TRUE(test::wait_until([&] { return h.redis_db("ZCARD monitor_server:events_held") == "0"; }, 10s));
}


// An event that waited in memory for a locked queue file and reached it once
// the file was free is no longer held after a stop: the next start does not
// queue it again.
TEST_F(faults_test, an_event_queued_after_a_lock_is_not_held_past_a_stop) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto anchor = standins::site_anchors(h.local_server->site()).at(0);
    SQLite::Database lock_holder(h.queue_file(), SQLite::OPEN_READWRITE, 3000);
    lock_holder.exec("BEGIN IMMEDIATE");
    h.proxy->publish_notify(node_announce(anchor.mac, now_ms()));
    ASSERT_TRUE(test::wait_until([&] { return !h.log_lines_with("are kept in memory until it is free").empty(); },
                                 20s));
    EXPECT_NE(h.redis_db("ZCARD monitor_server:events_held"), "0");
    lock_holder.exec("ROLLBACK");
    // Written from memory within the worker's next second.
    ASSERT_TRUE(test::wait_until([&] { return !h.log_lines_with("kept in memory are queued now").empty(); }, 20s));
    const auto stopped = h.stop();
    ASSERT_TRUE(stopped.exit_code.has_value());
    EXPECT_EQ(h.redis_db("ZCARD monitor_server:events_held"), "0");
}


// The monitor server answers 500 to everything for a while (at least one login),
// then 401 once: nothing is lost, everything arrives in order, and the 401 costs
// exactly one new login.
TEST_F(faults_test, monitor_server_errors_lose_nothing_and_a_401_costs_one_login) {
    h.monitor->script({"", 500, 0ms, false, -1});
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto first = now_ms();
    publish_announces(h, 20, first);
    // Login attempts answered with 500 until the first one has been refused.
    ASSERT_TRUE(wait_for_request_to(h, monitor_server::login_path, 1, 30s));
    h.monitor->clear_script();
    EXPECT_THAT(h.monitor->accepted(), IsEmpty());
    EXPECT_FALSE(h.log_lines_with("500").empty());
    ASSERT_TRUE(reboots_delivered(h, reboot_times(first, 20), 40s));
    EXPECT_EQ(1u, h.monitor->logins());

    h.monitor->script({monitor_server::events_path, 401, 0ms, false, 1});
    const auto second = now_ms() + 1000;
    publish_announces(h, 20, second);
    auto expected = reboot_times(first, 20);
    const auto more = reboot_times(second, 20);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_TRUE(reboots_delivered(h, expected, 45s));
    EXPECT_EQ(2u, h.monitor->logins());

    const auto stopped = h.stop();
    EXPECT_EQ(0, stopped.exit_code);
    EXPECT_LT(stopped.took, 2s);
}

// A monitor server that hangs past the client's time-out, and one that is not
// there at all: a stop request still ends the agent within about a second, and
// what was queued arrives once the server answers again.
TEST_F(faults_test, hung_or_absent_monitor_server_holds_up_no_stop_and_loses_nothing) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    ASSERT_TRUE(h.monitor->wait_for_accepted(1, 40s, monitor_server::events_path));

    // Hanging for 10 s, past the client's time-out of 2 s.
    h.monitor->set_delay(10s);
    const auto first = now_ms();
    publish_announces(h, 20, first);
    ASSERT_TRUE(test::wait_until([&] { return !h.log_lines_with("Timeout was reached").empty(); }, 20s))
        << "no time-out logged";
    h.monitor->set_delay(0ms);
    EXPECT_TRUE(reboots_delivered(h, reboot_times(first, 20), 40s));
    ASSERT_EQ(0, h.stop().exit_code);

    // A server that takes the connection and never answers, with a long time-out:
    // the stop comes while the login request hangs.
    {
        test::silent_listener hung;
        auto config = h.config;
        h.config["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(hung.port());
        h.config["monitor_server"]["timeout"] = 60;
        ASSERT_TRUE(h.start_and_wait_until_running());
        ASSERT_TRUE(test::wait_until([&] { return hung.accepted() > 0; }, 20s));
        const auto stopped = h.stop();
        EXPECT_EQ(0, stopped.exit_code);
        EXPECT_LT(stopped.took, 2s) << "stopped during a hung request";
        h.config = config;
    }

    // No server at all.
    h.stop_monitor_server();
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto second = now_ms() + 1000;
    publish_announces(h, 20, second);
    ASSERT_TRUE(test::wait_until([&] { return !h.log_lines_with("Couldn't connect").empty(); }, 20s))
        << "no failed connection logged";
    const auto stopped = h.stop();
    EXPECT_EQ(0, stopped.exit_code);
    EXPECT_LT(stopped.took, 2s) << "stopped while the monitor server is absent";

    // A fresh server (its records start empty) gets what was queued meanwhile.
    h.start_monitor_server();
    ASSERT_TRUE(h.start_and_wait_until_running());
    EXPECT_TRUE(reboots_delivered(h, reboot_times(second, 20), 40s));
}

// Redis restarts (keeping its data) while a burst of renames is handled: the
// names afterwards are the last ones the notifications gave.
TEST_F(faults_test, redis_restart_with_its_data_during_a_burst_leaves_the_context_as_notified) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto anchors = standins::site_anchors(h.local_server->site());
    const int count = 600;
    std::map<std::string, std::string> last_name;
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i) % anchors.size();
        const auto name = "burst " + std::to_string(i);
        h.proxy->publish_notify(anchor_rename(h, index, name));
        last_name[anchors[index].uid] = name;
        if (i == count / 3) {
            ASSERT_TRUE(h.proxy->wait_until_published(5s));
            h.redis->stop_keeping_data();
        }
    }
    ASSERT_TRUE(h.proxy->wait_until_published(5s));
    std::this_thread::sleep_for(500ms); // Redis stays away for a moment
    h.redis->start();

    for (const auto& [uid, name] : last_name) {
        EXPECT_TRUE(test::wait_until([&] { return anchor_name(h, uid) == name; }, 20s))
            << uid << " is named '" << anchor_name(h, uid) << "', not '" << name << "'";
    }
    EXPECT_EQ(std::to_string(anchors.size()), h.redis_db("SCARD anchors:set"));
    EXPECT_TRUE(h.running());
}

// Redis restarts without its data: the agent finds its layout stamp gone, says
// so once, and starts a fresh normal run that reloads the whole site.
TEST_F(faults_test, redis_restart_without_its_data_reloads_the_site) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    h.proxy->publish_notify(anchor_rename(h, 0, "renamed before the loss"));
    ASSERT_TRUE(test::wait_until([&] { return anchor_name(h, "anc-01") == "renamed before the loss"; }, 10s));
    const auto companies_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : h.local_server->requests()) {
            n += r.path == standins::local_server::companies_path ? 1 : 0;
        }
        return n;
    };
    ASSERT_EQ(1u, companies_requests());

    const auto loads = h.loads();
    h.redis->stop();
    h.redis->start();
    ASSERT_TRUE(h.wait_until_running(loads, 30s));
    const auto site_anchors = standins::site_anchors(h.local_server->site());
    EXPECT_EQ(std::to_string(site_anchors.size()), h.redis_db("SCARD anchors:set"));
    for (const auto& anchor : site_anchors) {
        EXPECT_EQ(anchor.name, anchor_name(h, anchor.uid));
    }
    EXPECT_EQ("2", h.redis_db("GET version"));
    EXPECT_EQ(2u, companies_requests());
    // Later checks find the stamp again: the loss is reported once. Each check
    // asks Redis for the stamp's TYPE; three more of them have run once the
    // count has grown by three.
    const auto type_calls = [&] {
        const auto stats = h.redis->command("INFO commandstats");
        const auto at = stats.find("cmdstat_type:calls=");
        return at == std::string::npos ? 0L : std::stol(stats.substr(at + 19));
    };
    const auto before = type_calls();
    ASSERT_TRUE(test::wait_until([&] { return type_calls() >= before + 3; }, 10s));
    EXPECT_THAT(h.log_lines_with("layout stamp"), SizeIs(1));
    EXPECT_EQ(2u, companies_requests());
    EXPECT_TRUE(h.running());
}

// Malformed, oversized and unknown-topic notifications are logged and the next
// message is handled; a notification of the wrong shape leaves no half-written
// record behind.
TEST_F(faults_test, broken_notifications_are_logged_and_the_next_one_is_handled) {
    ASSERT_TRUE(h.start_and_wait_until_running());
    const std::string mib(1024 * 1024, 'x');
    h.proxy->publish("#notify {\"object\": \"WIN\", \"action\": ");
    h.proxy->publish("#notify {\"object\": \"" + mib);                                  // broken, 1 MiB
    h.proxy->publish("#notify {\"object\": \"PADDING\", \"ts\": 1, \"ms\": 0, \"pad\": \"" + mib + "\"}"); // unknown kind, 1 MiB
    h.proxy->publish("#unknown_topic {\"object\": \"WIN_ANCHOR\"}");
    // New anchors whose notification turns out to be of the wrong shape part-way.
    struct broken_anchor {
        const char* uid;
        void (*spoil)(Json::Value& plist);
    };
    const broken_anchor broken[] = {
        {"anc-new-1", [](Json::Value& plist) { plist["node"] = "00A1B2C3FFFF"; }},
        {"anc-new-2", [](Json::Value& plist) { plist["node"]["responsive"] = "yes"; }},
        {"anc-new-3", [](Json::Value& plist) { plist["position"]["sublocation_uid"] = "sub-unknown"; }},
    };
    for (const auto& b : broken) {
        auto body = anchor_rename(h, 1, "never");
        body["action"] = "created";
        body["plist"]["uid"] = b.uid;
        body["plist"]["node"]["mac_address"] = "00A1B2C3FFFF";
        b.spoil(body["plist"]);
        h.proxy->publish_notify(body);
    }
    h.proxy->publish_notify(anchor_rename(h, 0, "after the broken ones"));

    ASSERT_TRUE(test::wait_until([&] { return anchor_name(h, "anc-01") == "after the broken ones"; }, 20s));
    for (const auto& b : broken) {
        EXPECT_EQ("0", h.redis_db("EXISTS anchors:%s:data", b.uid)) << b.uid;
        EXPECT_EQ("0", h.redis_db("SISMEMBER anchors:set %s", b.uid)) << b.uid;
    }
    EXPECT_EQ("0", h.redis_db("EXISTS nodes:00A1B2C3FFFF:data"));
    // Each broken message is logged (at LOG_ERR, "3 ..."); none of them stops the agent.
    std::size_t errors = 0;
    for (const auto& line : h.log()) {
        errors += line.rfind("3 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(errors, 2u + std::size(broken));
    EXPECT_TRUE(h.running());
}

// A local server that answers with the wrong shape during the load: logged, and
// the agent still comes up with the whole site.
TEST_F(faults_test, local_server_answers_of_the_wrong_shape_are_logged_and_retried) {
    h.local_server->script({standins::local_server::companies_path, 200, "{\"companies\": {\"uid\": 5}}",
                            "application/json", "", 0ms, 1});
    h.local_server->script({standins::local_server::nodes_path, 200, "[1, 2, 3]", "application/json", "", 0ms, 1});
    ASSERT_TRUE(h.start_and_wait_until_running(60s));
    const auto site_anchors = standins::site_anchors(h.local_server->site());
    EXPECT_EQ(std::to_string(site_anchors.size()), h.redis_db("SCARD anchors:set"));
    EXPECT_FALSE(h.log_lines_with("3 ").empty());
}

// The queue file's file system runs full: the additions that find no room are
// logged, delivery of what was queued goes on while the file system is still
// full (the reserve beside the queue file gives removals their room), nothing
// queued is lost, and once there is room again new events are queued and
// delivered as before.
TEST_F(faults_test, full_queue_file_system_is_logged_and_loses_nothing_queued) {
    const auto mount_point = h.dir.file("queuefs");
    ::mkdir(mount_point.c_str(), 0755);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs (" << std::strerror(errno) << "): needs root";
    }
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount_at_end{mount_point};
    const auto queue_file = mount_point + "/queues.db";
    h.config["system"]["queuesdbfile"] = queue_file;
    h.config["monitor_server"]["events_package_size"] = 25;
    h.stop_monitor_server(); // the events stay queued meanwhile
    ASSERT_TRUE(h.start_and_wait_until_running());
    const auto first_ms = now_ms();
    const auto first = reboot_times(first_ms, 40);
    publish_announces(h, 40, first_ms);
    // The events reach the queue file once Redis has stored the batch that raised them.
    const auto queued_reboots = [&] {
        try {
            const auto rows = h.queued("events");
            return std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
                return row.find(R"("type":"ANCHOR_REBOOT")") != std::string::npos;
            });
        } catch (const SQLite::Exception&) {
            return std::ptrdiff_t{0}; // the agent holds the file for a moment
        }
    };
    ASSERT_TRUE(test::wait_until([&] { return queued_reboots() == static_cast<std::ptrdiff_t>(first.size()); }, 10s))
        << queued_reboots() << " reboot events queued";

    const auto filler_path = mount_point + "/filler";
    {
        std::ofstream filler(filler_path, std::ios::binary);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    // More than the write-ahead log's blocks (reused after a checkpoint) can hold:
    // the first ones may still be queued, the rest find no room.
    constexpr int while_full = 200;
    const auto second_ms = now_ms() + 1000;
    const auto second = reboot_times(second_ms, while_full);
    publish_announces(h, while_full, second_ms);
    // The rename is applied, or logged when its own queueing found no room.
    h.proxy->publish_notify(anchor_rename(h, 0, "full"));
    ASSERT_TRUE(test::wait_until(
        [&] { return anchor_name(h, "anc-01") == "full" || !h.log_lines_with(R"("name":"full")").empty(); }, 20s));
    EXPECT_THAT(h.log_lines_with("database or disk is full (queue database " + queue_file + ")"), Not(IsEmpty()));

    // Everything queued before the file system filled up arrives while it is full.
    h.start_monitor_server();
    std::vector<std::string> received;
    EXPECT_TRUE(test::wait_until(
        [&] {
            received = delivered_reboot_times(h);
            return begins_with(received, first);
        },
        60s))
        << received.size() << " reboot events received";
    EXPECT_THAT(h.log_lines_with("reserve released"), Not(IsEmpty()));

    // With room again, new events are queued and delivered, and the reserve is back.
    ::unlink(filler_path.c_str());
    const auto third_ms = now_ms() + 2000;
    const auto third = reboot_times(third_ms, 20);
    publish_announces(h, 20, third_ms);
    ASSERT_TRUE(test::wait_until(
        [&] {
            received = delivered_reboot_times(h);
            return !received.empty() && received.back() == third.back();
        },
        90s))
        << received.size() << " reboot events received";
    ASSERT_GE(received.size(), first.size() + third.size());
    const auto stored_while_full = received.size() - first.size() - third.size();
    EXPECT_LT(stored_while_full, second.size());
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.begin() + static_cast<long>(stored_while_full));
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(test::wait_until([&] { return ::access((queue_file + ".reserve").c_str(), F_OK) == 0; }, 20s));
    EXPECT_TRUE(h.running());
}

// Another process's connection to the queue file inside a read transaction, as an
// operator's `sqlite3` session after "BEGIN; SELECT ...". On a file still in
// rollback-journal mode it holds a shared lock, which keeps the agent's switch to
// the write-ahead log waiting.
class outside_reader {
public:
    explicit outside_reader(const std::string& path) : m_db(path, SQLite::OPEN_READONLY) {
        m_db.exec("BEGIN;");
        m_db.execAndGet("SELECT count(*) FROM sqlite_master;");
    }
    void release() { m_db.exec("COMMIT;"); }

private:
    SQLite::Database m_db;
};

// Puts the queue file back into rollback-journal mode, as a file of an older
// version (or one created by another program) is.
void make_rollback_journal_file(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"(CREATE TABLE IF NOT EXISTS "events" ("index" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "value" TEXT NOT NULL);)");
    db.execAndGet("PRAGMA journal_mode=DELETE;");
}

std::string journal_mode(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    return db.execAndGet("PRAGMA journal_mode;").getString();
}

// A read transaction of another process on the queue file when the agent starts
// (the file still in rollback-journal mode, which the agent leaves for the
// write-ahead log): the start waits for it however long it lasts, says so once,
// goes on when it ends, and a stop request still ends the wait at once.
TEST_F(faults_test, a_read_transaction_on_the_queue_file_at_start_is_waited_for_and_logged_once) {
    const auto file = h.queue_file();
    const std::string waits = "the start waits until it ends";
    make_rollback_journal_file(file);
    ASSERT_EQ("delete", journal_mode(file));
    auto reader = std::make_unique<outside_reader>(file);

    h.start();
    // Well past the busy time-out (1.5 s), after which the start used to end with 1.
    ASSERT_TRUE(test::wait_until([&] { return !h.log_lines_with(waits).empty() || !h.running(); }, 10s));
    ASSERT_TRUE(h.running()) << h.state();
    ASSERT_EQ(std::nullopt, h.agent->wait_for_exit(3s)) << h.state();
    EXPECT_THAT(h.log_lines_with(waits),
                ElementsAre(AllOf(StartsWith("4 "), HasSubstr("database is locked (queue database " + file + ")"))));
    EXPECT_EQ(0u, h.loads());

    reader->release();
    ASSERT_TRUE(h.wait_until_running(0)) << h.state();
    EXPECT_THAT(h.log_lines_with("the start goes on"), SizeIs(1));
    EXPECT_THAT(h.log_lines_with(waits), SizeIs(1));
    EXPECT_EQ("wal", journal_mode(file));
    auto stopped = h.stop();
    EXPECT_EQ(0, stopped.exit_code);
    reader.reset();

    // Once more, and a stop request while the start waits.
    make_rollback_journal_file(file);
    reader = std::make_unique<outside_reader>(file);
    h.start();
    ASSERT_TRUE(test::wait_until([&] { return h.log_lines_with(waits).size() == 2 || !h.running(); }, 10s));
    ASSERT_TRUE(h.running()) << h.state();
    stopped = h.stop();
    EXPECT_EQ(0, stopped.exit_code);
    EXPECT_LT(stopped.took, 1s);
}

} // namespace
} // namespace orv
