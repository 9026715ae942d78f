/*
 * Checks modules_context_updater, which mirrors system services into module records. initialize
 * starts a status timer and a version timer, writes a module for each service that has both a
 * state and a package version, and deletes modules whose services are gone. It then announces
 * modules_info_updated. A status tick refetches all states, and a version tick refreshes versions.
 * canned_services stands in for the service info getter and logs each query. recording_events_loop
 * exposes the timers, so ticks are fired by calling their callbacks directly.
 */
#include "data_synchronization/modules_context_updater.h"

#include "context/module.h"
#include "context/objects_creator.h"
#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/environment_fakes.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_events_loop.h"
#include "support/recording_subscriber.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using info_getter = data_synchronization::service_info_getter;

// Services as systemd and dpkg would describe them; queries are written down.
class canned_services : public info_getter {
public:
    // Change times are raw milliseconds, turned into timestamps by make.
    std::map<std::string, std::pair<std::string, std::int64_t>> states; // name -> state, change time
    std::map<std::string, std::string> versions;
    std::vector<std::string> queries;

    // The result is keyed by service name, so the updater walks services in sorted name order.
    state_infos get_all_state_infos() override {
        queries.push_back("all states");
        state_infos result;
        for (const auto& [name, state] : states) {
            result[name] = make(name, state);
        }
        return result;
    }
    // A name missing from states gives none, as for a unit that no longer exists.
    boost::optional<state_info> get_state_info(const service_name& name) override {
        queries.push_back("state " + name.value);
        const auto it = states.find(name.value);
        if (it == states.end()) {
            return boost::none;
        }
        return make(name.value, it->second);
    }
    boost::optional<version_info> get_version_info(const service_name& name) override {
        queries.push_back("version " + name.value);
        const auto it = versions.find(name.value);
        if (it == versions.end()) {
            return boost::none;
        }
        return version_info{it->second};
    }

private:
    static state_info make(const std::string& name, const std::pair<std::string, std::int64_t>& state) {
        return state_info{service_name(name), state.first, utils::timestamp::from_milliseconds(state.second)};
    }
};

class modules_context_updater_test : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        m_distributor.add_subscriber(m_heard);
        m_services.states = {{"zenk-locator", {"active", 1000}},
                             {"zenk-a-very-long-service-name-indeed", {"failed", 2000}},
                             {"redis-server", {"active", 3000}},
                             {"zenk-no-package", {"active", 4000}}};
        m_services.versions = {{"zenk-locator", "1.0"},
                               {"zenk-a-very-long-service-name-indeed", "2.0"},
                               {"redis-server", "7.0"}};
        // The updater is built after the subscriber is added, so everything it announces is
        // recorded.
        m_updater = std::make_unique<data_synchronization::modules_context_updater>(m_loop, context(), m_distributor,
                                                                                    m_services);
    }
    void TearDown() override {
        // The updater is destroyed before the fixture's own teardown, since it was built over
        // context().
        m_updater.reset();
        context_fixture::TearDown();
    }

    static std::string module_field(const std::string& uid, const char* name) {
        return field("modules:" + uid + ":data", name);
    }
    static std::string time_text(std::int64_t ms) { return utils::timestamp::from_milliseconds(ms).serialize(); }
    // Timer 0 is the 600 s status timer and timer 1 the 86400 s version timer. For example, 600050
    // is the start time of 50 ms plus one status period.
    void status_tick(std::int64_t ms) { m_loop.timers().at(0)->callback(utils::timestamp::from_milliseconds(ms)); }
    void version_tick(std::int64_t ms) { m_loop.timers().at(1)->callback(utils::timestamp::from_milliseconds(ms)); }

    utils::logger m_logger = make_quiet_logger();
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    recording_events_loop m_loop;
    canned_services m_services;
    std::unique_ptr<data_synchronization::modules_context_updater> m_updater;
};

// The timers exist as soon as the updater is constructed but only run after initialize.
TEST_F(modules_context_updater_test, initialize_starts_the_timers_and_mirrors_every_service_with_a_package) {
    ASSERT_EQ(m_loop.timers().size(), 2u);
    EXPECT_EQ(m_loop.timers()[0]->period, std::chrono::seconds(600));
    EXPECT_EQ(m_loop.timers()[1]->period, std::chrono::seconds(86400));
    EXPECT_FALSE(m_loop.timers()[0]->running);
    EXPECT_FALSE(m_loop.timers()[1]->running);
    // A module left from an earlier run whose service is gone.
    creator().create_module("old", "zenk-old", "active", utils::timestamp::from_milliseconds(1), "0.1");

    m_updater->initialize(utils::timestamp::from_milliseconds(50));

    EXPECT_TRUE(m_loop.timers()[0]->running);
    EXPECT_TRUE(m_loop.timers()[1]->running);
    // zenk-no-package has a state but no version, so it gets no module. The long name's uid is cut
    // to 22 characters, and redis-server keeps its whole name because it lacks the zenk- prefix.
    EXPECT_THAT(members("modules:set"), ElementsAre("a-very-long-service-na", "locator", "redis-server"));
    EXPECT_EQ(module_field("locator", "name"), "zenk-locator");
    EXPECT_EQ(module_field("locator", "state"), "active");
    EXPECT_EQ(module_field("locator", "state_change_time"), time_text(1000));
    EXPECT_EQ(module_field("locator", "version"), "1.0");
    EXPECT_EQ(module_field("a-very-long-service-na", "name"), "zenk-a-very-long-service-name-indeed");
    EXPECT_EQ(module_field("redis-server", "version"), "7.0");
    // Updates follow sorted service name order (redis-server < zenk-a... < zenk-locator). They are
    // followed by the deletion of the stale module and then the single announcement.
    EXPECT_THAT(m_heard.heard, ElementsAre("module_update_after redis-server",
                                           "module_update_after a-very-long-service-na",
                                           "module_update_after locator", "module_delete_before old",
                                           "modules_info_updated"));
    EXPECT_THAT(m_heard.stamps, ::testing::Each(50));
    EXPECT_THAT(all_keys(), ::testing::Not(::testing::Contains("modules:old:data")));
}

TEST_F(modules_context_updater_test, status_ticks) {
    m_updater->initialize(utils::timestamp::from_milliseconds(50));
    m_heard.clear();
    m_services.queries.clear();

    // Nothing changed: no module is touched, the refresh is still announced.
    const auto writes = count_commands([this] { status_tick(600050); });
    EXPECT_THAT(m_heard.heard, ElementsAre("modules_info_updated"));
    // Only the service without a module is asked for its version again.
    EXPECT_THAT(m_services.queries, ElementsAre("all states", "version zenk-no-package"));
    EXPECT_EQ(writes.count("hset"), 0u);

    // locator restarted, redis-server's package went, zenk-no-package got one,
    // zenk-new came without one and the long-named service vanished.
    m_heard.clear();
    m_services.states["zenk-locator"] = {"activating", 5000};
    m_services.states["redis-server"] = {"inactive", 6000};
    m_services.versions.erase("redis-server");
    m_services.versions["zenk-no-package"] = "4.0";
    m_services.states["zenk-new"] = {"active", 7000};
    m_services.states.erase("zenk-a-very-long-service-name-indeed");
    status_tick(1200050);

    // redis-server is expected to be deleted once its package is gone, and zenk-new gives nothing
    // because it has no version. The vanished long-named service is deleted after the walk over
    // current services, then the refresh is announced.
    EXPECT_THAT(m_heard.heard, ElementsAre("module_delete_before redis-server", "module_update_after locator",
                                           "module_update_after no-package", "module_delete_before a-very-long-service-na",
                                           "modules_info_updated"));
    EXPECT_THAT(members("modules:set"), ElementsAre("locator", "no-package"));
    EXPECT_EQ(module_field("locator", "state"), "activating");
    EXPECT_EQ(module_field("locator", "state_change_time"), time_text(5000));
    EXPECT_EQ(module_field("no-package", "version"), "4.0");
    // no-package's change time comes from its state set up earlier, not from this tick.
    EXPECT_EQ(module_field("no-package", "state_change_time"), time_text(4000));

    // No state infos at all (systemctl could not run): every module goes.
    m_heard.clear();
    m_services.states.clear();
    status_tick(1800050);
    EXPECT_THAT(m_heard.heard, ElementsAre("module_delete_before locator", "module_delete_before no-package",
                                           "modules_info_updated"));
    // With every module deleted, no key is left, so module records were the only data in the
    // store.
    EXPECT_THAT(all_keys(), IsEmpty());
}

TEST_F(modules_context_updater_test, version_ticks) {
    m_updater->initialize(utils::timestamp::from_milliseconds(50));
    m_heard.clear();

    // Unchanged versions: nothing but the announcement.
    version_tick(86400050);
    EXPECT_THAT(m_heard.heard, ElementsAre("modules_info_updated"));

    // locator upgraded (and restarted), redis-server upgraded but its unit is gone,
    // the long-named service lost its package.
    m_heard.clear();
    m_services.versions["zenk-locator"] = "1.1";
    m_services.states["zenk-locator"] = {"active", 9000};
    m_services.versions["redis-server"] = "7.2";
    m_services.states.erase("redis-server");
    m_services.versions.erase("zenk-a-very-long-service-name-indeed");
    version_tick(172800050);
    // Here the order follows module uids (a-very-long... < locator < redis-server). redis-server
    // is deleted because its state is gone, even though a new version exists.
    EXPECT_THAT(m_heard.heard, ElementsAre("module_delete_before a-very-long-service-na", "module_update_after locator",
                                           "module_delete_before redis-server", "modules_info_updated"));
    EXPECT_THAT(members("modules:set"), ElementsAre("locator"));
    EXPECT_EQ(module_field("locator", "version"), "1.1");
    // The version tick also picks up the new state change time, not just the version.
    EXPECT_EQ(module_field("locator", "state_change_time"), time_text(9000));
}

} // namespace
} // namespace orv::test
