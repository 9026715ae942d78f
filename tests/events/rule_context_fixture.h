#pragma once

#include "context/agent.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/location.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "utils/logger.h"
#include "utils/timestamp.h"

#include "support/context_fixture.h"
#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {

// A rule under test sees a site context on a real Redis and hands its events
// to a recording distributor. Times are synthetic: at(s) is `s` seconds after
// a fixed base time; the agent is recorded as started at the base time.
class rule_context_fixture : public context_fixture {
protected:
    using timestamp = utils::timestamp;

    static timestamp at(double seconds) {
        return timestamp::from_milliseconds(base_ms + static_cast<std::int64_t>(seconds * 1000.0 + 0.5));
    }

    void SetUp() override {
        context_fixture::SetUp();
        context().get_agent().set_start_time(at(0));
    }

    // Company c1 > project p1 > location l1 > sublocation s1.
    void make_site() {
        create_small_site(creator());
    }

    // An anchor of the given sublocation (of l1 and p1), bound to a new node
    // with this MAC (none when empty) that was announced at the base time.
    context::anchor add_anchor(const std::string& uid, const std::string& type, const std::string& mac,
                               bool responsive = true, const std::string& sublocation_uid = "s1") {
        auto anchor = creator().create_anchor(uid, "Anchor " + uid, type, sublocation_uid, "l1", "p1", "c1");
        if (!mac.empty()) {
            auto node = creator().create_node(mac);
            node.set_uid("n-" + uid);
            node.set_announce_time(at(0));
            anchor.set_mac(mac);
        }
        anchor.set_responsive(responsive);
        return anchor;
    }

    context::anchor anchor(const std::string& uid) { return context().get_anchors().get(uid); }
    context::node node(const std::string& mac) { return context().get_nodes().get(mac); }
    context::sublocation sublocation(const std::string& uid) { return context().get_sublocations().get(uid); }

    template <typename Record, typename... Subject>
    Record record(Subject&&... subject) {
        return context::events::make_event_record<Record>(context().get_events(), std::forward<Subject>(subject)...);
    }

    // The fields of a raw hash, read through the server's own connection.
    static std::map<std::string, std::string> raw_hash(const std::string& key) {
        std::map<std::string, std::string> fields;
        std::istringstream in(redis().command("HGETALL %s", key.c_str()));
        std::string name;
        std::string value;
        while (std::getline(in, name) && std::getline(in, value)) {
            fields[name] = value;
        }
        return fields;
    }
    static bool key_exists(const std::string& key) { return redis().command("EXISTS %s", key.c_str()) == "1"; }

    std::vector<std::string> sent() const { return m_distributor.lines(); }
    // The lines sent since the previous call.
    std::vector<std::string> take_sent() {
        auto lines = m_distributor.lines();
        m_distributor.clear_calls();
        return lines;
    }

    static constexpr std::int64_t base_ms = 1'700'000'000'000;

    utils::logger m_logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                           utils::logger::log_exceptions{false}};
    recording_events_distributor m_distributor;
    recording_data_synchronizer m_synchronizer{m_logger};
};

} // namespace orv::test
