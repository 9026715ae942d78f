#pragma once

#include "constants/constants.h"
#include "events/events_distributor.h"
#include "events/shm_status_sender.h"
#include "utils/timer.h"

#include <boost/signals2/signal.hpp>
#include <json/json.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orv {
class localserver;
namespace context {
class accessor;
class shm_status;
} // namespace context
namespace monitor_server {
class monitor_server;
}
namespace utils {
class events_loop;
class logger;
} // namespace utils
} // namespace orv

namespace orv::events {

// Updates the event record, queues the event's JSON text for the monitor server
// and writes a trace line; for anchor set and clear also keeps the anchor's shm
// status and puts its alarm list to the local server. The puts go out from the
// shm status sender's thread; an alarm list that the local server did not accept
// is put again, as it is then, on a retry timer tick: the first two retries one
// retry period apart, then twice as far apart each time, at most a minute.
class events_distributor_impl : public events_distributor {
public:
    struct state {
        enum enum_ : std::uint32_t { set = 0, clear = 1 };
        // "SET" / "CLEAR"
        static const std::string& to_string(enum_ value);
    };
    using optional_state = boost::optional<state::enum_>;
    using sublocation_paired_event_clear_signal =
        boost::signals2::signal<void(const context::sublocation&, event_record&, event_record&, const timestamp&)>;

    events_distributor_impl(std::string agent_uid, monitor_server::monitor_server& monitor_server,
                            const shm_status_sender::client_factory& make_local_server,
                            context::accessor& context, utils::logger& logger, utils::events_loop& events_loop,
                            const std::atomic<bool>& should_stop,
                            std::chrono::milliseconds retry_period = constants::request_retry_period);
    // The same with a sender that its owner keeps beyond the distributor, so that
    // its drain at a stop runs while the owner takes down the rest.
    events_distributor_impl(std::string agent_uid, monitor_server::monitor_server& monitor_server,
                            shm_status_sender& shm_status_sender, context::accessor& context,
                            utils::logger& logger, utils::events_loop& events_loop,
                            std::chrono::milliseconds retry_period = constants::request_retry_period);
    ~events_distributor_impl() override;

    connection do_on_sublocation_paired_event_clear(const sublocation_paired_event_clear_slot& slot) override;

    // A random identifier in its 22-character short form.
    static std::string generate_uid();

    // The event messages; record must be raised.
    Json::Value form_server_json(const event_record& record, event_severity severity, const timestamp& t,
                                 const optional_state& state, const std::string& message) const;
    Json::Value form_json(const context::module& module, const event_record& record, event_severity severity,
                          const timestamp& t, const optional_state& state, const std::string& message) const;
    Json::Value form_json(const context::node& node, const event_record& record, event_severity severity,
                          const timestamp& t, const optional_state& state, const std::string& message,
                          const optional_battery_reading& battery) const;
    Json::Value form_json(const context::trackable& trackable, const event_record& record,
                          event_severity severity, const timestamp& t, const optional_state& state,
                          const std::string& message, const optional_battery_reading& battery) const;
    Json::Value form_json(const context::anchor& anchor, const event_record& record, event_severity severity,
                          const timestamp& t, const optional_state& state, const std::string& message,
                          const optional_battery_reading& battery) const;
    Json::Value form_json(const context::sublocation& sublocation, const event_record& record,
                          event_severity severity, const timestamp& t, const optional_state& state,
                          const std::string& message) const;
    // The names of the status's events, in the status's own order.
    static std::vector<std::string> form_shm_events(const context::shm_status& status);

    // Puts again the current alarm list of every anchor whose last put failed
    // and whose back-off has passed, and takes the anchors whose latest list was
    // accepted off the list of unaccepted ones in Redis; run by the retry timer.
    void retry_shm_statuses();
    // Puts the current alarm list of every anchor that Redis lists as not
    // accepted yet (left by an earlier run); run once the site is loaded.
    void put_unaccepted_shm_statuses();
    // Anchors whose alarm list still waits for a successful put.
    std::set<std::string> get_shm_statuses_to_retry() const { return m_shm_status_sender.unaccepted(); }
    // Waits until no alarm list waits to be put or is being put; false on time-out.
    bool wait_for_shm_status_puts(std::chrono::milliseconds timeout) const {
        return m_shm_status_sender.wait_until_idle(timeout);
    }

protected:
    void do_distribute(event_verb verb, const event_subject& subject, event_record& record, event_severity severity,
                       const timestamp& t, const event_extras& extras) override;
    void do_distribute_paired(event_verb verb, const event_subject& subject, event_record& on_record,
                              event_record& off_record, event_severity severity, const timestamp& t,
                              const event_extras& extras) override;

private:
    // The subject's message; a server or module event sent once has no state.
    Json::Value subject_json(const event_subject& subject, const event_record& record, event_severity severity,
                             const timestamp& t, const optional_state& state, const event_extras& extras) const;
    // The subject as the trace line names it: a module's name, the uid of the
    // others, nothing for the server.
    static std::string trace_subject(const event_subject& subject);
    Json::Value common_json(const std::string& subject, const std::string& subject_uid,
                            const event_record& record, event_severity severity, const timestamp& t,
                            const optional_state& state, const std::string& message) const;
    // Queues the event; `after_queued` runs once it is queued.
    void send(const Json::Value& json, std::function<void()> after_queued = {});
    // Runs `verb` with the record's writes and its event in one batch: Redis
    // stores the record and holds the event in one transaction, or refuses
    // both, whether or not a batch is open already (a rule woken by a timer).
    template <typename Verb>
    void in_one_batch(Verb verb);
    void distribute_now(event_verb verb, const event_subject& subject, event_record& record,
                        event_severity severity, const timestamp& t, const event_extras& extras);
    void distribute_paired_now(event_verb verb, const event_subject& subject, event_record& on_record,
                               event_record& off_record, event_severity severity, const timestamp& t,
                               const event_extras& extras);
    // Puts the anchor's alarm list as its status has it when called.
    std::function<void()> alarm_list_put(const std::string& anchor_uid);
    // Set step 1: refresh a raised record, raise a new one.
    static void raise(event_record& record, const timestamp& t);
    static optional_state send_state(event_severity severity);
    void post_shm_status(const std::string& anchor_uid, const context::shm_status& status);
    // Removes the anchors whose latest list was accepted from Redis's list of unaccepted ones.
    void note_accepted_shm_statuses();
    void trace(const char* prefix, const event_record& record, event_severity severity,
               const std::string& subject = std::string());

    std::string m_agent_uid;
    monitor_server::monitor_server& m_monitor_server;
    context::accessor& m_context;
    utils::logger& m_logger;
    sublocation_paired_event_clear_signal m_sublocation_paired_event_clear_signal;
    // Retry timer ticks since each failed anchor was last put.
    std::map<std::string, unsigned> m_shm_status_retry_ticks;
    unsigned m_max_shm_status_retry_ticks;
    // Owned when the distributor was given a factory; its drain then ends
    // (abandoning a put in progress) before the rest goes.
    std::unique_ptr<shm_status_sender> m_own_shm_status_sender;
    shm_status_sender& m_shm_status_sender;
    utils::timer::ptr m_shm_status_retry_timer;
};

} // namespace orv::events
