// The context updater behind the real notification stream: frames published by
// the stand-in message proxy over ZeroMQ.
#include "data_synchronization/context_updater.h"

#include "context/objects_creator.h"
#include "data_synchronization/context_updates_distributor.h"
#include "standins/message_proxy.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/impl/events_loop_impl.h"
#include "utils/impl/message_stream_zmq.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <chrono>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string s_mac = "0123456789AB";

// Hands the stream's messages to the updater, as the data synchronizer does,
// and ends the loop on the frame "#end {}".
class forwarding_observer : public utils::message_stream::observer {
public:
    forwarding_observer(data_synchronization::context_updater& updater, utils::events_loop& loop)
        : m_updater(updater), m_loop(loop) {}

    bool ended = false;

    void on_notify(const std::string&, const Json::Value& json) override { m_updater.on_notify(json); }
    void on_param_p(const std::string&, const Json::Value& json) override { m_updater.on_param_p(json); }
    void on_unknown_type(const std::string&, const Json::Value&) override {
        ended = true;
        m_loop.stop();
    }

private:
    data_synchronization::context_updater& m_updater;
    utils::events_loop& m_loop;
};

class context_updater_stream_test : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        auto& c = creator();
        create_small_site(c);
        c.create_node(s_mac);
        auto anchor = c.create_anchor("a1", "A1", "ANCHOR", "s1", "l1", "p1", "c1");
        anchor.set_mac(s_mac);
        anchor.set_responsive(true);
        m_distributor.add_subscriber(m_heard);
        m_updater = std::make_unique<data_synchronization::context_updater>(context(), m_distributor, m_logger);
        m_stream = std::make_unique<utils::message_stream_zmq>(m_zmq, m_proxy.output_endpoint(), m_loop, m_logger);
        m_observer = std::make_unique<forwarding_observer>(*m_updater, m_loop);
        m_stream->add_observer(*m_observer);
        // The subscriber is there once the proxy has seen its subscription.
        ASSERT_TRUE(m_proxy.wait_for_subscription("#notify", 10s));
    }

    // Runs the loop until the end frame arrives (or a generous deadline passes).
    void run_until_end() {
        m_proxy.publish("#end {}");
        const auto deadline = m_loop.repeat_action(std::chrono::seconds(60), [this](utils::timestamp) { m_loop.stop(); });
        m_loop.start();
        ASSERT_TRUE(m_observer->ended) << "the end frame never arrived";
    }

    static Json::Value heartbeat(std::int64_t ms, std::size_t padding = 0) {
        Json::Value body;
        body["ts"] = Json::UInt64(ms / 1000);
        body["ms"] = Json::UInt64(ms % 1000);
        body["object"] = "WIN";
        body["action"] = "HB";
        body["mac"] = s_mac;
        body["plist"]["parent"] = "";
        body["plist"]["batlow"] = false;
        body["plist"]["sync"] = true;
        if (padding > 0) {
            body["plist"]["padding"] = std::string(padding, 'x'); // not read
        }
        return body;
    }

    utils::logger m_logger = make_quiet_logger();
    zmq::context_t m_zmq;
    standins::message_proxy m_proxy;
    utils::events_loop_impl m_loop{m_logger};
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    std::unique_ptr<data_synchronization::context_updater> m_updater;
    std::unique_ptr<utils::message_stream_zmq> m_stream;
    std::unique_ptr<forwarding_observer> m_observer;
};

TEST_F(context_updater_stream_test, published_frames_reach_the_updater_and_a_broken_one_is_logged) {
    syslog_capture log;
    m_proxy.publish_notify(heartbeat(1600000000005));
    m_proxy.publish("#notify {\"ts\": broken");
    m_proxy.publish(R"(#notify {"ts":"1600000000","ms":5,"object":"WIN"})");
    m_proxy.publish_param_p(utils::json_parse(R"({"ts":1600000001,"ms":0,"mac":"0123456789AB","plist":{"sf":{"addr":"1A2B","sfd":7}}})"));
    run_until_end();

    EXPECT_THAT(m_heard.heard, ElementsAre("anchor_update_after a1", "heartbeat a1 synchronised", "anchor_update_after a1"));
    EXPECT_THAT(m_heard.stamps, ElementsAre(1600000000005, 1600000000005, 1600000001000));
    EXPECT_EQ(field("nodes:0123456789AB:parameters:sf", "addr"), "1A2B");
    EXPECT_EQ(field("nodes:0123456789AB:data", "last_WIN_notify_time"),
              utils::timestamp::from_milliseconds(1600000000005).serialize());

    const auto errors = log.lines(LOG_ERR);
    std::string all;
    for (const auto& line : errors) {
        all += line + "\n";
    }
    // The unparsable frame, then the failed check with the message it belongs to.
    EXPECT_THAT(all, HasSubstr("check failed: j_ts.isUInt()"));
    EXPECT_THAT(all, HasSubstr(R"(Node: message: {"ts":"1600000000","ms":5,"object":"WIN"})"));
    EXPECT_GE(errors.size(), 2u) << all;
}

// The initial load keeps the loop from running for seconds; everything the proxy
// publishes meanwhile waits in the subscriber's queue and is applied afterwards.
TEST_F(context_updater_stream_test, messages_published_while_the_loop_is_blocked_are_all_applied) {
    constexpr int count = 20000;
    const std::int64_t first = 1600000000000;
    // In bursts the proxy's own queue takes whole, as a site publishes steadily.
    // Padded to 1 KiB: the kernel's socket buffers between proxy and subscriber
    // then hold only a few thousand of them, so that whatever the subscriber's
    // queue cannot take is lost.
    constexpr int burst = 2000;
    for (int i = 0; i < count; ++i) {
        m_proxy.publish_notify(heartbeat(first + i, 1024));
        if ((i + 1) % burst == 0) {
            ASSERT_TRUE(m_proxy.wait_until_published(60s));
        }
    }
    run_until_end();

    std::size_t heartbeats = 0;
    bool in_order = true;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < m_heard.heard.size(); ++i) {
        if (m_heard.heard[i] == "heartbeat a1 synchronised") {
            ++heartbeats;
            in_order = in_order && m_heard.stamps[i] == first + static_cast<std::int64_t>(heartbeats) - 1;
            previous = m_heard.stamps[i];
        }
    }
    EXPECT_EQ(heartbeats, static_cast<std::size_t>(count));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(previous, first + count - 1);
    EXPECT_EQ(field("nodes:0123456789AB:data", "last_WIN_notify_time"),
              utils::timestamp::from_milliseconds(first + count - 1).serialize());
}

} // namespace
} // namespace orv::test
