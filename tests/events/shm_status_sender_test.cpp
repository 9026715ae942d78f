#include "events_fixture.h"

#include "constants/constants.h"
#include "events/shm_status_sender.h"
#include "support/thread_wakeups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using sender_type = orv::events::shm_status_sender;

// The sender on its own, with a client made by the module environment as the
// distributor's is, towards the local server stand-in (or another one).
class shm_status_sender_test : public events_fixture {
protected:
    static std::unique_ptr<sender_type> make_sender(module_environment& environment,
                                                    const std::atomic<bool>& process_stop,
                                                    std::chrono::milliseconds drain_time) {
        return std::make_unique<sender_type>(
            [&environment](std::atomic<bool>& abandon) { return environment.make_local_server(abandon); },
            process_stop, drain_time);
    }

    static std::vector<std::string> put_anchors() {
        std::vector<std::string> uids;
        for (const auto& put : s_local->shm_status_puts()) {
            uids.push_back(put.anchor_uid);
        }
        return uids;
    }
};

// Ten anchors' lists wait behind a slow local server when the stop comes: each
// is put before the sender is gone, whether the process stops or the operating
// mode ends.
TEST_F(shm_status_sender_test, lists_waiting_at_a_stop_are_all_put_before_the_sender_is_gone) {
    for (const bool stop_flag : {true, false}) {
        SCOPED_TRACE(stop_flag ? "the process's stop flag" : "the end of an operating mode");
        s_local->clear_records();
        s_local->set_delay(50ms);
        std::atomic<bool> process_stop{false};
        auto sender = make_sender(*m_environment, process_stop, 5s);
        std::vector<std::string> anchors;
        for (int i = 0; i < 10; ++i) {
            anchors.push_back("a" + std::to_string(i));
            sender->put(anchors.back(), {"FREQUENT_REBOOT"});
        }
        if (stop_flag) {
            process_stop = true;
        }
        sender.reset();
        EXPECT_EQ(put_anchors(), anchors);
    }
}

// An idle sender's thread sleeps until a list comes or the sender goes, and
// going takes no poll period, whether lists wait or not.
TEST_F(shm_status_sender_test, an_idle_sender_sleeps_and_goes_at_once) {
    s_local->clear_records();
    s_local->set_delay(0ms);
    for (const bool lists_waiting : {false, true}) {
        SCOPED_TRACE(lists_waiting ? "lists waiting" : "nothing waiting");
        std::atomic<bool> process_stop{false};
        const auto threads_before = voluntary_switches(::getpid());
        auto sender = make_sender(*m_environment, process_stop, 5s);
        pid_t thread = 0;
        for (const auto& [tid, count] : voluntary_switches(::getpid())) {
            if (threads_before.count(tid) == 0) {
                thread = tid;
            }
        }
        ASSERT_NE(0, thread);
        const auto before = voluntary_switches(::getpid()).at(thread);
        std::this_thread::sleep_for(500ms);
        EXPECT_LE(voluntary_switches(::getpid()).at(thread) - before, 1) << "wake-ups in an idle half second";

        if (lists_waiting) {
            sender->put("a1", {"FREQUENT_REBOOT"});
            sender->put("a2", {"NODE_SYNC_LOST"});
        }
        process_stop = true;
        const auto start = std::chrono::steady_clock::now();
        sender.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    }
    EXPECT_EQ(put_anchors(), (std::vector<std::string>{"a1", "a2"}));
}

// A local server that answers no list: the sender is gone once the drain time
// and the request's grace after the stop are over, and tries no further list.
TEST_F(shm_status_sender_test, the_drain_ends_after_its_time_and_abandons_the_put_in_flight) {
    constexpr auto drain_time = 200ms;
    standins::local_server::scripted_answer hang;
    hang.path = std::string(standins::local_server::shm_status_path) + "a1";
    hang.delay = 30s;
    standins::local_server hung_server(Json::Value(Json::objectValue));
    hung_server.script(hang);
    auto json = make_agent_config(*s_dir, s_redis->port(), agent_uid);
    json["local_server"]["address"] = "127.0.0.1:" + std::to_string(hung_server.port());
    config hung_config(parse_agent_config(json));
    module_environment hung_environment(hung_config, m_stop);

    std::atomic<bool> process_stop{false};
    auto sender = make_sender(hung_environment, process_stop, drain_time);
    sender->put("a1", {"FREQUENT_REBOOT"});
    sender->put("a2", {"NODE_SYNC_LOST"});
    process_stop = true;
    const auto start = std::chrono::steady_clock::now();
    sender.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, drain_time + constants::request_grace_after_stop + 500ms);
    // a2, which the stand-in answers at once, was never tried.
    EXPECT_THAT(hung_server.shm_status_puts(), IsEmpty());
}

// The distributor takes an anchor off the unaccepted ones only once its latest
// list was accepted: an accepted list followed by a refused one is no acceptance.
TEST_F(shm_status_sender_test, an_anchor_counts_as_accepted_only_when_its_latest_list_was) {
    std::atomic<bool> process_stop{false};
    auto sender = make_sender(*m_environment, process_stop, 1s);
    sender->put("a1", {"FREQUENT_REBOOT"});
    ASSERT_TRUE(sender->wait_until_idle(10s));

    standins::local_server::scripted_answer refuse;
    refuse.path = std::string(standins::local_server::shm_status_path) + "a1";
    refuse.status = 503;
    s_local->script(refuse);
    sender->put("a1", {"FREQUENT_REBOOT", "NODE_SYNC_LOST"});
    sender->put("a2", {});
    ASSERT_TRUE(sender->wait_until_idle(10s));
    EXPECT_THAT(sender->take_accepted(), ElementsAre("a2"));

    sender->put("a1", {"NODE_SYNC_LOST"});
    ASSERT_TRUE(sender->wait_until_idle(10s));
    EXPECT_THAT(sender->take_accepted(), ElementsAre("a1"));
    EXPECT_THAT(sender->take_accepted(), IsEmpty()) << "reported once";
}

} // namespace
} // namespace orv::test
