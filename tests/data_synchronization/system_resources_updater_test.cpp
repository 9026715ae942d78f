/*
 * Tests the system resources updater against canned /proc files, a canned statfs, a recording
 * events loop and a distributor with a recording subscriber. Each test gets an updater built on a
 * fresh connection, fires its periodic timer by hand through tick, then reads the percentages
 * stored in the "system_resources:data" hash and the announcements the subscriber heard.
 * Measurements run CPU, then RAM, then disk, and the announcement comes only after all three are
 * stored. So a failing measurement throws and leaves its own field and every later one unset, and
 * nothing is announced.
 */
#include "data_synchronization/system_resources_updater.h"

#include "data_synchronization/context_updates_distributor.h"
#include "data_synchronization/environment_fakes.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_events_loop.h"
#include "support/recording_subscriber.h"
#include "support/syslog_capture.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <stdexcept>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Wraps an aggregate cpu line with one per-core line and an interrupt line, so the updater has to
// pick out the aggregate line.
std::string proc_stat(const std::string& cpu_line) {
    return cpu_line + "\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 12345\n";
}

// MemFree and Buffers are filler, and the expected percentages ignore them: 1000 kB total with 250
// kB available gives 75.
std::string meminfo(const std::string& total, const std::string& available) {
    return "MemTotal:       " + total + "\nMemFree:          100 kB\nMemAvailable:     " + available +
           "\nBuffers:          10 kB\n";
}

class system_resources_updater_test : public context_fixture {
protected:
    // The subscriber is added before make_updater, so it hears every announcement the updater
    // makes.
    void SetUp() override {
        context_fixture::SetUp();
        m_distributor.add_subscriber(m_heard);
        m_system.disk.f_blocks = 1000;
        m_system.disk.f_bfree = 200;
        m_system.disk.f_bavail = 150;
        make_updater();
    }
    // A new updater on a new connection, over the canned files of the table's first case.
    void make_updater() {
        // The old updater goes first, so none is left holding the previous connection while
        // reconnect() replaces it.
        m_updater.reset();
        reconnect();
        m_filesystem.files["/proc/stat"] = proc_stat("cpu  100 0 100 700 100 0 0 0 0 0");
        m_filesystem.files["/proc/meminfo"] = meminfo("1000 kB", "250 kB");
        m_updater = std::make_unique<data_synchronization::system_resources_updater>(
            m_loop, context(), m_filesystem, m_system, m_logger, m_distributor);
    }
    void TearDown() override {
        // The updater is released before the fixture tears down the context it writes through.
        m_updater.reset();
        context_fixture::TearDown();
    }

    // Fires the latest updater's timer.
    void tick(std::int64_t ms) { m_loop.timers().back()->callback(utils::timestamp::from_milliseconds(ms)); }
    static std::string stored(const char* name) { return field("system_resources:data", name); }

    // The logger is declared before the distributor because the distributor's initializer takes
    // it.
    utils::logger m_logger = make_quiet_logger();
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    recording_events_loop m_loop;
    canned_filesystem m_filesystem;
    canned_system m_system;
    std::unique_ptr<data_synchronization::system_resources_updater> m_updater;
};

TEST_F(system_resources_updater_test, the_timer_runs_from_initialize_every_five_minutes) {
    ASSERT_EQ(m_loop.timers().size(), 1u);
    EXPECT_EQ(m_loop.timers()[0]->period, std::chrono::seconds(300));
    EXPECT_FALSE(m_loop.timers()[0]->running);
    m_updater->initialize(utils::timestamp::from_milliseconds(5));
    EXPECT_TRUE(m_loop.timers()[0]->running);
    // Nothing is measured before the first tick.
    EXPECT_THAT(all_keys(), IsEmpty());
    EXPECT_THAT(m_heard.heard, IsEmpty());
    m_updater.reset();
    // Destroying the updater stops its timer.
    EXPECT_FALSE(m_loop.timers()[0]->running);
}

TEST_F(system_resources_updater_test, a_tick_stores_the_three_percentages_then_announces) {
    tick(1000);
    // 200 active of 1000 ticks since boot; 750 of 1000 kB used; 800 of 950 blocks.
    EXPECT_EQ(stored("cpu_usage"), "20.000000");
    EXPECT_EQ(stored("ram_usage"), "75.000000");
    // Disk usage counts used blocks (1000 - 200 = 800) against used plus those available to users
    // (800 + 150 = 950): 800 / 950 = 84.210526 %.
    EXPECT_EQ(stored("disk_usage"), "84.210526");
    EXPECT_THAT(m_system.statfs_paths, ElementsAre("/"));
    EXPECT_THAT(m_heard.heard, ElementsAre("system_resources_updated"));
    // The announcement is stamped with the tick's time.
    EXPECT_THAT(m_heard.stamps, ElementsAre(1000));

    // Active grew by 30, the total by 300.
    m_filesystem.files["/proc/stat"] = proc_stat("cpu  110 10 110 900 170 0 0 0 7 7");
    tick(301000);
    EXPECT_EQ(stored("cpu_usage"), "10.000000");
}

TEST_F(system_resources_updater_test, failed_measurements) {
    struct row {
        const char* what;
        std::function<void(canned_filesystem&)> spoil;
        const char* error;     // the logged text
        const char* cpu_usage; // what is stored after the failed tick
        const char* ram_usage;
    };
    const std::vector<row> rows{
        {"no /proc/stat line", [](canned_filesystem& fs) { fs.files["/proc/stat"] = ""; },
         "assertion falied: opt_line", "(nil)", "(nil)"},
        {"seven counters", [](canned_filesystem& fs) { fs.files["/proc/stat"] = proc_stat("cpu  1 2 3 4 5 6 7"); },
         "assertion falied: ok", "(nil)", "(nil)"},
        {"memory in MB",
         [](canned_filesystem& fs) { fs.files["/proc/meminfo"] = meminfo("1000 MB", "250 kB"); },
         R"(assertion falied: match[ 2 ].str() == "kB")", "20.000000", "(nil)"},
        {"no MemAvailable",
         [](canned_filesystem& fs) { fs.files["/proc/meminfo"] = "MemTotal:       1000 kB\nMemFree: 5 kB\n"; },
         "Unable to get memory information", "20.000000", "(nil)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from an empty Redis and a new updater, so a value stored by an earlier
        // row cannot pass as this row's.
        redis().flushall();
        make_updater();
        m_heard.clear();
        r.spoil(m_filesystem);
        std::string message;
        try {
            // If the tick does not throw, message stays empty and the HasSubstr check fails for
            // that row.
            tick(1);
        } catch (...) {
            syslog_capture capture;
            m_logger.log_exception();
            // The logged text is caught in syslog, and the last error line is the one
            // log_exception just wrote.
            message = capture.lines(LOG_ERR).back();
        }
        EXPECT_THAT(message, HasSubstr(r.error));
        EXPECT_EQ(stored("cpu_usage"), r.cpu_usage);
        EXPECT_EQ(stored("ram_usage"), r.ram_usage);
        EXPECT_EQ(stored("disk_usage"), "(nil)");
        EXPECT_THAT(m_heard.heard, IsEmpty());
    }
}

} // namespace
} // namespace orv::test
