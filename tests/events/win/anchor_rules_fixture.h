#pragma once

#include "context/accessor_impl.h"
#include "context/agent.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/objects_repository.h"
#include "context/tdoa_settings.h"
#include "context/events/event_type.h"
#include "utils/logger.h"
#include "utils/timestamp.h"

#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace orv::test {

// The anchor rules against a site on a real Redis, with the recording events
// distributor. Site: company c1 > project p1 (with empty TDOA settings) >
// location l1 > sublocations s1 and s2; anchor a1 ("ANCHOR") in s1 bound to
// node AA:01 (node id 1, its own parent). The agent started and the node
// announced itself at base(), so the rules judge anchors from warm() on.
class anchor_rules_fixture : public context_fixture {
protected:
    using timestamp = utils::timestamp;

    static constexpr std::int64_t base_ms = 1700000000000;
    static constexpr std::int64_t warm_up_ms = 300000;

    static timestamp at(std::int64_t ms_after_base) { return timestamp::from_milliseconds(base_ms + ms_after_base); }
    static timestamp base() { return at(0); }
    static timestamp warm(std::int64_t ms = 0) { return at(warm_up_ms + ms); }

    void SetUp() override {
        context_fixture::SetUp();
        create_small_site(creator());
        creator().create_sublocation("s2", "l1");
        creator().create_tdoa_settings("p1");
        add_anchor("a1", "ANCHOR", "s1", "AA:01", 1);
        context().get_agent().set_start_time(base());
    }

    // An anchor of project p1, bound to a new node (its own parent, announced at
    // base()) unless the MAC is empty.
    context::anchor add_anchor(const std::string& uid, const std::string& type, const std::string& sublocation,
                               const std::string& mac, int node_id) {
        auto anchor = creator().create_anchor(uid, "Anchor " + uid, type, sublocation, "l1", "p1", "c1");
        if (!mac.empty()) {
            auto node = creator().create_node(mac);
            node.set_node_id(node_id);
            node.set_parent(mac);
            node.set_announce_time(base());
            anchor.set_mac(mac);
        }
        return anchor;
    }

    context::anchor anchor(const std::string& uid = "a1") { return context().get_anchors().get(uid); }
    context::node node(const std::string& mac = "AA:01") { return context().get_nodes().get(mac); }
    context::tdoa_settings settings(const std::string& project_uid = "p1") {
        return context().get_tdoa_settings().get(project_uid);
    }

    template <typename Rule>
    std::unique_ptr<Rule> make_rule() {
        return std::make_unique<Rule>(context(), m_events, m_synchronizer, m_logger);
    }

    // Data key of an anchor's event record.
    static std::string record_key(events::event_type type, const std::string& anchor_uid = "a1") {
        return "anchors:" + anchor_uid + ":" + events::to_string(type) + ":data";
    }
    static std::string record_field(events::event_type type, const std::string& name,
                                    const std::string& anchor_uid = "a1") {
        return field(record_key(type, anchor_uid), name);
    }
    static bool key_exists(const std::string& key) { return redis().command("EXISTS %s", key.c_str()) == "1"; }

    // The rule's record of an anchor, built as the rules build it.
    template <typename Record>
    Record record(const std::string& anchor_uid = "a1") {
        return context::events::make_event_record<Record>(context().get_events(), anchor_uid);
    }
    // Deletes a record through the context, so that no cached copy survives.
    template <typename Record>
    void forget_record(const std::string& anchor_uid = "a1") {
        auto info = record<Record>(anchor_uid);
        info.clear();
        info.remove();
    }

    // Lines of the distributor calls made so far, then forgets them.
    std::vector<std::string> take_lines() {
        auto lines = m_events.lines();
        m_events.clear_calls();
        return lines;
    }

    utils::logger m_logger = make_quiet_logger();
    recording_events_distributor m_events;
    recording_data_synchronizer m_synchronizer{m_logger};
};

} // namespace orv::test
