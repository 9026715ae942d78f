/*
 * Tests the ZeroMQ message stream, which reads frames from a socket and dispatches each one to its
 * observers by topic prefix. The fixture tests bind a real PUB socket on a loopback port and let
 * the stream connect to it through a real events loop. A helper thread repeats a hand-shake until
 * an observer sees it, then publishes the test frames and an end marker that stops the loop.
 * recording_observer appends every call to one shared log, so the order across observers is
 * checked as well as the content. The later tests feed process_data directly from an inproc
 * PUSH/PULL pair under a mocked loop, to check batching, ignoring, taking and the topic table.
 */
#include "utils/impl/message_stream_zmq.h"

#include "mocks/events_loop_mock.h"
#include "mocks/message_stream_mock.h"
#include "support/quiet_logger.h"
#include "support/syslog_capture.h"
#include "utils/exceptions.h"
#include "utils/impl/events_loop_impl.h"
#include "utils/json.h"
#include "constants/constants.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <syslog.h>
#include <thread>
#include <unistd.h>

using namespace orv::utils;
using namespace std::chrono_literals;
using ::testing::_;

namespace {

// Instantiating a mock with an unimplemented pure virtual would fail to compile anyway, but these
// asserts name the cause at once when the observer or timer interface gains a method.
static_assert(!std::is_abstract_v<orv::test::message_stream_mock>);
static_assert(!std::is_abstract_v<orv::test::timer_mock>);

using frame_list = std::vector<std::vector<std::string>>; // messages made of frames

// Neither "#handshake" nor "#end" is a known topic, so both bodies arrive through on_unknown_type,
// where recording_observer matches them by their exact text.
const std::string s_handshake_body = R"({"handshake":true})";
const std::string s_end_body = R"({"end":true})";

// Records every call as "<method> <message>" into a log shared by all observers,
// and ends the loop on the end marker.
class recording_observer : public message_stream::observer {
public:
    // The log, loop and flag belong to the fixture; the observer holds references only, so it must
    // not outlive the fixture.
    recording_observer(std::string name, std::vector<std::string>& log, events_loop& loop,
                       std::atomic<bool>& connected)
        : m_name(std::move(name)), m_log(log), m_loop(loop), m_connected(connected) {}

    void on_notify(const std::string& m, const Json::Value& j) override { record("notify", m, j); }
    void on_param_p(const std::string& m, const Json::Value& j) override { record("param_p", m, j); }
    void on_unknown_type(const std::string& m, const Json::Value& j) override {
        // The hand-shake and end markers are consumed here and never recorded, so the expected
        // logs list only the frames a test publishes.
        if (m == s_handshake_body) {
            // Setting the flag ends the publisher thread's hand-shake loop and lets it send the
            // test frames.
            m_connected = true;
        } else if (m == s_end_body) {
            // The end marker is sent last on the same socket, so by the time it stops the loop
            // every earlier frame has been dispatched, and m_loop.start() returns.
            m_loop.stop();
        } else {
            record("unknown", m, j);
        }
    }

private:
    // The stream passes both the body text and its parsed value; parsing the text again and
    // comparing the two shows they belong to the same message.
    void record(const std::string& method, const std::string& message, const Json::Value& json) {
        // The parsed value must be the message's own.
        EXPECT_EQ(json_to_string(json), json_to_string(json_parse(message)));
        m_log.push_back(m_name + " " + method + " " + message);
    }

    std::string m_name;
    std::vector<std::string>& m_log;
    events_loop& m_loop;
    std::atomic<bool>& m_connected;
};

class message_stream_test : public ::testing::Test {
protected:
    message_stream_test() {
        // Port 0 lets the system pick a free port; last_endpoint then gives the actual address
        // that the stream connects to.
        m_publisher.bind("tcp://127.0.0.1:0");
        m_address = m_publisher.get(zmq::sockopt::last_endpoint);
        int fds[2];
        // The abort pipe is non-blocking so that a write or read on it never stalls the loop or
        // the publisher thread.
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        m_abort_read = fds[0];
        m_abort_write = fds[1];
        // A way out if the subscriber never connects: the test then fails, not hangs.
        m_loop.register_fd(m_abort_read, [this] { m_loop.stop(); });
    }
    ~message_stream_test() override {
        ::close(m_abort_read);
        ::close(m_abort_write);
    }

    // Runs the loop while a helper thread hand-shakes with the subscriber, then
    // publishes the messages and the end marker.
    void publish_and_run(const frame_list& messages) {
        std::atomic<bool> done{false};
        // The thread runs while the loop blocks in start() on this thread; it shares m_connected
        // with the observers, which is why that flag is atomic.
        std::thread publisher([&] {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // A PUB socket drops whatever it sends before the subscription reaches it, so the
            // hand-shake is repeated every 5 ms until an observer sees one, for at most 5 s.
            while (!m_connected && std::chrono::steady_clock::now() < deadline) {
                m_publisher.send(zmq::buffer("#handshake " + s_handshake_body), zmq::send_flags::none);
                std::this_thread::sleep_for(5ms);
            }
            if (m_connected) {
                for (const auto& frames : messages) {
                    for (std::size_t i = 0; i < frames.size(); ++i) {
                        // Every frame but the last carries sndmore, so each inner list goes out as
                        // one multipart message.
                        m_publisher.send(zmq::buffer(frames[i]), i + 1 < frames.size()
                                                                     ? zmq::send_flags::sndmore
                                                                     : zmq::send_flags::none);
                    }
                }
                m_publisher.send(zmq::buffer("#end" + s_end_body), zmq::send_flags::none);
            } else {
                // One byte makes the abort pipe readable; its handler stops the loop, so start()
                // returns instead of waiting for an end marker that never comes.
                const char byte = 'x';
                EXPECT_EQ(::write(m_abort_write, &byte, 1), 1);
            }
        });
        // Blocks until the end marker or the abort byte stops the loop; the thread has sent its
        // last message by then, so the join does not wait long.
        m_loop.start();
        publisher.join();
        ASSERT_TRUE(m_connected) << "the subscriber never received the hand-shake";
    }

    logger m_logger = orv::test::make_quiet_logger();
    // Built from m_logger, which is declared just above and therefore initialized first.
    events_loop_impl m_loop{m_logger};
    zmq::context_t m_context;
    zmq::socket_t m_publisher{m_context, zmq::socket_type::pub};
    std::string m_address;
    int m_abort_read = -1;
    int m_abort_write = -1;
    // Stays true after the first run, so a second publish_and_run in the same test sends no
    // hand-shake and publishes straight away.
    std::atomic<bool> m_connected{false};
    // Shared by every recording_observer of a test, so one vector shows the order of calls across
    // observers.
    std::vector<std::string> m_calls;
};

TEST_F(message_stream_test, frames_are_dispatched_by_topic_prefix_to_every_observer_in_order) {
    message_stream_zmq stream(m_context, m_address, m_loop, m_logger);
    recording_observer first("1", m_calls, m_loop, m_connected);
    recording_observer second("2", m_calls, m_loop, m_connected);
    stream.add_observer(first);
    stream.add_observer(second);

    // The topic ends where the body begins, so "#notifyX" still counts as "#notify" and ": "
    // before the body is skipped. A multipart message is not joined: its second frame is handled
    // alone and, having no topic, goes to on_unknown_type.
    publish_and_run({
        {R"(#notify {"a":1})"},
        {R"(#param_p{"b":[2]})"},
        {R"(#node_info {"c":3})"},
        {"#notify"},                     // no body: ignored
        {R"(#notifyX {"d":4})"},         // prefix match only
        {R"(notify {"e":5})"},           // not a "#" topic: never delivered
        {"#notify", R"({"f":6})"},       // frames are not reassembled
        {R"(#param_p: {"g":{"h":"}"}})"},
    });

    // Each message reaches every observer in the order they were added before the next message is
    // handled, so the entries come in pairs, first then second. The "}" inside a string value does
    // not end the body.
    EXPECT_EQ(m_calls, (std::vector<std::string>{
                           R"(1 notify {"a":1})",
                           R"(2 notify {"a":1})",
                           R"(1 param_p {"b":[2]})",
                           R"(2 param_p {"b":[2]})",
                           R"(1 unknown {"c":3})",
                           R"(2 unknown {"c":3})",
                           R"(1 notify {"d":4})",
                           R"(2 notify {"d":4})",
                           R"(1 unknown {"f":6})",
                           R"(2 unknown {"f":6})",
                           R"(1 param_p {"g":{"h":"}"}})",
                           R"(2 param_p {"g":{"h":"}"}})",
                       }));
}

TEST_F(message_stream_test, broken_json_is_logged_once_and_later_frames_still_handled) {
    // Created before the stream, so it captures every line the stream logs during the run.
    orv::test::syslog_capture capture;
    message_stream_zmq stream(m_context, m_address, m_loop, m_logger);
    recording_observer observer("1", m_calls, m_loop, m_connected);
    stream.add_observer(observer);

    // Truncated after the colon, so parsing fails; the observer must not be called with it.
    const std::string broken = R"({"a":)";
    publish_and_run({{"#notify " + broken}, {R"(#notify {"ok":1})"}});

    EXPECT_EQ(m_calls, (std::vector<std::string>{R"(1 notify {"ok":1})"}));
    const auto errors = capture.lines(LOG_ERR);
    // One failure gives two error lines: the place it was raised, starting "in " and naming the
    // stream's source file, then the parser's own error text for the same input.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("in ", 0), 0u);
    EXPECT_NE(errors[0].find("message_stream_zmq.cpp:"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], json_try_parse(broken).error);
}

TEST_F(message_stream_test, frames_without_a_json_object_are_logged_at_most_once_a_second_and_later_frames_handled) {
    orv::test::syslog_capture capture;
    message_stream_zmq stream(m_context, m_address, m_loop, m_logger);
    recording_observer observer("1", m_calls, m_loop, m_connected);
    stream.add_observer(observer);

    // Four raw bytes that are not text; they come as the second frame of "#bin", since only a
    // first frame is checked against a subscribed topic.
    const std::string binary("\x00\x01\xfe\xff", 4);
    // Only a message's first frame must match a subscribed topic: the empty and the
    // binary frame come as second frames.
    publish_and_run({{"#notify [1,2]"}, {"#notify", ""}, {"#bin", binary}, {R"(#notify {"ok":1})"}});
    EXPECT_EQ(m_calls, (std::vector<std::string>{R"(1 notify {"ok":1})"}));
    // Only one warning, although five frames were dropped.
    EXPECT_EQ(capture.lines(LOG_WARNING),
              (std::vector<std::string>{
                  R"(Notification frame without a JSON object dropped (13 bytes: "#notify [1,2]"))"}));

    // Past the second, the next dropped frame is logged with the count of those in between.
    std::this_thread::sleep_for(1s);
    // m_connected is still true, so no hand-shake is sent; the lone "#notify" is the first drop
    // after the second has passed, so it is logged together with the four counted before it.
    publish_and_run({{"#notify"}, {R"(#notify {"ok":2})"}});
    EXPECT_EQ(m_calls, (std::vector<std::string>{R"(1 notify {"ok":1})", R"(1 notify {"ok":2})"}));
    const auto warnings = capture.lines(LOG_WARNING);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], R"(Notification frame without a JSON object dropped (7 bytes: "#notify"); )"
                           "4 more dropped since the last report");
}

TEST_F(message_stream_test, throwing_observer_is_logged_with_the_body_and_others_still_called) {
    orv::test::syslog_capture capture;
    message_stream_zmq stream(m_context, m_address, m_loop, m_logger);
    ::testing::NiceMock<orv::test::message_stream_observer_mock> failing;
    recording_observer after("2", m_calls, m_loop, m_connected);
    stream.add_observer(failing);
    stream.add_observer(after);
    // The failing observer was added first, so the recording observer is only called after the
    // exception has been caught.
    EXPECT_CALL(failing, on_notify(R"({"a":1})", _)).WillOnce([](const auto&, const auto&) {
        orv::exception e("observer failed");
        // The location set here is what the stream logs as "in observer.cpp:3"; the third line
        // gives the body the observer failed on.
        e.set_location("observer.cpp", 3);
        throw e;
    });

    publish_and_run({{R"(#notify {"a":1})"}});

    EXPECT_EQ(m_calls, (std::vector<std::string>{R"(2 notify {"a":1})"}));
    EXPECT_EQ(capture.lines(LOG_ERR),
              (std::vector<std::string>{"in observer.cpp:3", "observer failed",
                                        R"(Node: message: {"a":1})"}));
}

TEST(message_stream_zmq, bad_address_throws_and_registers_nothing) {
    logger log = orv::test::make_quiet_logger();
    zmq::context_t context;
    ::testing::StrictMock<orv::test::events_loop_mock> loop;
    // The bad endpoint makes the constructor throw, so no socket may be registered with the loop.
    EXPECT_THROW(message_stream_zmq(context, "not-an-endpoint", loop, log), zmq::error_t);

    // A well-formed endpoint is accepted even with nothing listening, since ZeroMQ connects in the
    // background, and then exactly one non-null socket is registered.
    EXPECT_CALL(loop, register_socket(::testing::NotNull(), _));
    message_stream_zmq stream(context, "tcp://127.0.0.1:1", loop, log);
}

TEST(message_stream_zmq, topic_table_picks_first_matching_prefix) {
    using observer = message_stream::observer;
    const struct {
        const char* text;
        // A pointer to an observer member function, compared with == against the expected one.
        message_stream_zmq::observer_method method;
    } cases[] = {
        {"#notify {}", &observer::on_notify},
        {"#notify{}", &observer::on_notify},
        {"#param_p {}", &observer::on_param_p},
        {"#param {}", &observer::on_unknown_type},
        {"#notif", &observer::on_unknown_type},
        {"{}", &observer::on_unknown_type},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(message_stream_zmq::get_observer_method(c.text) == c.method) << c.text;
    }
}

// Records batches and the messages handed over in each; ignores "#notify" bodies
// that contain "ignore-me" when told to.
class batch_observer : public message_stream::observer {
public:
    explicit batch_observer(bool ignoring, bool taking = false) : m_ignoring(ignoring), m_taking(taking) {}
    void on_notify(const std::string& m, const Json::Value&) override { record("notify " + m); }
    void on_param_p(const std::string& m, const Json::Value&) override { record("param_p " + m); }
    void on_unknown_type(const std::string& m, const Json::Value&) override { record("unknown " + m); }
    // m_open brackets each batch, so any callback outside on_batch_begin and on_batch_end, or a
    // nested begin, fails an expectation.
    void on_batch_begin() override {
        EXPECT_FALSE(m_open);
        m_open = true;
        batches.emplace_back();
    }
    void on_batch_end() override {
        EXPECT_TRUE(m_open);
        m_open = false;
    }
    // The decision is made from the raw body only, before any parsing.
    bool ignores_notify(std::string_view body) const override {
        return m_ignoring && body.find("ignore-me") != std::string_view::npos;
    }
    // Takes the bodies that say so, and throws on those that say "take-and-fail".
    bool take_notify(std::string_view body) override {
        // "take" is also part of "take-and-fail", so those bodies pass this check and reach the
        // throw below.
        if (!m_taking || body.find("take") == std::string_view::npos) {
            return false;
        }
        if (body.find("take-and-fail") != std::string_view::npos) {
            throw std::runtime_error("failed while taking");
        }
        record("took " + std::string(body));
        return true;
    }

    // One inner vector per on_batch_begin, holding the calls made within that batch in order.
    std::vector<std::vector<std::string>> batches;

private:
    void record(const std::string& text) {
        EXPECT_TRUE(m_open) << text;
        batches.back().push_back(text);
    }
    bool m_ignoring;
    bool m_taking;
    bool m_open = false;
};

// Frames already queued are taken in batches of a bounded size, each between one
// on_batch_begin and one on_batch_end; what is left waits for the next call.
TEST(message_stream_zmq, queued_frames_are_handed_over_in_bounded_batches) {
    logger log = orv::test::make_quiet_logger();
    zmq::context_t context;
    ::testing::NiceMock<orv::test::events_loop_mock> loop;
    message_stream_zmq stream(context, "tcp://127.0.0.1:1", loop, log);
    batch_observer observer(false);
    stream.add_observer(observer);

    zmq::socket_t push(context, zmq::socket_type::push);
    zmq::socket_t pull(context, zmq::socket_type::pull);
    // Room for every frame: a full queue would block the sender.
    push.set(zmq::sockopt::sndhwm, 0);
    pull.set(zmq::sockopt::rcvhwm, 0);
    pull.bind("inproc://batches");
    push.connect("inproc://batches");
    // With a batch limit of B, 2B + 10 frames need at least three batches, which is what the
    // checks below rely on.
    const int total = 2 * orv::constants::message_stream::batch_messages + 10;
    for (int i = 0; i < total; ++i) {
        push.send(zmq::buffer("#notify {\"n\":" + std::to_string(i) + "}"), zmq::send_flags::none);
    }
    // inproc delivers at once: every frame is queued before the first call. A batch
    // also ends after a few milliseconds, so a slow build may need more calls; each
    // call hands over at least one frame while any is queued.
    const auto handed_count = [&] {
        std::size_t count = 0;
        for (const auto& batch : observer.batches) {
            count += batch.size();
        }
        return count;
    };
    // Stops as soon as every frame has been handed over; total calls are enough, since each call
    // takes at least one frame while any is queued.
    for (int call = 0; call < total && handed_count() < static_cast<std::size_t>(total); ++call) {
        stream.process_data(pull);
    }

    std::vector<std::string> handed;
    for (const auto& batch : observer.batches) {
        // No batch may exceed the limit, however many frames are waiting.
        EXPECT_LE(batch.size(), static_cast<std::size_t>(orv::constants::message_stream::batch_messages));
        handed.insert(handed.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(total));
    EXPECT_GE(observer.batches.size(), 3u);
    for (int i = 0; i < total; ++i) {
        // Batches must keep the frames in the order they were sent, with no gap or repeat.
        EXPECT_EQ(handed[static_cast<std::size_t>(i)], "notify {\"n\":" + std::to_string(i) + "}");
    }
    // Nothing queued: no batch at all.
    const auto batches = observer.batches.size();
    // The queue is empty, so no on_batch_begin or on_batch_end may be called.
    stream.process_data(pull);
    EXPECT_EQ(observer.batches.size(), batches);
}

// A "#notify" that every observer ignores is dropped before it is parsed (broken
// JSON is then not even reported); one that any observer wants reaches them all.
TEST(message_stream_zmq, a_notification_every_observer_ignores_is_not_parsed) {
    // Both cases are run: with two ignoring observers the ignore-me notification is dropped; with
    // one wanting it, it reaches both.
    for (const bool second_ignores : {true, false}) {
        SCOPED_TRACE(second_ignores);
        logger log = orv::test::make_quiet_logger();
        zmq::context_t context;
        ::testing::NiceMock<orv::test::events_loop_mock> loop;
        message_stream_zmq stream(context, "tcp://127.0.0.1:1", loop, log);
        batch_observer first(true);
        batch_observer second(second_ignores);
        stream.add_observer(first);
        stream.add_observer(second);

        zmq::socket_t push(context, zmq::socket_type::push);
        zmq::socket_t pull(context, zmq::socket_type::pull);
        pull.bind("inproc://ignored");
        push.connect("inproc://ignored");
        // Only "#notify" bodies are checked for ignoring, so the "#param_p" frame with the same
        // body always gets through.
        for (const char* frame : {R"(#notify {"a":"ignore-me"})", R"(#param_p {"a":"ignore-me"})",
                                  R"(#notify {"a":"kept"})"}) {
            push.send(zmq::buffer(std::string(frame)), zmq::send_flags::none);
        }
        // Created after the frames are queued, so it holds only what process_data logs.
        orv::test::syslog_capture capture;
        if (!second_ignores) {
            stream.process_data(pull);
        } else {
            // Broken JSON that every observer ignores is dropped before any parse, so no error may
            // be logged for it.
            push.send(zmq::buffer(std::string(R"(#notify {"a":"ignore-me" broken)")), zmq::send_flags::none);
            stream.process_data(pull);
            EXPECT_TRUE(capture.lines(LOG_ERR).empty());
        }

        const std::vector<std::string> expected =
            second_ignores ? std::vector<std::string>{R"(param_p {"a":"ignore-me"})", R"(notify {"a":"kept"})"}
                           : std::vector<std::string>{R"(notify {"a":"ignore-me"})", R"(param_p {"a":"ignore-me"})",
                                                      R"(notify {"a":"kept"})"};
        ASSERT_EQ(second.batches.size(), 1u);
        EXPECT_EQ(second.batches[0], expected);
        // Even the observer that ignores the notification receives it when another one wants it,
        // so both logs are the same.
        EXPECT_EQ(first.batches, second.batches);
    }
}

// A notification an observer takes from its text goes to no on_notify of that
// observer; it is parsed only for the observers that did not take it, and a
// failure while taking is logged as the observer's failure on it.
TEST(message_stream_zmq, a_notification_taken_from_its_text_is_parsed_only_for_the_others) {
    // Both cases are run: with the first observer taking alone, and with both observers taking.
    for (const bool second_takes : {true, false}) {
        SCOPED_TRACE(second_takes);
        logger log = orv::test::make_quiet_logger();
        zmq::context_t context;
        ::testing::NiceMock<orv::test::events_loop_mock> loop;
        message_stream_zmq stream(context, "tcp://127.0.0.1:1", loop, log);
        batch_observer first(false, true);
        batch_observer second(false, second_takes);
        stream.add_observer(first);
        stream.add_observer(second);

        zmq::socket_t push(context, zmq::socket_type::push);
        zmq::socket_t pull(context, zmq::socket_type::pull);
        pull.bind("inproc://taken");
        push.connect("inproc://taken");
        // A broken text that every observer takes is never parsed (a failed parse would throw here).
        std::vector<std::string> frames = {R"(#notify {"a":"take"})", R"(#param_p {"a":"take"})",
                                           R"(#notify {"a":"take-and-fail"})", R"(#notify {"a":"kept"})"};
        if (second_takes) {
            // Both observers take this broken text, so it is never parsed and causes no parse
            // error.
            frames.insert(frames.begin(), R"(#notify {"a":"take" broken)");
        }
        for (const auto& frame : frames) {
            push.send(zmq::buffer(frame), zmq::send_flags::none);
        }
        orv::test::syslog_capture capture;
        stream.process_data(pull);

        // For the first observer: the taken notification is recorded by take_notify, not
        // on_notify; "#param_p" is not offered for taking; take-and-fail throws and records
        // nothing; "kept" has no "take" and is parsed as usual.
        std::vector<std::string> took = {R"(took {"a":"take"})", R"(param_p {"a":"take"})", R"(notify {"a":"kept"})"};
        if (second_takes) {
            took.insert(took.begin(), R"(took {"a":"take" broken)");
        }
        ASSERT_EQ(first.batches.size(), 1u);
        EXPECT_EQ(first.batches[0], took);
        ASSERT_EQ(second.batches.size(), 1u);
        const auto errors = capture.lines(LOG_ERR);
        const auto failed_taking = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
            return line.find("take-and-fail") != std::string::npos;
        });
        if (second_takes) {
            EXPECT_EQ(second.batches[0], first.batches[0]);
            // Each observer that takes fails on take-and-fail, and each failure logs its own error
            // line naming the body.
            EXPECT_EQ(failed_taking, 2);
        } else {
            // The second observer has them parsed, the one the first failed on included.
            EXPECT_EQ(second.batches[0], (std::vector<std::string>{R"(notify {"a":"take"})", R"(param_p {"a":"take"})",
                                                                   R"(notify {"a":"take-and-fail"})",
                                                                   R"(notify {"a":"kept"})"}));
            // Only the first observer failed while taking; the second had the same body parsed and
            // delivered to on_notify.
            EXPECT_EQ(failed_taking, 1);
        }
    }
}

} // namespace
