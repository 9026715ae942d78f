/*
 * Turns each verb on an event record into a JSON event for the monitor server, while keeping the
 * record and, for anchors, the anchor's alarm list in the context. Each distribute call runs
 * inside one batch opened on both the context and the monitor server, so a record's change and its
 * event are kept or dropped together. An anchor's alarm list is put to the local server through
 * the shm status sender once its event is queued. A repeating timer marks accepted puts in the
 * context and retries refused ones with growing waits. Messages are built by common_json plus
 * fields for each kind of subject, and a paired clear on a sublocation also fires the sublocation
 * clear signal.
 */
#include "events/events_distributor_impl.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/location.h"
#include "context/module.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/project.h"
#include "context/shm_status.h"
#include "context/sublocation.h"
#include "context/trackable.h"
#include "clients/localserver.h"
#include "metrics/agent_metrics.h"
#include "monitor_server/monitor_server.h"
#include "utils/events_loop.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/uuid.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace orv::events {

namespace {
// Empty text becomes JSON null, so an empty hardware or firmware string is sent as null rather
// than as an empty string.
Json::Value text_or_null(const std::string& text) { return text.empty() ? Json::Value() : Json::Value(text); }

Json::Value optional_or_null(const boost::optional<std::string>& text) {
    return text ? Json::Value(*text) : Json::Value();
}

// The longest wait between two puts of a refused alarm list.
constexpr std::chrono::milliseconds max_shm_status_retry_wait = std::chrono::minutes(1);

// Converts the one-minute cap into timer ticks, clamping the period to at least 1 ms and the
// result to at least one tick. A 5 s period gives 60000 / 5000 = 12 ticks, and a 2 min period
// gives 0, which is raised to 1.
unsigned max_retry_ticks(std::chrono::milliseconds retry_period) {
    return static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(
        1, max_shm_status_retry_wait / std::max(retry_period, std::chrono::milliseconds(1))));
}

// Only a present reading adds pr and mv; without one the keys are left out rather than set to
// null.
void add_battery(Json::Value& data, const events_distributor::optional_battery_reading& battery) {
    if (battery) {
        data["pr"] = battery->pr;
        data["mv"] = battery->mv;
    }
}

} // namespace

const std::string& events_distributor_impl::state::to_string(enum_ value) {
    static const std::string set_text = "SET";
    static const std::string clear_text = "CLEAR";
    // Any value other than clear, set included, is printed as SET.
    return value == clear ? clear_text : set_text;
}

// This form builds and owns its shm status sender from the local-server factory and points
// m_shm_status_sender at it. The retry timer starts repeating every retry_period from
// construction.
events_distributor_impl::events_distributor_impl(std::string agent_uid,
                                                 monitor_server::monitor_server& monitor_server,
                                                 const shm_status_sender::client_factory& make_local_server,
                                                 context::accessor& context, utils::logger& logger,
                                                 utils::events_loop& events_loop,
                                                 const std::atomic<bool>& should_stop,
                                                 std::chrono::milliseconds retry_period)
    : m_agent_uid(std::move(agent_uid)), m_monitor_server(monitor_server), m_context(context), m_logger(logger),
      m_max_shm_status_retry_ticks(max_retry_ticks(retry_period)),
      m_own_shm_status_sender(std::make_unique<shm_status_sender>(make_local_server, should_stop)),
      m_shm_status_sender(*m_own_shm_status_sender),
      m_shm_status_retry_timer(events_loop.repeat_action(
          retry_period, [this](const timestamp&) { retry_shm_statuses(); })) {}

// Uses a sender owned elsewhere, which must outlive this object since only a reference is kept; no
// sender of its own is created.
events_distributor_impl::events_distributor_impl(std::string agent_uid,
                                                 monitor_server::monitor_server& monitor_server,
                                                 shm_status_sender& shm_status_sender,
                                                 context::accessor& context, utils::logger& logger,
                                                 utils::events_loop& events_loop,
                                                 std::chrono::milliseconds retry_period)
    : m_agent_uid(std::move(agent_uid)), m_monitor_server(monitor_server), m_context(context), m_logger(logger),
      m_max_shm_status_retry_ticks(max_retry_ticks(retry_period)), m_shm_status_sender(shm_status_sender),
      m_shm_status_retry_timer(events_loop.repeat_action(
          retry_period, [this](const timestamp&) { retry_shm_statuses(); })) {}

events_distributor_impl::~events_distributor_impl() = default;

// Each call gives a fresh short uuid string, used as an event id.
std::string events_distributor_impl::generate_uid() { return utils::uuid::generate().to_short_string(); }

// --- the verbs' shared steps ---

void events_distributor_impl::raise(event_record& record, const timestamp& t) {
    // A raised record keeps its id and only has its raise time moved to t, so a refreshed alarm
    // stays the same event downstream; a record that is not raised gets a new id.
    if (record.is_raised()) {
        record.set_raise_time(t);
    } else {
        record.set(generate_uid(), t);
    }
}

events_distributor_impl::optional_state events_distributor_impl::send_state(event_severity severity) {
    // Only INFO one-shot events carry SET; any other severity is sent with CLEAR as its state.
    return severity == INFO ? state::set : state::clear;
}

void events_distributor_impl::send(const Json::Value& json, std::function<void()> after_queued) {
    // Counted, and its alarm list put, once the event is queued: within a batch
    // that is once Redis has stored the record it reflects.
    m_monitor_server.send_event(utils::json_to_string(json),
                                [type = json["type"].asString(), state = json["state"].asString(),
                                 after = std::move(after_queued)] {
                                    // The type and state are copied out of json because the
                                    // callback may run after json is gone.
                                    metrics::agent_metrics::process().event_queued(type, state);
                                    // After is empty for every event that has no alarm list to
                                    // put.
                                    if (after) {
                                        after();
                                    }
                                });
}

void events_distributor_impl::trace(const char* prefix, const event_record& record, event_severity severity,
                                    const std::string& subject) {
    // Nothing is formatted unless verbose logging is on.
    if (!m_logger.is_verbose()) {
        return;
    }
    auto line = m_logger << prefix;
    // The line is built on one logger stream object; a server subject passes an empty subject, so
    // only the type and severity are written for it.
    line << to_string(record.get_type()) << ", " << to_string(severity);
    if (!subject.empty()) {
        line << ", " << subject;
    }
}

// --- the verbs ---

template <typename Verb>
void events_distributor_impl::in_one_batch(Verb verb) {
    // The context's batch opens first, and the batches close in the same order below.
    m_context.begin_batch();
    m_monitor_server.begin_batch();
    // Each end runs, whatever the verb or the other end does; the first failure is thrown.
    std::exception_ptr failure;
    try {
        verb();
    } catch (...) {
        failure = std::current_exception();
    }
    // The context ends before the monitor server, so a refused record batch can drop its events
    // before the monitor server's batch is ended.
    try {
        m_context.end_batch();
    } catch (...) {
        // Refused, or of an outcome nobody knows (when this batch is the
        // outermost): the events go with their records.
        m_monitor_server.drop_unkept_batch_events();
        if (!failure) {
            failure = std::current_exception();
        }
    }
    try {
        m_monitor_server.end_batch();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    // The verb's own failure takes precedence over a failure of either end.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void events_distributor_impl::do_distribute(event_verb verb, const event_subject& subject, event_record& record,
                                            event_severity severity, const timestamp& t,
                                            const event_extras& extras) {
    in_one_batch([&] { distribute_now(verb, subject, record, severity, t, extras); });
}

void events_distributor_impl::distribute_now(event_verb verb, const event_subject& subject, event_record& record,
                                             event_severity severity, const timestamp& t,
                                             const event_extras& extras) {
    // Only anchor subjects keep an alarm list in the context's shm statuses.
    const bool alarm_list = subject.get_kind() == event_subject::kind::anchor;
    switch (verb) {
    case event_verb::send: {
        // Every send stamps the record with a new id and the time t, whatever its previous state.
        record.set(generate_uid(), t);
        // Server and module events pass no state, and common_json then writes SET for them; other
        // subjects get SET for INFO and CLEAR for any other severity.
        const bool stateless =
            subject.get_kind() == event_subject::kind::server || subject.get_kind() == event_subject::kind::module;
        send(subject_json(subject, record, severity, t, stateless ? optional_state() : send_state(severity), extras));
        trace("SEND:  ", record, severity, trace_subject(subject));
        return;
    }
    case event_verb::set: {
        raise(record, t);
        const auto json = subject_json(subject, record, severity, t, state::set, extras);
        if (!alarm_list) {
            send(json);
        } else {
            const auto& anchor_uid = subject.get_anchor().get_uid();
            // The status gains the type before the send, so the put that runs once the event is
            // queued forms a list that includes this kind.
            auto status = m_context.get_shm_statuses().get(anchor_uid);
            status.add_event(record.get_type());
            send(json, alarm_list_put(anchor_uid));
        }
        trace("SET:   ", record, severity, trace_subject(subject));
        return;
    }
    case event_verb::clear: {
        // The json is formed before the record is cleared, so the CLEAR event still carries the
        // raised record's id.
        const auto json = subject_json(subject, record, severity, t, state::clear, extras);
        if (!alarm_list) {
            record.clear();
            send(json);
        } else {
            const auto& anchor_uid = subject.get_anchor().get_uid();
            auto status = m_context.get_shm_statuses().get(anchor_uid);
            status.remove_event(record.get_type());
            record.clear();
            send(json, alarm_list_put(anchor_uid));
        }
        trace("CLEAR: ", record, severity, trace_subject(subject));
        return;
    }
    }
}

void events_distributor_impl::do_distribute_paired(event_verb verb, const event_subject& subject,
                                                   event_record& on_record, event_record& off_record,
                                                   event_severity severity, const timestamp& t,
                                                   const event_extras& extras) {
    in_one_batch([&] { distribute_paired_now(verb, subject, on_record, off_record, severity, t, extras); });
}

void events_distributor_impl::distribute_paired_now(event_verb verb, const event_subject& subject,
                                                    event_record& on_record, event_record& off_record,
                                                    event_severity severity, const timestamp& t,
                                                    const event_extras& extras) {
    switch (verb) {
    // On set, on_record is raised or refreshed and sent, then off_record is ended if it was
    // raised; since no state is passed, the message carries SET.
    case event_verb::set:
        raise(on_record, t);
        send(subject_json(subject, on_record, severity, t, boost::none, extras));
        if (off_record.is_raised()) {
            off_record.clear();
        }
        trace("SEND/SET:  ", on_record, severity, trace_subject(subject));
        return;
    case event_verb::clear:
        // On clear, the off event reuses the on record's id while that record is raised, which
        // ties the two events together; otherwise it gets a new id.
        off_record.set(on_record.is_raised() ? on_record.get_id() : generate_uid(), t);
        send(subject_json(subject, off_record, severity, t, boost::none, extras));
        if (subject.get_kind() == event_subject::kind::sublocation) {
            // Slots run before on_record is cleared below, so they still see it raised.
            m_sublocation_paired_event_clear_signal(subject.get_sublocation(), on_record, off_record, t);
        }
        if (on_record.is_raised()) {
            on_record.clear();
        }
        trace("SEND/CLEAR:", off_record, severity, trace_subject(subject));
        return;
    case event_verb::send:
        break;
    }
    // Reached only for send, which breaks out of the switch.
    ORV_THROW_MSG("a paired event is set or cleared, never sent");
}

// A module is traced by its name, every other object by its uid, and the server by nothing.
std::string events_distributor_impl::trace_subject(const event_subject& subject) {
    switch (subject.get_kind()) {
    case event_subject::kind::server:
        return std::string();
    case event_subject::kind::module:
        return subject.get_module().get_name();
    case event_subject::kind::node:
        return subject.get_node().get_uid();
    case event_subject::kind::trackable:
        return subject.get_trackable().get_uid();
    case event_subject::kind::anchor:
        return subject.get_anchor().get_uid();
    case event_subject::kind::sublocation:
        return subject.get_sublocation().get_uid();
    }
    return std::string();
}

events_distributor::connection
events_distributor_impl::do_on_sublocation_paired_event_clear(const sublocation_paired_event_clear_slot& slot) {
    // With at_back, slots run in the order they were connected.
    return m_sublocation_paired_event_clear_signal.connect(slot, boost::signals2::at_back);
}

// --- alarm lists ---

std::vector<std::string> events_distributor_impl::form_shm_events(const context::shm_status& status) {
    std::vector<std::string> names;
    // Returning true walks every event type in the status, in the order for_each_event gives them.
    status.for_each_event([&names](orv::events::event_type type) {
        names.push_back(to_string(type));
        return true;
    });
    return names;
}

std::function<void()> events_distributor_impl::alarm_list_put(const std::string& anchor_uid) {
    // The list as it is once the event is queued: the latest one, if a later
    // event of the same batch changed it again.
    return [this, anchor_uid] {
        // An anchor deleted later in the same batch has no list left to put.
        if (const auto status = m_context.get_shm_statuses().try_get(anchor_uid)) {
            post_shm_status(anchor_uid, *status);
        }
    };
}

void events_distributor_impl::post_shm_status(const std::string& anchor_uid, const context::shm_status& status) {
    // Puts the list of event-type names; any exception from forming the list reaches the caller.
    m_shm_status_sender.put(anchor_uid, form_shm_events(status));
}

void events_distributor_impl::retry_shm_statuses() {
    // What the local server accepted since the last tick is marked in the context before failures
    // are looked at.
    note_accepted_shm_statuses();
    const auto failed = m_shm_status_sender.failed();
    // Counters of anchors that are no longer failing are dropped, so a later failure starts
    // counting from zero.
    for (auto it = m_shm_status_retry_ticks.begin(); it != m_shm_status_retry_ticks.end();) {
        it = failed.count(it->first) != 0 ? std::next(it) : m_shm_status_retry_ticks.erase(it);
    }
    for (const auto& [anchor_uid, failures] : failed) {
        // The first two retries one tick apart, then twice as far apart each time.
        const unsigned wait = failures <= 2 ? 1u
                                            : std::min(m_max_shm_status_retry_ticks,
                                                       1u << std::min(failures - 2, 16u));
        // The counter counts ticks since the last try. Five failures wait min(cap, 1 << 3) = 8
        // ticks. With a 5 s period (cap 12), seven failures wait min(12, 32) = 12. Capping the
        // shift at 16 keeps the 1 << n from overflowing.
        if (++m_shm_status_retry_ticks[anchor_uid] < wait) {
            continue;
        }
        // The counter is reset before the try, so the next failure waits its full count again.
        m_shm_status_retry_ticks.erase(anchor_uid);
        auto status = m_context.get_shm_statuses().try_get(anchor_uid);
        if (!status) {
            // The anchor is gone, and its alarm list with it.
            m_shm_status_sender.forget(anchor_uid);
            continue;
        }
        try {
            post_shm_status(anchor_uid, *status);
        } catch (...) {
            // A list that cannot be formed now will not be formed later either.
            m_shm_status_sender.forget(anchor_uid);
            m_logger.log_exception();
        }
    }
}

void events_distributor_impl::note_accepted_shm_statuses() {
    // Takes the anchors the sender reports as accepted; with none there is no batch to open.
    const auto accepted = m_shm_status_sender.take_accepted();
    if (accepted.empty()) {
        return;
    }
    // One round trip for them all. An anchor whose removal fails stays listed
    // and only has its list put once more at the next start.
    m_context.begin_batch();
    try {
        for (const auto& anchor_uid : accepted) {
            context::shm_status::set_accepted(m_context, anchor_uid);
        }
    } catch (...) {
        // The batch is ended on failure too, so the context is not left in an open batch, and the
        // error then reaches the timer's caller.
        m_context.end_batch();
        throw;
    }
    m_context.end_batch();
}

void events_distributor_impl::put_unaccepted_shm_statuses() {
    // Puts again every list that the context still marks as unaccepted; an anchor that is gone is
    // simply marked accepted.
    for (const auto& anchor_uid : context::shm_status::get_unaccepted(m_context)) {
        auto status = m_context.get_shm_statuses().try_get(anchor_uid);
        if (!status) {
            // The anchor is gone, and its alarm list with it.
            context::shm_status::set_accepted(m_context, anchor_uid);
            continue;
        }
        try {
            post_shm_status(anchor_uid, *status);
        } catch (...) {
            // Left listed: a later start may form it.
            m_logger.log_exception();
        }
    }
}

// --- messages ---

Json::Value events_distributor_impl::common_json(const std::string& subject, const std::string& subject_uid,
                                                 const event_record& record, event_severity severity,
                                                 const timestamp& t, const optional_state& state,
                                                 const std::string& message) const {
    // Every event shares these keys. Data is always an object and holds a message only when the
    // message is not empty; state defaults to SET when none is given.
    Json::Value json(Json::objectValue);
    json["subject"] = subject;
    json["server_uid"] = m_agent_uid;
    json["subject_uid"] = subject_uid;
    json["timestamp"] = t.to_json_string();
    json["uid"] = record.get_id();
    json["type"] = to_string(record.get_type());
    json["level"] = to_string(severity);
    json["state"] = state::to_string(state.value_or(state::set));
    json["data"] = Json::Value(Json::objectValue);
    if (!message.empty()) {
        json["data"]["message"] = message;
    }
    return json;
}

Json::Value events_distributor_impl::subject_json(const event_subject& subject, const event_record& record,
                                                  event_severity severity, const timestamp& t,
                                                  const optional_state& state, const event_extras& extras) const {
    switch (subject.get_kind()) {
    case event_subject::kind::server:
        return form_server_json(record, severity, t, state, extras.message);
    case event_subject::kind::module:
        return form_json(subject.get_module(), record, severity, t, state, extras.message);
    case event_subject::kind::node:
        return form_json(subject.get_node(), record, severity, t, state, extras.message, extras.battery);
    case event_subject::kind::trackable:
        return form_json(subject.get_trackable(), record, severity, t, state, extras.message, extras.battery);
    case event_subject::kind::anchor:
        return form_json(subject.get_anchor(), record, severity, t, state, extras.message, extras.battery);
    case event_subject::kind::sublocation:
        return form_json(subject.get_sublocation(), record, severity, t, state, extras.message);
    }
    // Reached only for a kind value outside the enumerators.
    ORV_THROW_MSG("an event subject of no known kind");
}

Json::Value events_distributor_impl::form_server_json(const event_record& record, event_severity severity,
                                                      const timestamp& t, const optional_state& state,
                                                      const std::string& message) const {
    // A server event names the agent itself as its subject uid.
    return common_json("SERVER", m_agent_uid, record, severity, t, state, message);
}

Json::Value events_distributor_impl::form_json(const context::module& module, const event_record& record,
                                               event_severity severity, const timestamp& t,
                                               const optional_state& state, const std::string& message) const {
    auto json = common_json("MODULE", module.get_uid(), record, severity, t, state, message);
    auto& data = json["data"];
    data["name"] = module.get_name();
    data["version"] = module.get_version();
    data["state"] = module.get_state();
    return json;
}

Json::Value events_distributor_impl::form_json(const context::node& node, const event_record& record,
                                               event_severity severity, const timestamp& t,
                                               const optional_state& state, const std::string& message,
                                               const optional_battery_reading& battery) const {
    auto json = common_json("NODE", node.get_uid(), record, severity, t, state, message);
    auto& data = json["data"];
    // Name, project and company may be absent and then become null; a node event never has a
    // sublocation, so that key is always null.
    data["name"] = optional_or_null(node.get_name());
    data["mac"] = node.get_mac();
    data["hw"] = text_or_null(node.get_hw());
    data["fw"] = text_or_null(node.get_sw());
    add_battery(data, battery);
    json["project_uid"] = optional_or_null(node.get_project_uid());
    json["company_uid"] = optional_or_null(node.get_company_uid());
    json["sublocation_uid"] = Json::Value();
    return json;
}

Json::Value events_distributor_impl::form_json(const context::trackable& trackable, const event_record& record,
                                               event_severity severity, const timestamp& t,
                                               const optional_state& state, const std::string& message,
                                               const optional_battery_reading& battery) const {
    auto json = common_json("TO", trackable.get_uid(), record, severity, t, state, message);
    auto& data = json["data"];
    data["name"] = trackable.get_name();
    // Hardware and firmware come from the trackable's node, looked up by MAC; without a MAC the
    // mac, hw and fw keys are left out.
    if (const auto mac = trackable.get_mac()) {
        const auto node = m_context.get_nodes().get(*mac);
        data["mac"] = *mac;
        data["hw"] = text_or_null(node.get_hw());
        data["fw"] = text_or_null(node.get_sw());
    }
    add_battery(data, battery);
    json["project_uid"] = trackable.get_project_uid();
    json["company_uid"] = trackable.get_company_uid();
    json["sublocation_uid"] = optional_or_null(trackable.get_sublocation_uid());
    return json;
}

Json::Value events_distributor_impl::form_json(const context::anchor& anchor, const event_record& record,
                                               event_severity severity, const timestamp& t,
                                               const optional_state& state, const std::string& message,
                                               const optional_battery_reading& battery) const {
    auto json = common_json("WIN", anchor.get_uid(), record, severity, t, state, message);
    auto& data = json["data"];
    data["name"] = anchor.get_name();
    data["type"] = anchor.get_type();
    const auto mac = anchor.get_mac();
    data["mac"] = mac;
    // An anchor without a MAC has no node, so hw and fw are null. With a MAC, the node's hw and fw
    // are written as they are, empty strings included, unlike the trackable's.
    if (mac.empty()) {
        data["hw"] = Json::Value();
        data["fw"] = Json::Value();
    } else {
        const auto node = m_context.get_nodes().get(mac);
        data["hw"] = node.get_hw();
        data["fw"] = node.get_sw();
    }
    add_battery(data, battery);
    json["sublocation_uid"] = anchor.get_sublocation_uid();
    json["project_uid"] = anchor.get_project_uid();
    json["company_uid"] = anchor.get_company_uid();
    return json;
}

Json::Value events_distributor_impl::form_json(const context::sublocation& sublocation, const event_record& record,
                                               event_severity severity, const timestamp& t,
                                               const optional_state& state, const std::string& message) const {
    auto json = common_json("SITE", sublocation.get_uid(), record, severity, t, state, message);
    // The project and company are found through the sublocation's location; a site event adds no
    // data beyond the message.
    const auto location = m_context.get_locations().get(sublocation.get_location_uid());
    const auto project_uid = location.get_project_uid();
    const auto project = m_context.get_projects().get(project_uid);
    json["sublocation_uid"] = sublocation.get_uid();
    json["project_uid"] = project_uid;
    json["company_uid"] = project.get_company_uid();
    return json;
}

} // namespace orv::events
