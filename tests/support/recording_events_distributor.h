/*
 * Stands in for the events distributor in rule tests. The two do_distribute entry points dispatch
 * on the verb to private operations. Each operation first honours fail_next, then changes the
 * event_record it was given, then appends one entry to calls. Ids come from a single counter
 * shared by all operations: one is used by every send, every raise of a record that is not raised,
 * and every clear_paired whose on record is not raised. Only clear_paired on a sublocation subject
 * fires the paired-clear signal, after its call is recorded and before the on record is cleared.
 */
#pragma once

#include "context/anchor.h"
#include "context/module.h"
#include "context/node.h"
#include "context/sublocation.h"
#include "context/trackable.h"
#include "events/events_distributor.h"
#include "utils/exceptions.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// An events distributor for rule tests: it changes the records as the real one
// does (send stamps a new id, set raises or refreshes, clear needs a raised
// record, paired operations end the opposite record and emit the paired-clear
// signal) and writes down every call, but sends nothing anywhere. Identifiers
// are "id-1", "id-2", ... in the order they are handed out.
class recording_events_distributor : public events::events_distributor {
public:
    // One recorded operation. type is read after the operation from the record it wrote (the on
    // record for set_paired, the off record for clear_paired), and other_type from the opposite
    // record.
    struct call {
        std::string operation;    // "send", "set", "clear", "set_paired", "clear_paired"
        std::string subject;      // "SERVER", "MODULE", "NODE", "TO", "WIN", "SITE"
        std::string subject_uid;  // empty for the server; a node's MAC
        events::event_type type = events::_unknown;       // the record sent
        events::event_type other_type = events::_unknown; // paired: the opposite record
        events::event_severity severity = events::INFO;
        // The call's timestamp, in milliseconds since the epoch.
        std::int64_t time_ms = 0;
        std::string id;           // the sent record's id
        std::string message;
        // Filled only by send; every other operation stores none.
        optional_battery_reading battery;

        // "<operation> <subject>[ <subject uid>] <kind> <severity>[ <message>]"
        std::string line() const {
            // Gives text such as "set MODULE m1 <type> <severity> text"; other_type, the time, the
            // id and the battery do not appear, so line comparisons ignore them.
            std::string text = operation + " " + subject;
            if (!subject_uid.empty()) {
                text += " " + subject_uid;
            }
            text += " " + events::to_string(type) + " " + events::to_string(severity);
            if (!message.empty()) {
                text += " " + message;
            }
            return text;
        }
    };

    // An entry is appended only after the record has been changed, so a call that fails through
    // fail_next leaves no entry.
    std::vector<call> calls;
    // When set, the next call throws this message (as orv::exception) before
    // touching anything, and the text is reset.
    std::string fail_next;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            out.push_back(c.line());
        }
        return out;
    }
    void clear_calls() { calls.clear(); }

    connection do_on_sublocation_paired_event_clear(const sublocation_paired_event_clear_slot& slot) override {
        // at_back makes the slots run in the order they were connected.
        return m_signal.connect(slot, boost::signals2::at_back);
    }

protected:
    void do_distribute(events::event_verb verb, const events::event_subject& subject, event_record& info,
                       events::event_severity severity, const timestamp& t, const event_extras& extras) override {
        switch (verb) {
        case events::event_verb::send:
            send(info, severity, t, subject.get_name(), subject_uid(subject), extras.message, extras.battery);
            return;
        case events::event_verb::set:
            set(info, severity, t, subject.get_name(), subject_uid(subject), extras.message);
            return;
        case events::event_verb::clear:
            clear(info, severity, t, subject.get_name(), subject_uid(subject), extras.message);
            return;
        }
    }
    void do_distribute_paired(events::event_verb verb, const events::event_subject& subject, event_record& on,
                              event_record& off, events::event_severity severity, const timestamp& t,
                              const event_extras& extras) override {
        if (verb == events::event_verb::set) {
            set_paired(on, off, severity, t, subject.get_name(), subject_uid(subject), extras.message);
        } else if (verb == events::event_verb::clear) {
            // Only a sublocation subject hands its sublocation on; every other subject passes
            // null, and clear_paired then fires no signal.
            const bool site = subject.get_kind() == events::event_subject::kind::sublocation;
            clear_paired(site ? &subject.get_sublocation() : nullptr, on, off, severity, t, subject.get_name(),
                         subject_uid(subject), extras.message);
        } else {
            // A paired send is rejected with an exception before any record or call is touched.
            ORV_THROW_MSG("a paired event is set or cleared, never sent");
        }
    }

private:
    // Empty for the server, a node's MAC, the uid of the others.
    static std::string subject_uid(const events::event_subject& subject) {
        using kind = events::event_subject::kind;
        switch (subject.get_kind()) {
        case kind::server:
            return std::string();
        case kind::module:
            return subject.get_module().get_uid();
        case kind::node:
            return subject.get_node().get_mac();
        case kind::trackable:
            return subject.get_trackable().get_uid();
        case kind::anchor:
            return subject.get_anchor().get_uid();
        case kind::sublocation:
            return subject.get_sublocation().get_uid();
        }
        return std::string();
    }

    void check_failure() {
        if (!fail_next.empty()) {
            // The message is copied, then cleared before the throw, so only one call fails: with
            // fail_next set to "x", the next call throws "x" and the one after runs normally.
            const auto message = fail_next;
            fail_next.clear();
            ORV_THROW_MSG(message);
        }
    }

    // Pre-increment makes the first id "id-1".
    std::string next_id() { return "id-" + std::to_string(++m_last_id); }

    void record(const char* operation, const std::string& subject, const std::string& subject_uid,
                const event_record& info, events::event_type other, events::event_severity severity,
                const timestamp& t, const std::string& id, const std::string& message,
                const optional_battery_reading& battery) {
        calls.push_back({operation, subject, subject_uid, info.get_type(), other, severity,
                         t.milliseconds_since_epoch(), id, message, battery});
    }

    void raise(event_record& info, const timestamp& t) {
        // A raised record keeps its id and only its raise time moves; a record that is not raised
        // gets a fresh id.
        if (info.is_raised()) {
            info.set_raise_time(t);
        } else {
            info.set(next_id(), t);
        }
    }

    void send(event_record& info, events::event_severity severity, const timestamp& t, const char* subject,
              const std::string& subject_uid, const std::string& message, const optional_battery_reading& battery) {
        check_failure();
        // Always a fresh id, even when the record was already raised.
        info.set(next_id(), t);
        record("send", subject, subject_uid, info, events::_unknown, severity, t, info.get_id(), message, battery);
    }

    void set(event_record& info, events::event_severity severity, const timestamp& t, const char* subject,
             const std::string& subject_uid, const std::string& message) {
        check_failure();
        raise(info, t);
        record("set", subject, subject_uid, info, events::_unknown, severity, t, info.get_id(), message,
               boost::none);
    }

    void clear(event_record& info, events::event_severity severity, const timestamp& t, const char* subject,
               const std::string& subject_uid, const std::string& message) {
        check_failure();
        // Taken before clear(), so the entry still shows the id that was ended.
        const auto id = info.get_id(); // fails for a record that is not raised, as the real one does
        info.clear();
        record("clear", subject, subject_uid, info, events::_unknown, severity, t, id, message, boost::none);
    }

    void set_paired(event_record& on, event_record& off, events::event_severity severity, const timestamp& t,
                    const char* subject, const std::string& subject_uid, const std::string& message) {
        check_failure();
        raise(on, t);
        // The opposite record is ended without using an id; an off record that is not raised is
        // left as it is.
        if (off.is_raised()) {
            off.clear();
        }
        record("set_paired", subject, subject_uid, on, off.get_type(), severity, t, on.get_id(), message,
               boost::none);
    }

    void clear_paired(const context::sublocation* sublocation, event_record& on, event_record& off,
                      events::event_severity severity, const timestamp& t, const char* subject,
                      const std::string& subject_uid, const std::string& message) {
        check_failure();
        // The off record inherits the on record's id when there is one, so set_paired followed by
        // clear_paired shows "id-1" for both; otherwise a new id is used.
        off.set(on.is_raised() ? on.get_id() : next_id(), t);
        record("clear_paired", subject, subject_uid, off, on.get_type(), severity, t, off.get_id(), message,
               boost::none);
        // Fired while the on record is still raised, so slots see both records as they stand at
        // the switch.
        if (sublocation != nullptr) {
            m_signal(*sublocation, on, off, t);
        }
        if (on.is_raised()) {
            on.clear();
        }
    }

    // Counts every id handed out and is never reset, not even by clear_calls.
    int m_last_id = 0;
    boost::signals2::signal<void(const context::sublocation&, event_record&, event_record&, const timestamp&)> m_signal;
};

} // namespace orv::test
