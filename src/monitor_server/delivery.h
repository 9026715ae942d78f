#pragma once

#include "clients/http_client.h"
#include "monitor_server/monitor_server.h"
#include "sqlite/disk_queue.h"
#include "sqlite/queues_database.h"
#include "utils/noncopyable.h"

#include <functional>
#include <string>

namespace orv {

namespace environment {
class filesystem;
}
namespace utils {
class logger;
}

namespace monitor_server {

// What the worker thread does at each of its timers: log in, ping, and drain the
// queues. Everything here runs on one thread (the worker's), with the worker's own
// logger, HTTP client and queue handles; only the queue operations take the queue
// database mutex, and no lock is held during a request.
class delivery : utils::noncopyable {
public:
    delivery(utils::logger& logger, http_client& client, environment::filesystem& filesystem,
             http_client::login_credentials credentials, sqlite::synchronized_disk_queue updates,
             sqlite::synchronized_disk_queue events, sqlite::synchronized_database& queues_db,
             int events_in_package, monitor_server::should_send_pings pings);

    // Runs one timer action: any exception is logged; an answer with status 401
    // also ends the session, so that the next login_if_required logs in again.
    void guarded(const std::function<void()>& action);

    // If logged in: every queued update, then one package of events.
    void send_data();
    // If logged in and pings are enabled: reports the host's uptime.
    void ping();
    // If not logged in: logs in.
    void login_if_required();

    // Sends the queued updates oldest first, one request each, removing each after
    // its 2xx answer. A failing request ends the call and keeps its item at the head.
    void send_updates(sqlite::synchronized_disk_queue& queue);
    // Sends one package of up to `events_in_package` events and removes it after the
    // 2xx answer.
    void send_events(sqlite::synchronized_disk_queue& queue);

    bool is_authorized() const { return m_authorized; }

private:
    // Moves the item at `position` of `queue` to the quarantine table and logs it.
    void quarantine(sqlite::synchronized_disk_queue& queue, int position, const std::string& value,
                    const std::string& reason);

    utils::logger& m_logger;
    http_client& m_http_client;
    environment::filesystem& m_filesystem;
    http_client::login_credentials m_ma_credentials;
    sqlite::synchronized_disk_queue m_updates;
    sqlite::synchronized_disk_queue m_events;
    sqlite::synchronized_database& m_queues_db;
    int m_events_in_package;
    bool m_authorized = false;
    monitor_server::should_send_pings m_should_send_pings;
};

} // namespace monitor_server
} // namespace orv
