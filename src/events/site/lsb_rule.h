#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/events_distributor.h"

#include <string>

namespace orv::events {

// A site's record of the location service on its sync masters, of LSB_STARTED
// or LSB_STOPPED. "site_is_deleting" marks a site whose deletion has begun.
class lsb_service_record : public context::events::event_record {
public:
    lsb_service_record(const std::string& sublocation_uid, event_type type, redis::context& redis_context,
                       context::accessor& context);

    bool get_site_is_deleting() const;
    void set_site_is_deleting(bool value);

private:
    redis::bool_wrapper m_site_is_deleting;
};

// The record of one of the two kinds, fixed at compile time.
template <event_type Type>
class lsb_service_record_of : public lsb_service_record {
public:
    struct keys {
        static std::string prefix(const std::string& owner) { return event_record::keys::prefix(owner, Type); }
        static redis::key data(const std::string& owner) { return event_record::keys::data(owner, Type); }
    };

    lsb_service_record_of(const std::string& sublocation_uid, redis::context& redis_context,
                          context::accessor& context)
        : lsb_service_record(sublocation_uid, Type, redis_context, context) {}
};

// The location service runs on every sync master of the site.
using lsb_started_record = lsb_service_record_of<LSB_STARTED>;
// The location service has stopped on every sync master of the site.
using lsb_stopped_record = lsb_service_record_of<LSB_STOPPED>;

// What the start and stop rules of the location service share: both judge a
// sublocation by the synchronisation masters that the TDOA settings of its
// project list and that belong to it. A master runs when its node's
// sync-frame address is not "0000". Each rule keeps a record of its own kind;
// once the masters agree with the rule, it moves the pair (LSB_STOPPED on,
// LSB_STARTED off) with its verb, unless its record is raised already or its
// site is being deleted.
class lsb_rule : public context_rule {
public:
    // The rule of `type` moves the pair with `verb`.
    lsb_rule(context::accessor& context, events_distributor& distributor,
             data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
             event_type type, event_verb verb);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override;
    // Marks the rule's record: the site's deletion has begun.
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    // Clears the rule's record locally (nothing is sent) and removes it.
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;

    // Judges the sublocation against the masters of these settings.
    void recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                     const timestamp& t);

    static const std::string& stopped_address();

protected:
    // What the walk over the masters knows of one of them: its anchor or its
    // node is unknown, or its location service runs or has stopped.
    enum class master_state { unknown, running, stopped };

    // Whether a master in this state agrees with the rule; the walk stops at
    // the first master that does not.
    virtual bool agrees(master_state state) const = 0;

    lsb_started_record start_record(const std::string& sublocation_uid);
    lsb_stopped_record stop_record(const std::string& sublocation_uid);
    // Sets or clears the pair of the sublocation.
    void distribute_pair(event_verb verb, const context::sublocation& sublocation, const timestamp& t);

private:
    // The record of the rule's own kind.
    lsb_service_record own_record(const std::string& sublocation_uid);
    // True when at least one master belongs to the sublocation and every
    // master walked agrees.
    bool masters_agree(const context::sublocation& sublocation, const context::tdoa_settings& settings) const;

    event_verb m_verb;
};

} // namespace orv::events
