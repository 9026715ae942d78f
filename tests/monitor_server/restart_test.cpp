#include "monitor_server/monitor_server.h"

#include "monitor_server_fixture.h"
#include "support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ms = standins::monitor_server;
using link = monitor_server::monitor_server;

using restart_test = monitor_server_fixture;

TEST_F(restart_test, events_queued_before_a_sigkill_are_all_delivered_in_order_after_a_restart) {
    const int count = 120; // more than two packages of 50
    const auto config_path = write_agent_config(files(), m_json, "restart.json");
    const auto marker = files().file("queued");
    std::remove(marker.c_str());
    {
        child_process child(built_program("tests/monitor_server_link_child"),
                            {config_path, std::to_string(count), marker});
        struct stat st {};
        ASSERT_TRUE(wait_until([&] { return ::stat(marker.c_str(), &st) == 0; }, 20s));
        // Killed while it delivers: after its first package, before the last one.
        ASSERT_TRUE(m_stand_in.wait_for_accepted(1, 20s, ms::events_path));
        child.signal(SIGKILL);
        ASSERT_EQ(child.wait_for_exit(10s), 128 + SIGKILL);
    }
    ASSERT_FALSE(queued("events").empty()) << "the kill came too late to leave anything queued";

    {
        link server(m_environment->get_agent_uid(), m_environment->get_context(), m_environment->get_logger(),
                    *m_environment, link::should_send_pings{false}, link::should_clear_updates{false},
                    link::worker::periods{1s, 1s, 1s, 1s});
        ASSERT_TRUE(wait_until([&] { return queued("events").empty(); }, 30s));
    }

    // At least once, in order: a package may come twice (sent, then killed before it was
    // removed), but the first arrival of each event follows the queue order.
    std::vector<int> first_arrivals;
    std::set<int> seen;
    for (const auto& event : m_stand_in.accepted_events()) {
        const int n = event["n"].asInt();
        if (seen.insert(n).second) {
            first_arrivals.push_back(n);
        }
    }
    ASSERT_EQ(first_arrivals.size(), static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(first_arrivals[n], n);
    }
}

} // namespace
} // namespace orv::test
