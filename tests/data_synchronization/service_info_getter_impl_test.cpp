/*
 * Checks service_info_getter_impl, which runs systemctl show and dpkg-query through
 * environment::system's popen and parses their key=value output into state and version infos.
 * canned_system answers only the exact command strings it holds and records every command run, so
 * the tests pin the command text as well as the parsing. Other tests cover which unit name is
 * reported, how timestamps and malformed blocks are handled, and that additional module names
 * which are not unit names are dropped with an error log. service_utils' uid derivation is checked
 * at the end.
 */
#include "data_synchronization/service_info_getter_impl.h"

#include "data_synchronization/environment_fakes.h"
#include "data_synchronization/service_utils.h"
#include "support/quiet_logger.h"
#include "support/syslog_capture.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using getter = data_synchronization::service_info_getter_impl;
using name = data_synchronization::service_info_getter::service_name;

// The getter appends either a quoted glob plus the additional modules, or a single service name;
// the canned outputs must match the result byte for byte.
const std::string base =
    "TZ=UTC LC_ALL=C systemctl show -p Names -p LoadState -p ActiveState -p InactiveExitTimestamp "
    "-p ActiveEnterTimestamp -p ActiveExitTimestamp -p InactiveEnterTimestamp --type=service --all ";

// One property block in the order systemctl is asked for; blocks in a multi-unit output are
// separated by a blank line.
std::string block(const std::string& names, const std::string& load_state, const std::string& active_state,
                  const std::string& inactive_exit, const std::string& active_enter, const std::string& active_exit,
                  const std::string& inactive_enter) {
    return "Names=" + names + "\nLoadState=" + load_state + "\nActiveState=" + active_state +
           "\nInactiveExitTimestamp=" + inactive_exit + "\nActiveEnterTimestamp=" + active_enter +
           "\nActiveExitTimestamp=" + active_exit + "\nInactiveEnterTimestamp=" + inactive_enter + "\n";
}

// timegm of a broken-down time whose fields are all zero: 1899-12-31 00:00:00.
constexpr std::int64_t zero_date_ms = -2209075200000;

class service_info_getter_impl_test : public ::testing::Test {
protected:
    getter make(const std::vector<std::string>& additional = {}) { return getter(additional, m_system, m_logger); }

    utils::logger m_logger = make_quiet_logger();
    canned_system m_system;
    // Captures syslog lines so the rejected-name errors can be checked by priority.
    syslog_capture m_syslog;
};

TEST_F(service_info_getter_impl_test, all_states_of_the_zenk_services_and_the_additional_modules) {
    // Two spaces surround the quoted glob, and each additional name follows after its own leading
    // space.
    const std::string command = base + "  \"zenk-*\"  " + " foo" + " redis-server";
    // For the active unit, ActiveEnterTimestamp 05:06:07 is expected rather than InactiveExit
    // 05:06:06: 2021-03-04 00:00 UTC is 1614816000 s, and adding 18367 s gives 1614834367000 ms.
    // For the failed foo, ActiveExit 05:06:09 wins over InactiveEnter 05:06:08.
    m_system.outputs[command] =
        block("zenk-locator.service", "loaded", "active", "Thu 2021-03-04 05:06:06 UTC",
              "Thu 2021-03-04 05:06:07 UTC", "", "") +
        "\n" + block("zenk-ghost.service", "not-found", "inactive", "", "", "", "") + "\n" +
        block("foo.service bar.service", "loaded", "failed", "", "", "Thu 2021-03-04 05:06:09 UTC",
              "Thu 2021-03-04 05:06:08 UTC") +
        "\n" + block("zenk-locator.service", "loaded", "inactive", "", "", "", "") + "\n" +
        block("zenk-never-run.service", "loaded", "inactive", "", "", "", "") + "\n" +
        "Names=zenk-cut.service\nLoadState=loaded\n";
    auto infos = make({"foo", "redis-server"}).get_all_state_infos();

    EXPECT_THAT(m_system.commands, ElementsAre(command));
    std::vector<std::string> names;
    for (const auto& [key, info] : infos) {
        EXPECT_EQ(key, info.m_name.value);
        names.push_back(key);
    }
    // not-found and the cut-off block give nothing; the first block of a name wins.
    EXPECT_THAT(names, ElementsAre("foo", "zenk-locator", "zenk-never-run"));
    EXPECT_EQ(infos["zenk-locator"].m_state, "active");
    EXPECT_EQ(infos["zenk-locator"].m_state_change_time.milliseconds_since_epoch(), 1614834367000);
    EXPECT_EQ(infos["foo"].m_state, "failed");
    EXPECT_EQ(infos["foo"].m_state_change_time.milliseconds_since_epoch(), 1614834369000);
    EXPECT_EQ(infos["zenk-never-run"].m_state_change_time.milliseconds_since_epoch(), zero_date_ms);
}

TEST_F(service_info_getter_impl_test, names_of_a_unit) {
    struct row {
        std::vector<std::string> additional;
        const char* names;
        const char* expected;
    };
    // One name loses its ".service" suffix. With several names, the one matching an additional
    // module is chosen. With no match, the suffix is stripped from the whole list. A non-.service
    // unit keeps its name.
    const std::vector<row> rows{
        {{}, "zenk-locator.service", "zenk-locator"},
        {{"foo"}, "foo.service bar.service", "foo"},
        {{"bar"}, "foo.service bar.service", "bar"},
        {{"baz"}, "foo.service bar.service", "foo.service bar"},
        {{}, "zenk-x.socket", "zenk-x.socket"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.names);
        m_system.outputs[base + "unit"] = block(r.names, "loaded", "active", "", "", "", "");
        const auto info = make(r.additional).get_state_info(name("unit"));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->m_name.value, r.expected);
    }
}

TEST_F(service_info_getter_impl_test, timestamps) {
    // The trailing " UTC" is optional; an empty field and "n/a" both give the zero date.
    EXPECT_EQ(getter::parse_timestamp("Thu 2021-03-04 05:06:07 UTC").milliseconds_since_epoch(), 1614834367000);
    EXPECT_EQ(getter::parse_timestamp("Thu 2021-03-04 05:06:07").milliseconds_since_epoch(), 1614834367000);
    EXPECT_EQ(getter::parse_timestamp("").milliseconds_since_epoch(), zero_date_ms);
    EXPECT_EQ(getter::parse_timestamp("n/a").milliseconds_since_epoch(), zero_date_ms);
}

TEST_F(service_info_getter_impl_test, lowercase_keys_and_a_block_missing_a_property) {
    // Keys match whatever their case. b lacks InactiveExitTimestamp despite a repeated
    // ActiveState, and c has a line without '=', so both give none.
    m_system.outputs[base + "a"] = "NAMES=a.service\nloadstate=loaded\nActivestate=active\nInactiveExitTimestamp=\n"
                                   "ActiveEnterTimestamp=\nActiveExitTimestamp=\nInactiveEnterTimestamp=\n";
    m_system.outputs[base + "b"] = "Names=b.service\nLoadState=loaded\nActiveState=active\nActiveState=active\n"
                                   "ActiveEnterTimestamp=\nActiveExitTimestamp=\nInactiveEnterTimestamp=\n";
    m_system.outputs[base + "c"] = "Names=c.service\nLoadState=loaded\nno property here\n";
    auto g = make();
    EXPECT_TRUE(g.get_state_info(name("a")));
    EXPECT_FALSE(g.get_state_info(name("b")));
    EXPECT_FALSE(g.get_state_info(name("c")));
}

TEST_F(service_info_getter_impl_test, commands_that_cannot_start_give_nothing) {
    auto g = make();
    m_system.cannot_start.insert(base + "  \"zenk-*\"  ");
    m_system.cannot_start.insert(base + "zenk-a");
    // A command that cannot start gives an empty map or none rather than an error.
    EXPECT_THAT(g.get_all_state_infos(), IsEmpty());
    EXPECT_FALSE(g.get_state_info(name("zenk-a")));
}

TEST_F(service_info_getter_impl_test, version_from_the_package_or_from_the_owner_of_the_unit_file) {
    // The first query asks dpkg for a package with the service's own name. The \n is a real
    // newline here, while the second command carries a literal backslash-n.
    const std::string first = "TZ=UTC LC_ALL=C dpkg-query --showformat='Version=${Version}\n' --show zenk-a";
    // The fallback finds the package owning the unit file through dpkg -S and asks for that
    // package's version.
    const std::string second =
        " TZ=UTC LC_ALL=C dpkg-query --showformat='Version=${Version}\\n' --show \"$(dpkg -S "
        "\"/usr/lib/systemd/system/zenk-a.service\" | cut -d':' -f1)\" ";
    struct row {
        const char* what;
        std::map<std::string, std::string> outputs;
        bool first_cannot_start;
        std::vector<std::string> commands;
        const char* version; // nullptr: none
    };
    // The fallback runs when the first command cannot start, prints no Version key, or prints
    // nothing; a first answer stops after one command.
    const std::vector<row> rows{
        {"first", {{first, "Version=1.2.3\n"}, {second, "Version=9"}}, false, {first}, "1.2.3"},
        {"second", {{second, "Version=2.0-1"}}, false, {first, second}, "2.0-1"},
        {"first not started", {{second, "Version=2.0-1"}}, true, {first, second}, "2.0-1"},
        {"first answers another key", {{first, "Status=unknown\n"}, {second, "Version=3"}}, false, {first, second}, "3"},
        {"neither", {}, false, {first, second}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Assigning a fresh canned_system clears outputs and recorded commands while keeping the
        // same object that make() hands to each new getter.
        m_system = canned_system();
        m_system.outputs = r.outputs;
        if (r.first_cannot_start) {
            m_system.cannot_start.insert(first);
        }
        const auto version = make().get_version_info(name("zenk-a"));
        EXPECT_EQ(m_system.commands, r.commands);
        if (r.version == nullptr) {
            EXPECT_FALSE(version);
        } else {
            ASSERT_TRUE(version);
            EXPECT_EQ(version->m_version, r.version);
        }
    }
}

TEST_F(service_info_getter_impl_test, names_that_are_not_unit_names_never_reach_the_shell) {
    auto g = make({"good-one@1.service", "bad name", "x;reboot", "$(id)", "-h", "", "it's"});
    // Only the name made of unit-name characters survives; each rejection logs two error lines,
    // the first beginning with "in ".
    EXPECT_THAT(g.additional_modules(), ElementsAre("good-one@1.service"));
    EXPECT_THAT(m_syslog.lines(LOG_ERR),
                ElementsAre(::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: 'bad name'",
                            ::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: 'x;reboot'",
                            ::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: '$(id)'",
                            ::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: '-h'",
                            ::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: ''",
                            ::testing::StartsWith("in "), "Additional module left out, its name is not a unit name: 'it's'"));
    g.get_all_state_infos();
    // Names holding shell characters are refused before any command is built, so only the
    // all-states command appears in the record.
    EXPECT_FALSE(g.get_state_info(name("a`b`")));
    EXPECT_FALSE(g.get_version_info(name("a\"; reboot; \"")));
    EXPECT_THAT(m_system.commands, ElementsAre(base + "  \"zenk-*\"  " + " good-one@1.service"));
}

TEST(service_utils_test, module_uid_from_the_service_name) {
    const data_synchronization::service_utils utils;
    // Only one leading "zenk-" is stripped, a trailing one is kept, and the result is cut to 22
    // characters. "exactly-twenty-two-chr" is exactly 22 and passes unchanged.
    EXPECT_EQ(utils.make_module_uid_by_name("zenk-locator"), "locator");
    EXPECT_EQ(utils.make_module_uid_by_name("zenk-zenk-x"), "zenk-x");
    EXPECT_EQ(utils.make_module_uid_by_name("redis-zenk-"), "redis-zenk-");
    EXPECT_EQ(utils.make_module_uid_by_name("zenk-a-very-long-service-name-indeed"), "a-very-long-service-na");
    EXPECT_EQ(utils.make_module_uid_by_name("zenk-a-very-long-service-name-indeed").size(), 22u);
    EXPECT_EQ(utils.make_module_uid_by_name("exactly-twenty-two-chr"), "exactly-twenty-two-chr");
}

} // namespace
} // namespace orv::test
