#pragma once

#include "clients/config.h"
#include "clients/http_client.h"
#include "sqlite/disk_queue.h"
#include "utils/noncopyable.h"
#include "utils/strong_typedef.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orv {

class module_environment;

namespace context {
class accessor;
class monitor_server;
} // namespace context

namespace utils {
class logger;
}

namespace monitor_server {

class delivery;

// The agent's link to the monitor server. Producers on the events-loop thread only
// append texts to the persistent "updates" and "events" queues; a worker thread with
// its own module environment logs in, drains both queues in order and pings. An item
// leaves its queue only after the monitor server answered 2xx.
class monitor_server : utils::noncopyable {
public:
    using should_send_pings = utils::strong_typedef<bool, struct should_send_pings_tag>;
    using should_clear_updates = utils::strong_typedef<bool, struct should_clear_updates_tag>;
    using sending_method = void (http_client::*)(const std::string& json);

    // Item prefixes and queue names.
    struct keys {
        static const std::string& snapshot(); // "snapshot"
        static const std::string& notify();   // "notify"
        static const std::string& updates();  // "updates"
        static const std::string& events();   // "events"
    };

    // Notification kinds the monitor server wants, and the client operation of each.
    static const std::map<std::string, sending_method> s_sending_methods;

    // Runs on its own thread from construction to destruction; see the periods below.
    class worker : utils::noncopyable {
    public:
        // Periods of the worker's four timers.
        struct periods {
            std::chrono::milliseconds data;  // send_data
            std::chrono::milliseconds ping;  // ping
            std::chrono::milliseconds login; // login_if_required
            std::chrono::milliseconds stop;  // check of the stop flag
            // The defaults, or those of the configuration.
            static periods standard();
            static periods of(const config::periods_t& configured);
        };

        // Takes a thread copy of a module environment; starts the thread. Every
        // second the thread runs `flush_backlogs` (which writes the values that
        // the owner's queues keep in memory while the file is locked).
        worker(std::unique_ptr<module_environment> environment, should_send_pings pings,
               periods timer_periods, std::function<void()> flush_backlogs = {});
        // Asks the thread to stop and joins it: the thread is woken at once (the stop
        // timer is the fall-back), and makes one last send_data before it ends.
        ~worker();

    private:
        void thread_body();

        std::unique_ptr<module_environment> m_module_environment;
        std::unique_ptr<delivery> m_delivery;
        std::atomic<bool> m_should_stop{false};
        // An eventfd in the worker's loop: written by the destructor, so that a
        // stop does not wait for the next tick of the stop timer.
        int m_wake_fd = -1;
        periods m_periods;
        std::function<void()> m_flush_backlogs;
        std::thread m_thread;
    };

    // `environment` is the constructing thread's environment; the worker gets a thread
    // copy of it. Normal run passes true and true, send-to-server-only false and false.
    // Throws orv::exception when the context was built for another agent uid.
    monitor_server(const std::string& agent_uid, context::accessor& context, utils::logger& logger,
                   module_environment& environment, should_send_pings pings,
                   should_clear_updates clear_updates,
                   worker::periods timer_periods = worker::periods::standard());
    ~monitor_server();

    // Queues a company snapshot (JSON text) in "updates".
    void send_snapshot(const std::string& json);
    // Queues a configuration notification in "updates" when its "object" is a kind
    // of s_sending_methods, with "server_uid" set to the agent uid; drops it otherwise.
    // `message` is the received text; the queued text is a compact copy of `parsed`.
    void send_notify(const std::string& message, const Json::Value& parsed);
    // Queues one event (JSON text) in "events"; committed to disk when it returns,
    // or within a batch when end_batch() returns. `after_queued`, when given, runs
    // once the event is queued (never for an event dropped or lost).
    // Redis holds the event too (context::monitor_server::hold_event), within a
    // batch in the same transaction as its record, until the file has it: a
    // process killed in between, or while another process locks the file, has
    // it queued by its next start.
    void send_event(const std::string& json, std::function<void()> after_queued = {});
    // Between the two, send_notify() and send_event() collect their items, and
    // end_batch() commits each queue's items in one transaction, in order.
    // Batches nest: the outermost end_batch() commits. A batch belongs inside a
    // batch of the context (accessor::begin_batch()), whose writes it follows.
    void begin_batch();
    void end_batch();
    // Within a batch: the events sent so far reflect writes that Redis stored
    // (keep) or refused or may not have run (drop: they are not queued, and the
    // number dropped is returned). Events that are neither kept nor dropped by
    // the end of the batch are queued with the rest.
    void keep_batch_events();
    std::size_t drop_unkept_batch_events();
    // Writes what "updates" and "events" keep in memory while another process
    // locks the file; run by the worker every second.
    void flush_backlogs();

private:
    // Queues what an earlier run left held (see send_event()).
    void queue_held_events();
    // The held events of `events` are in the file, or wait in memory for it.
    void note_queued(std::vector<std::string> events);
    std::string m_agent_uid;
    context::accessor& m_context;
    utils::logger& m_logger;
    sqlite::synchronized_disk_queue m_updates;
    sqlite::synchronized_disk_queue m_events;
    int m_batch_depth = 0;
    std::vector<std::string> m_batch_updates;
    struct batch_event {
        std::string json;
        std::function<void()> after_queued;
    };
    std::vector<batch_event> m_batch_events;
    // How many of m_batch_events reflect writes that Redis stored.
    std::size_t m_kept_batch_events = 0;
    // Events held in Redis that the file has (released with the next batch's
    // writes), those whose release this batch sends (back to the first when
    // Redis refuses it), and those that wait in memory for the file (released
    // once none do).
    std::vector<std::string> m_queued_held_events;
    std::vector<std::string> m_releasing_held_events;
    std::vector<std::string> m_waiting_held_events;
    context::monitor_server& m_data;
    worker m_worker;
};

} // namespace monitor_server
} // namespace orv
