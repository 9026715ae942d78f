/*
 * Builds the whole generators container with a message proxy, a recording loop and a nice stream
 * mock. It then checks that the device, module, site and agent rules appear in a fixed relative
 * order, each named with its severity. It also checks that every built rule except
 * AGENT_HAS_STARTED and AGENT_HAS_STOPPED subscribes to the synchronizer, in build order.
 */
#include "events/generators_container.h"

#include "config.h"
#include "events/context_events_generator.h"
#include "win_message_sender_impl.h"

#include "mocks/message_stream_mock.h"
#include "rule_context_fixture.h"
#include "standins/message_proxy.h"
#include "support/recording_events_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orv::test {
namespace {

// The device, module and site rules take their places in the container.
TEST_F(rule_context_fixture, the_container_builds_the_device_module_and_site_rules_in_table_order) {
    standins::message_proxy proxy;
    win_message_sender_impl sender(proxy.input_endpoint(), m_logger);
    recording_events_loop loop;
    ::testing::NiceMock<message_stream_mock> stream;
    config::events_t events_config;
    const std::vector<std::string> emergency_modules{"zenk-locator"};

    std::vector<std::string> built;
    std::vector<std::string> subscribed;
    {
        events::generators_container container(context(), m_distributor, sender, m_synchronizer, m_logger, stream,
                                               loop, emergency_modules, events_config);
        for (const auto& generator : container.get_generators()) {
            built.push_back(generator->get_event_name() + " " +
                            events::to_string(generator->get_event_severity()));
        }
        for (auto* subscriber : m_synchronizer.subscribers) {
            // A dynamic_cast to a reference throws std::bad_cast, failing the test, if any
            // subscriber is not a context events generator.
            subscribed.push_back(dynamic_cast<events::context_events_generator&>(*subscriber).get_event_name());
        }
    }

    // Rules of other kinds may stand between them; these keep this order.
    const std::vector<std::string> ours = {"UNRESPONSIVE_NODE CRITICAL",
                                           "NODE_REPORT INFO",
                                           "BATTERY_LEVEL INFO",
                                           "DEVICE_LOW_BATTERY WARNING",
                                           "BRIDGE_LINK_HIGH_LATENCY CRITICAL",
                                           "MODULE_FAILED_EMER EMERGENCY",
                                           "MODULE_FAILED_CRITICAL CRITICAL",
                                           "MODULE_INFO INFO",
                                           "AGENT_HAS_STARTED INFO",
                                           "AGENT_HAS_STOPPED INFO",
                                           "SITE_DISCONNECTED EMERGENCY",
                                           "NWK_SERVICE_MODE WARNING",
                                           "LSB_STARTED INFO",
                                           "LSB_STOPPED CRITICAL",
                                           "LSB_AUTOSTART_DISABLED WARNING"};
    std::vector<std::string> found;
    // Keeps only our rules, in built order, so other rules standing between them do not matter.
    std::copy_if(built.begin(), built.end(), std::back_inserter(found), [&ours](const std::string& rule) {
        return std::find(ours.begin(), ours.end(), rule) != ours.end();
    });
    EXPECT_EQ(found, ours);

    // Context rules register in the order they are built: all but the agent's own two.
    std::vector<std::string> context_rules;
    for (const auto& rule : built) {
        // The rule name is the text before the first space, without the severity.
        const auto name = rule.substr(0, rule.find(' '));
        if (name != "AGENT_HAS_STARTED" && name != "AGENT_HAS_STOPPED") {
            context_rules.push_back(name);
        }
    }
    EXPECT_EQ(subscribed, context_rules);
}

} // namespace
} // namespace orv::test
