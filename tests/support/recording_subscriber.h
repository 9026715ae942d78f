/*
 * Implements every context update callback by turning it into one text line and handing it to a
 * single helper, note. note stores the line in heard and the callback's timestamp in stamps, so
 * the two vectors grow together and index i of stamps belongs to index i of heard. When
 * share_journal has been called, note also appends the line, prefixed with the subscriber's name,
 * to the shared vector before updating its own lists. Tests read the public vectors directly and
 * call clear between steps.
 */
#pragma once

#include "context/anchor.h"
#include "context/location.h"
#include "context/module.h"
#include "context/network_settings.h"
#include "context/node.h"
#include "context/sublocation.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "context/trackable.h"
#include "data_synchronization/context_updates_subscriber.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

// A context watcher that writes down what it heard, one line per call:
// "<callback> <id>" where the id is the record's uid (a node's MAC, the uid passed
// to the *_delete_after callbacks; none for the modules and resources callbacks),
// followed by " synchronised" or " not synchronised" for heartbeats. The stamps of
// the calls are kept alongside, in milliseconds since the epoch.
class recording_subscriber : public data_synchronization::context_updates_subscriber {
public:
    // Lines in call order. Tests compare them with exact strings such as "heartbeat a1 not
    // synchronised".
    std::vector<std::string> heard;
    // Runs parallel to heard, one entry per call, taken from the timestamp the callback received
    // and not from the clock.
    std::vector<std::int64_t> stamps;

    // Both lists are emptied together so their indices stay paired. The journal link and the name
    // are kept.
    void clear() {
        heard.clear();
        stamps.clear();
    }

    // Also writes every call to a journal shared with other subscribers, as
    // "<name> <line>", so that the order of calls across subscribers shows.
    void share_journal(std::vector<std::string>& journal, std::string name) {
        // Only a pointer is stored, so the journal must outlive every callback this subscriber
        // receives. Calling again switches to another journal.
        m_journal = &journal;
        m_name = std::move(name);
    }

    void on_anchor_update_after(const context::anchor& a, const timestamp& t) override {
        note("anchor_update_after " + a.get_uid(), t);
    }
    void on_anchor_delete_before(const context::anchor& a, const timestamp& t) override {
        note("anchor_delete_before " + a.get_uid(), t);
    }
    void on_trackable_update_after(const context::trackable& o, const timestamp& t) override {
        note("trackable_update_after " + o.get_uid(), t);
    }
    void on_trackable_delete_before(const context::trackable& o, const timestamp& t) override {
        note("trackable_delete_before " + o.get_uid(), t);
    }
    void on_node_announce(const context::anchor& a, const timestamp& t) override {
        note("node_announce " + a.get_uid(), t);
    }
    void on_heartbeat(const context::anchor& a, bool synchronised, const timestamp& t) override {
        // The flag becomes a suffix, so one anchor can appear with either ending depending on the
        // sync state reported.
        note("heartbeat " + a.get_uid() + (synchronised ? " synchronised" : " not synchronised"), t);
    }
    // The node callbacks receive a context::node and name the record by its MAC instead of a uid.
    void on_bat_parameter_received(const context::node& n, const timestamp& t) override {
        note("bat_parameter_received " + n.get_mac(), t);
    }
    void on_node_delete_before(const context::node& n, const timestamp& t) override {
        note("node_delete_before " + n.get_mac(), t);
    }
    void on_location_update_after(const context::location& l, const timestamp& t) override {
        note("location_update_after " + l.get_uid(), t);
    }
    void on_location_delete_before(const context::location& l, const timestamp& t) override {
        note("location_delete_before " + l.get_uid(), t);
    }
    // The delete_after callbacks get only the uid, yet their line has the same shape as the other
    // callbacks' lines.
    void on_location_delete_after(const std::string& uid, const timestamp& t) override {
        note("location_delete_after " + uid, t);
    }
    void on_sublocation_update_after(const context::sublocation& s, const timestamp& t) override {
        note("sublocation_update_after " + s.get_uid(), t);
    }
    void on_sublocation_delete_before(const context::sublocation& s, const timestamp& t) override {
        note("sublocation_delete_before " + s.get_uid(), t);
    }
    void on_sublocation_delete_after(const std::string& uid, const timestamp& t) override {
        note("sublocation_delete_after " + uid, t);
    }
    void on_tdoa_settings_update_after(const context::tdoa_settings& s, const timestamp& t) override {
        note("tdoa_settings_update_after " + s.get_uid(), t);
    }
    void on_tdoa_settings_delete_before(const context::tdoa_settings& s, const timestamp& t) override {
        note("tdoa_settings_delete_before " + s.get_uid(), t);
    }
    void on_tdoa_schedule_update_after(const context::tdoa_schedule& s, const timestamp& t) override {
        note("tdoa_schedule_update_after " + s.get_uid(), t);
    }
    void on_tdoa_schedule_delete_before(const context::tdoa_schedule& s, const timestamp& t) override {
        note("tdoa_schedule_delete_before " + s.get_uid(), t);
    }
    void on_network_settings_update_after(const context::network_settings& s, const timestamp& t) override {
        note("network_settings_update_after " + s.get_uid(), t);
    }
    void on_network_settings_delete_before(const context::network_settings& s, const timestamp& t) override {
        note("network_settings_delete_before " + s.get_uid(), t);
    }
    void on_module_update_after(const context::module& m, const timestamp& t) override {
        note("module_update_after " + m.get_uid(), t);
    }
    void on_module_delete_before(const context::module& m, const timestamp& t) override {
        note("module_delete_before " + m.get_uid(), t);
    }
    // No record is passed, so the line is the callback name alone, with no trailing space.
    void on_modules_info_updated(const timestamp& t) override { note("modules_info_updated", t); }
    void on_system_resources_updated(const timestamp& t) override { note("system_resources_updated", t); }

private:
    // Takes the line by value so it can be moved into heard after the journal copy is made. With
    // name "a" and a location uid "l1", the journal gets "a location_update_after l1" and heard
    // gets "location_update_after l1".
    void note(std::string line, const timestamp& t) {
        if (m_journal != nullptr) {
            m_journal->push_back(m_name + " " + line);
        }
        heard.push_back(std::move(line));
        stamps.push_back(t.milliseconds_since_epoch());
    }

    // Null until share_journal is called; not owned.
    std::vector<std::string>* m_journal = nullptr;
    std::string m_name;
};

} // namespace orv::test
