#include "win_link/win_message_sender_impl.h"

#include "standins/message_proxy.h"
#include "utils/logger.h"
#include "support/quiet_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using orv::win_message_sender_impl;

orv::utils::logger& quiet_logger() {
    // A function-local static is built once, on first use, and then serves every test in the file.
    static orv::utils::logger logger = orv::test::make_quiet_logger();
    return logger;
}

TEST(win_message_sender_impl, command_text_turns_the_mac_into_the_node_identifier) {
    EXPECT_EQ(win_message_sender_impl::parameter_request_text("0123456789AB", 20),
              "#win 080E000004000E1400012345FFFE6789AB");
    // Two lower-case digits; the MAC's digits are copied as given.
    EXPECT_EQ(win_message_sender_impl::parameter_request_text("a0b0c0d0e0f0", 0xAB),
              "#win 080E000004000Eab00a0b0c0FFFEd0e0f0");
    EXPECT_EQ(win_message_sender_impl::parameter_request_text("0123456789AB", 5),
              "#win 080E000004000E0500012345FFFE6789AB");
    // A five-character MAC makes the text builder throw std::out_of_range instead of returning a
    // command.
    EXPECT_THROW(win_message_sender_impl::parameter_request_text("01234", 20), std::out_of_range);
}

TEST(win_message_sender_impl, request_reaches_the_proxy_as_one_frame) {
    orv::standins::message_proxy proxy;
    proxy.set_answer_delay(std::nullopt);
    win_message_sender_impl sender(proxy.input_endpoint(), quiet_logger());

    sender.request_node_parameter("0123456789AB", 20);
    sender.request_node_parameter("A0B0C0D0E0F0", 50);

    ASSERT_TRUE(proxy.wait_for_requests(2, 5s));
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].text, "#win 080E000004000E1400012345FFFE6789AB");
    EXPECT_TRUE(requests[0].valid);
    EXPECT_EQ(requests[0].parameter, 20);
    EXPECT_EQ(requests[0].mac, "0123456789AB");
    // Parameter 50 appears as 32, and the upper-case MAC is copied unchanged.
    EXPECT_EQ(requests[1].text, "#win 080E000004000E3200A0B0C0FFFED0E0F0");
}

// While nobody takes the requests, the socket queues up to its high-water mark
// and drops the rest instead of blocking the agent's loop.
TEST(win_message_sender_impl, absent_proxy_never_blocks_the_caller) {
    auto sender = std::make_shared<win_message_sender_impl>("tcp://127.0.0.1:1", quiet_logger());
    // The thread holds its own shared pointers to the sender and the promise, so both outlive the
    // test body if the thread has to be detached.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread caller([sender, done] {
        // Five times the default high-water mark.
        for (int i = 0; i < 5000; ++i) {
            sender->request_node_parameter("0123456789AB", 20);
        }
        done->set_value();
    });
    // The 30 s bound turns a blocking send into a test failure instead of a hung test run.
    const bool returned = finished.wait_for(30s) == std::future_status::ready;
    if (returned) {
        caller.join();
    } else {
        caller.detach(); // blocked for good; the failure below says why
    }
    EXPECT_TRUE(returned) << "request_node_parameter blocked while the proxy was away";
}

} // namespace
