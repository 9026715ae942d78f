#include "monitor_server/delivery.h"

#include "environment/filesystem.h"
#include "sqlite/quarantine.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/syslog_sink.h"
#include "utils/timestamp.h"

#include <syslog.h>

#include <string>

namespace orv::monitor_server {

namespace {

constexpr const char* uptime_path = "/proc/uptime";
// How much of a quarantined item its log line shows; the table keeps all of it.
constexpr std::size_t logged_value_length = 200;

// The host's uptime in whole seconds: the first number of /proc/uptime.
int read_uptime(environment::filesystem& filesystem) {
    auto file = filesystem.open_file(uptime_path, environment::filesystem::read);
    const auto line = file->read_line();
    if (!line) {
        ORV_THROW_MSG(std::string(uptime_path) + ": cannot read line");
    }
    try {
        return std::stoi(*line);
    } catch (const std::exception&) {
        ORV_THROW_MSG(std::string(uptime_path) + ": no uptime in '" + *line + "'");
    }
}

// The text up to the first blank, and the rest after that blank (empty when none).
std::pair<std::string, std::string> split_word(const std::string& text) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, blank), text.substr(blank + 1)};
}

} // namespace

delivery::delivery(utils::logger& logger, http_client& client, environment::filesystem& filesystem,
                   http_client::login_credentials credentials, sqlite::synchronized_disk_queue updates,
                   sqlite::synchronized_disk_queue events, sqlite::synchronized_database& queues_db,
                   int events_in_package, monitor_server::should_send_pings pings)
    : m_logger(logger), m_http_client(client), m_filesystem(filesystem),
      m_ma_credentials(std::move(credentials)), m_updates(std::move(updates)), m_events(std::move(events)),
      m_queues_db(queues_db), m_events_in_package(events_in_package), m_should_send_pings(pings) {
    // Created here so that operators find it (empty) from the first run on.
    auto database = m_queues_db.lock();
    sqlite::quarantine table(*database);
}

void delivery::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const http_request_unsuccessful_exception& e) {
        m_logger.log_exception();
        if (e.get_http_code() == 401) {
            // The session has ended: the login timer opens a new one.
            m_authorized = false;
        }
    } catch (...) {
        m_logger.log_exception();
    }
}

void delivery::send_data() {
    if (!m_authorized) {
        return;
    }
    send_updates(m_updates);
    send_events(m_events);
}

void delivery::ping() {
    if (!m_authorized || !m_should_send_pings.value) {
        return;
    }
    m_http_client.ping(read_uptime(m_filesystem));
}

void delivery::login_if_required() {
    if (m_authorized) {
        return;
    }
    m_http_client.login(m_ma_credentials);
    m_authorized = true;
}

void delivery::send_updates(sqlite::synchronized_disk_queue& queue) {
    for (;;) {
        std::string item;
        {
            auto locked = queue.lock();
            if (!locked->has_values()) {
                return;
            }
            item = locked->front();
        }

        const auto [type, rest] = split_word(item);
        if (type == monitor_server::keys::snapshot()) {
            m_http_client.send_snapshot(rest);
        } else if (type == monitor_server::keys::notify()) {
            const auto [kind, body] = split_word(rest);
            const auto method = monitor_server::s_sending_methods.find(kind);
            if (method == monitor_server::s_sending_methods.end()) {
                quarantine(queue, 0, item, "No sending operation for notification kind '" + kind + "'");
                continue;
            }
            (m_http_client.*(method->second))(body);
        } else {
            quarantine(queue, 0, item, "Unknown update type");
            continue;
        }

        queue->pop();
    }
}

void delivery::send_events(sqlite::synchronized_disk_queue& queue) {
    for (;;) {
        std::vector<std::string> items;
        {
            auto locked = queue.lock();
            items = locked->get_first_values(m_events_in_package);
        }
        if (items.empty()) {
            return;
        }

        // The package is written event by event, each parsed only to be checked
        // and written back: thousands of events never sit in memory as one tree.
        std::string events;
        int quarantined = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto parsed = utils::json_try_parse(items[i]);
            if (!parsed.ok) {
                quarantine(queue, static_cast<int>(i) - quarantined, items[i],
                           "Event is not JSON: " + parsed.error);
                ++quarantined;
                continue;
            }
            if (!events.empty()) {
                events += ',';
            }
            events += utils::json_to_string(parsed.result);
            std::string().swap(items[i]);
        }
        if (quarantined > 0) {
            // Read the package again, so that it is as full as the queue allows.
            continue;
        }

        m_http_client.send_events("{\"events\":[" + events + "]}");
        queue->delete_first_values(static_cast<int>(items.size()));
        return;
    }
}

void delivery::quarantine(sqlite::synchronized_disk_queue& queue, int position, const std::string& value,
                          const std::string& reason) {
    const std::string name = queue.lock()->get_name();
    bool moved = false;
    {
        auto database = m_queues_db.lock();
        sqlite::quarantine table(*database);
        moved = table.move(name, position, value, reason, utils::timestamp::current_time().to_json_string());
    }
    if (!moved) {
        // Only this thread removes items, so this means the queue was changed under us.
        ORV_THROW_MSG("Queue '" + name + "' changed while an item was moved to quarantine");
    }
    const bool shortened = value.size() > logged_value_length;
    utils::write_syslog(LOG_ERR, "Undeliverable item of queue '" + name + "' moved to table '" +
                                     sqlite::quarantine::table_name + "': " + reason + ": " +
                                     value.substr(0, logged_value_length) + (shortened ? "..." : ""));
}

} // namespace orv::monitor_server
