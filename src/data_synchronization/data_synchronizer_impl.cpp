#include "data_synchronization/data_synchronizer_impl.h"

#include "context/accessor.h"
#include "data_synchronization/context_initializer.h"
#include "data_synchronization/monitor_server_initializer.h"
#include "data_synchronization/service_info_getter_impl.h"
#include "clients/localserver.h"
#include "monitor_server/monitor_server.h"
#include "metrics/agent_metrics.h"
#include "utils/logger.h"
#include "utils/syslog_sink.h"
#include "utils/timestamp.h"
#include "utils/exceptions.h"

#include <json/json.h>

#include <syslog.h>

#include <exception>

namespace orv::data_synchronization {

data_synchronizer_impl::data_synchronizer_impl(const std::string& agent_uid, context::accessor& context,
                                               monitor_server::monitor_server& monitor_server,
                                               localserver& local_server, environment::filesystem& filesystem,
                                               environment::system& system, utils::message_stream& message_stream,
                                               utils::events_loop& events_loop, utils::logger& logger,
                                               const std::vector<std::string>& additional_modules)
    : m_agent_uid(agent_uid),
      m_context(context),
      m_monitor_server(monitor_server),
      m_local_server(local_server),
      m_logger(logger),
      m_context_updates_distributor(logger),
      m_updater(context, m_context_updates_distributor, logger),
      m_service_info_getter(std::make_unique<service_info_getter_impl>(additional_modules, system, logger)),
      m_modules_updater(events_loop, context, m_context_updates_distributor, *m_service_info_getter),
      m_system_resources_updater(events_loop, context, filesystem, system, logger,
                                 m_context_updates_distributor) {
    message_stream.add_observer(*this);
    m_context.set_flush_listener([this](redis::context::flush_outcome outcome) { on_writes_sent(outcome); });
}

data_synchronizer_impl::~data_synchronizer_impl() { m_context.set_flush_listener({}); }

void data_synchronizer_impl::add_subscriber(context_updates_subscriber& subscriber) {
    m_context_updates_distributor.add_subscriber(subscriber);
}

void data_synchronizer_impl::initialize_context() {
    auto indent = m_logger.enter_function("data_synchronizer_impl::initialize_context");
    auto snapshots = get_companies_snapshots(m_agent_uid);
    monitor_server_initializer(m_logger).initialize(m_monitor_server, snapshots);
    // The load and the rules' reactions to it as one batch: its writes go out
    // pipelined, its events are committed together at the end.
    on_batch_begin();
    try {
        // Nothing else writes the site's keys while it loads: one scan tells which
        // exist. The caller forgets the types once the rules have walked the site.
        m_context.learn_key_types();
        context_initializer(m_local_server, m_logger, m_context_updates_distributor)
            .initialize(m_context, std::move(snapshots));
        const auto now = utils::timestamp::current_time();
        m_modules_updater.initialize(now);
        m_system_resources_updater.initialize(now);
    } catch (...) {
        m_context.forget_key_types();
        try {
            on_batch_end();
        } catch (...) {
            m_logger.log_exception();
        }
        throw;
    }
    on_batch_end();
}

Json::Value data_synchronizer_impl::get_companies_snapshots(const std::string& agent_uid) {
    auto& server = m_local_server;
    Json::Value companies = server.retry_until_success([&server] { return server.get_companies(); });
    for (auto& company : companies["companies"]) {
        const std::string uid = company["uid"].asString();
        Json::Value snapshot = server.retry_until_success([&server, &uid] { return server.get_company_snapshot(uid); });
        snapshot["company"]["server_uid"] = agent_uid;
        company["snapshot"] = std::move(snapshot);
    }
    return companies;
}

namespace {

// A notification that the updater refuses (a missing or mistyped field) or
// whose writes Redis refused is counted, then reported by the notification
// stream like any failure.
template <typename Apply>
void counting_refusals(Apply apply) {
    try {
        apply();
    } catch (const writes_refused_exception&) {
        metrics::agent_metrics::process().notification_rejected("redis_refused");
        throw;
    } catch (...) {
        metrics::agent_metrics::process().notification_rejected("invalid");
        throw;
    }
}

} // namespace

void data_synchronizer_impl::on_notify(const std::string& message, const Json::Value& json) {
    m_monitor_server.send_notify(message, json);
    counting_refusals([&] {
        if (const std::string* object = m_updater.on_notify(json)) {
            count_applied(*object, json["action"].asString());
        }
    });
}

void data_synchronizer_impl::on_param_p(const std::string& /*message*/, const Json::Value& json) {
    counting_refusals([&] { m_updater.on_param_p(json); });
    count_applied("param_p", "report");
}

void data_synchronizer_impl::count_applied(const std::string& object, const std::string& action) {
    if (m_batch_depth == 0) {
        metrics::agent_metrics::process().notification_applied(object, action);
        return;
    }
    m_unconfirmed.emplace_back(object, action);
}

void data_synchronizer_impl::count_unconfirmed_as_applied() {
    for (const auto& [object, action] : m_unconfirmed) {
        metrics::agent_metrics::process().notification_applied(object, action);
    }
    m_unconfirmed.clear();
}

void data_synchronizer_impl::on_writes_sent(redis::context::flush_outcome outcome) {
    if (m_batch_depth == 0) {
        return;
    }
    if (outcome == redis::context::flush_outcome::stored) {
        m_monitor_server.keep_batch_events();
        count_unconfirmed_as_applied();
        return;
    }
    if (outcome == redis::context::flush_outcome::unknown) {
        // Writes that a stop gave up: their events are not queued here, even if a
        // later send of this batch is stored. If Redis ran them, it holds the
        // events too, and the next start queues them.
        m_monitor_server.drop_unkept_batch_events();
        return;
    }
    const std::size_t dropped = m_monitor_server.drop_unkept_batch_events();
    for (std::size_t i = 0; i < m_unconfirmed.size(); ++i) {
        metrics::agent_metrics::process().notification_rejected("redis_refused");
    }
    utils::write_syslog(LOG_ERR, "Redis refused the writes of " + std::to_string(m_unconfirmed.size()) +
                       " notification(s) applied in this batch; the " + std::to_string(dropped) +
                       " event(s) their rules raised are dropped");
    m_unconfirmed.clear();
}

void data_synchronizer_impl::on_unknown_type(const std::string& /*message*/, const Json::Value& /*json*/) {}

void data_synchronizer_impl::on_batch_begin() {
    m_context.begin_batch();
    m_monitor_server.begin_batch();
    ++m_batch_depth;
}

void data_synchronizer_impl::on_batch_end() {
    // Both end, whatever the other's outcome.
    std::exception_ptr failure;
    try {
        m_context.end_batch();
    } catch (...) {
        failure = std::current_exception();
        // Writes of an outcome nobody can know (a stop while Redis is silent):
        // their events are not queued here. If Redis ran them, it holds the
        // events too, and the next start queues them.
        m_monitor_server.drop_unkept_batch_events();
    }
    if (--m_batch_depth == 0) {
        // The notifications were handled; what Redis refused is counted already.
        count_unconfirmed_as_applied();
    }
    try {
        m_monitor_server.end_batch();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool data_synchronizer_impl::ignores_notify(std::string_view body) const {
    return context_updater::is_ignored_notify(body);
}

bool data_synchronizer_impl::take_notify(std::string_view body) {
    static const std::string radio = "WIN";
    bool taken = false;
    counting_refusals([&] {
        taken = m_updater.take_WIN_notify(body);
        if (taken) {
            count_applied(radio, m_updater.taken_WIN_action());
        }
    });
    return taken;
}

} // namespace orv::data_synchronization
