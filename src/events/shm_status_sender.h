#pragma once

#include "utils/noncopyable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv {
class localserver;
}

namespace orv::events {

// Puts the anchors' alarm lists to the local server from a thread of its own, so
// that a slow or hung local server never holds up the caller. Each anchor has at
// most one list waiting: a newer list replaces one not yet sent. Lists are sent
// in the order their anchors were queued, one request at a time, on a client of
// the sender's own (made by the factory, handed the sender's stop flag: a
// request in progress is abandoned when the sender is destroyed).
class shm_status_sender : utils::noncopyable {
public:
    using client_factory = std::function<std::unique_ptr<localserver>(std::atomic<bool>& should_stop)>;

    // Stops taking new lists once `should_stop` (the process's stop flag) is set.
    shm_status_sender(const client_factory& make_client, const std::atomic<bool>& should_stop);
    ~shm_status_sender();

    // Queues the anchor's current list.
    void put(const std::string& anchor_uid, std::vector<std::string> alarms);
    // Forgets the anchor's waiting list and its failures.
    void forget(const std::string& anchor_uid);
    // Anchors whose list waits, is being sent, or was refused last.
    std::set<std::string> unaccepted() const;
    // Anchors whose last put failed and that have nothing waiting or being sent,
    // with the number of failed puts in a row.
    std::map<std::string, unsigned> failed() const;
    // Waits until nothing waits and nothing is being sent; false on time-out.
    bool wait_until_idle(std::chrono::milliseconds timeout) const;

private:
    void run();
    bool stopping() const { return m_stop.load() || m_should_stop.load(); }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::vector<std::string>> m_waiting;
    std::deque<std::string> m_order;
    std::string m_in_flight;
    bool m_busy = false;
    std::map<std::string, unsigned> m_failures;
    std::atomic<bool> m_stop{false};
    const std::atomic<bool>& m_should_stop;
    std::unique_ptr<localserver> m_client;
    std::thread m_thread;
};

} // namespace orv::events
