#include "monitor_server/monitor_server.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/monitor_server.h"
#include "module_environment/module_environment.h"
#include "monitor_server/delivery.h"
#include "sqlite/queues_database.h"
#include "utils/events_loop.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/syslog_sink.h"

#include <SQLiteCpp/Exception.h>
#include <boost/format.hpp>
#include <syslog.h>

#include <cerrno>
#include <exception>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orv::monitor_server {

namespace {
// How soon values kept in memory while another process locked the queue file
// are written once the lock is gone.
constexpr std::chrono::seconds backlog_flush_period{1};
} // namespace

const std::string& monitor_server::keys::snapshot() {
    static const std::string key = "snapshot";
    return key;
}

const std::string& monitor_server::keys::notify() {
    static const std::string key = "notify";
    return key;
}

const std::string& monitor_server::keys::updates() {
    static const std::string key = "updates";
    return key;
}

const std::string& monitor_server::keys::events() {
    static const std::string key = "events";
    return key;
}

const std::map<std::string, monitor_server::sending_method> monitor_server::s_sending_methods = {
    {"COMPANY", &http_client::send_company_notify},
    {"PROJECT", &http_client::send_project_notify},
    {"LOCATION", &http_client::send_location_notify},
    {"SUBLOCATION", &http_client::send_sublocation_notify},
    {"WIN_ANCHOR", &http_client::send_anchor_notify},
    {"USER", &http_client::send_user_notify},
    {"PROJECT_USER_ACCESS", &http_client::send_user_notify},
};

monitor_server::monitor_server(const std::string& agent_uid, context::accessor& context,
                               utils::logger& logger, module_environment& environment,
                               should_send_pings pings, should_clear_updates clear_updates,
                               worker::periods timer_periods)
    : m_agent_uid(agent_uid), m_context(context), m_logger(logger),
      m_updates(context.get_disk_queue(keys::updates())),
      m_events(context.get_disk_queue(keys::events())),
      // The identity check and the clearing of old updates come before the worker
      // starts: a context of another agent must not start any delivery.
      m_data([&]() -> context::monitor_server& {
          auto& record = context.get_monitor_server();
          record.check_agent_uid(agent_uid);
          // Stored as read: a uid stored with blanks around it is replaced.
          record.set_agent_uid(agent_uid);
          if (clear_updates.value) {
              // Snapshots and notifications of an earlier run: the initial load queues
              // fresh snapshots. Events are kept.
              try {
                  m_updates->clear();
              } catch (const SQLite::Exception& e) {
                  if (!sqlite::is_locked(e)) {
                      throw;
                  }
                  // Another process holds the file: the old updates stay. They go out
                  // before the fresh snapshots, which supersede them, so they only cost
                  // their requests; ending the run for them would stop all monitoring.
                  utils::write_syslog(LOG_WARNING, std::string(e.what()) +
                                                       ": the updates of an earlier run stay queued, "
                                                       "ahead of the fresh snapshots");
              }
          }
          return record;
      }()),
      m_worker((queue_held_events(), environment.enter_thread()), pings, timer_periods,
               [this] { flush_backlogs(); }) {}

monitor_server::~monitor_server() {
    // Those left held are queued again by the next start: a repeat the monitor
    // server has seen already, never a loss.
    try {
        // Those that waited in memory and are in the file by now are released too.
        note_queued({});
        m_context.begin_batch();
        try {
            for (const auto& json : m_queued_held_events) {
                m_data.release_event(json);
            }
        } catch (...) {
            m_context.end_batch();
            throw;
        }
        m_context.end_batch();
    } catch (...) {
        m_logger.log_exception();
    }
}

void monitor_server::queue_held_events() {
    const auto held = m_data.held_events();
    if (held.empty()) {
        return;
    }
    utils::write_syslog(LOG_NOTICE, std::to_string(held.size()) +
                                        " event(s) that an earlier run raised but did not queue are queued now");
    m_events->add_all(held);
    if (m_events->kept_in_memory() == 0) {
        m_data.release_oldest_events(held.size());
    } else {
        m_waiting_held_events = held;
    }
}

void monitor_server::note_queued(std::vector<std::string> events) {
    if (m_events->kept_in_memory() == 0) {
        // Whatever waited in memory is in the file too.
        for (auto& json : m_waiting_held_events) {
            m_queued_held_events.push_back(std::move(json));
        }
        m_waiting_held_events.clear();
        for (auto& json : events) {
            m_queued_held_events.push_back(std::move(json));
        }
        return;
    }
    for (auto& json : events) {
        m_waiting_held_events.push_back(std::move(json));
    }
}

void monitor_server::send_snapshot(const std::string& json) {
    m_updates->add(keys::snapshot() + " " + json);
}

void monitor_server::send_notify(const std::string& /*message*/, const Json::Value& parsed) {
    if (!parsed.isObject() || !parsed["object"].isString()) {
        return;
    }
    const auto kind = parsed["object"].asString();
    if (s_sending_methods.count(kind) == 0) {
        return;
    }
    Json::Value copy = parsed;
    copy["server_uid"] = m_agent_uid;
    std::string item = keys::notify() + " " + kind + " " + utils::json_to_string(copy);
    if (m_batch_depth > 0) {
        m_batch_updates.push_back(std::move(item));
        return;
    }
    m_updates->add(item);
}

void monitor_server::send_event(const std::string& json, std::function<void()> after_queued) {
    m_data.hold_event(json);
    if (m_batch_depth > 0) {
        m_batch_events.push_back({json, std::move(after_queued)});
        return;
    }
    m_events->add(json);
    note_queued({json});
    if (after_queued) {
        after_queued();
    }
}

void monitor_server::begin_batch() {
    if (m_batch_depth++ > 0 || m_queued_held_events.empty()) {
        return;
    }
    // Released in the transaction of this batch's first writes: one more round
    // trip for them alone would cost as much as the batch.
    for (const auto& json : m_queued_held_events) {
        m_data.release_event(json);
    }
    m_releasing_held_events.swap(m_queued_held_events);
    m_queued_held_events.clear();
}

void monitor_server::keep_batch_events() {
    m_kept_batch_events = m_batch_events.size();
    m_releasing_held_events.clear();
}

std::size_t monitor_server::drop_unkept_batch_events() {
    const std::size_t dropped = m_batch_events.size() - m_kept_batch_events;
    m_batch_events.resize(m_kept_batch_events);
    // Their release went with the writes Redis did not store: sent again next time.
    for (auto& json : m_releasing_held_events) {
        m_queued_held_events.push_back(std::move(json));
    }
    m_releasing_held_events.clear();
    return dropped;
}

void monitor_server::end_batch() {
    ORV_CHECK(m_batch_depth > 0);
    if (--m_batch_depth > 0) {
        return;
    }
    // Neither kept nor dropped: stored as the batch's writes were.
    m_releasing_held_events.clear();
    std::vector<std::string> updates;
    std::vector<batch_event> batch_events;
    updates.swap(m_batch_updates);
    batch_events.swap(m_batch_events);
    m_kept_batch_events = 0;
    std::vector<std::string> events;
    events.reserve(batch_events.size());
    for (auto& event : batch_events) {
        events.push_back(std::move(event.json));
    }
    // Both are tried, whatever the other's outcome.
    std::exception_ptr failure;
    try {
        m_updates->add_all(updates);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        m_events->add_all(events);
        note_queued(std::move(events));
    } catch (...) {
        // Those that failed stay held, and are queued again by the next start.
        if (!failure) {
            failure = std::current_exception();
        }
        batch_events.clear();
    }
    // Each runs, whatever the others do.
    for (auto& event : batch_events) {
        try {
            if (event.after_queued) {
                event.after_queued();
            }
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void monitor_server::flush_backlogs() {
    m_updates->flush_backlog();
    m_events->flush_backlog();
}

monitor_server::worker::periods monitor_server::worker::periods::standard() {
    return of(config::periods_t{});
}

monitor_server::worker::periods monitor_server::worker::periods::of(const config::periods_t& configured) {
    return {configured.delivery, configured.ping, configured.login, configured.worker_stop_check};
}

monitor_server::worker::worker(std::unique_ptr<module_environment> environment, should_send_pings pings,
                               periods timer_periods, std::function<void()> flush_backlogs)
    : m_module_environment(std::move(environment)), m_periods(timer_periods),
      m_flush_backlogs(std::move(flush_backlogs)) {
    auto& env = *m_module_environment;
    auto& context = env.get_context();
    m_delivery = std::make_unique<delivery>(
        env.get_logger(), env.get_monitor_server_http_client(), env.get_filesystem(),
        env.get_ma_credentials(), context.get_disk_queue(keys::updates()),
        context.get_disk_queue(keys::events()), env.get_queues_db(),
        env.get_number_of_events_in_package(), pings);
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake_fd < 0) {
        ORV_THROW_MSG(std::string("eventfd(): ") + std::strerror(errno));
    }
    m_thread = std::thread([this] { thread_body(); });
}

monitor_server::worker::~worker() {
    m_should_stop.store(true);
    const std::uint64_t one = 1;
    (void)!::write(m_wake_fd, &one, sizeof(one));
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_wake_fd);
}

void monitor_server::worker::thread_body() {
    try {
        auto& loop = m_module_environment->get_events_loop();
        auto& work = *m_delivery;
        auto data_timer = loop.repeat_action(m_periods.data, [&](utils::timestamp) {
            work.guarded([&] { work.send_data(); });
        });
        auto ping_timer = loop.repeat_action(m_periods.ping, [&](utils::timestamp) {
            work.guarded([&] { work.ping(); });
        });
        auto login_timer = loop.repeat_action(m_periods.login, [&](utils::timestamp) {
            work.guarded([&] { work.login_if_required(); });
        });
        utils::timer::ptr flush_timer;
        if (m_flush_backlogs) {
            flush_timer = loop.repeat_action(backlog_flush_period, [&](utils::timestamp) {
                work.guarded([&] { m_flush_backlogs(); });
            });
        }
        bool stopping = false;
        const auto stop_if_asked = [&] {
            if (m_should_stop.load() && !stopping) {
                stopping = true;
                loop.stop();
                work.guarded([&] { work.send_data(); });
            }
        };
        auto stop_timer = loop.repeat_action(m_periods.stop, [&](utils::timestamp) { stop_if_asked(); });
        loop.register_fd(m_wake_fd, [&] {
            std::uint64_t count = 0;
            (void)!::read(m_wake_fd, &count, sizeof(count));
            stop_if_asked();
        });
        loop.start();
        loop.mark_to_delete_fd(m_wake_fd);
    } catch (...) {
        // Nothing may leave the thread; what failed here is reported like any other failure.
        m_module_environment->get_logger().log_exception();
    }
}

} // namespace orv::monitor_server
