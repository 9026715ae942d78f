/*
 * Implements the queue and worker thread of the alarm-list sender. Callers put, forget and query
 * under m_mutex. The worker takes the oldest queued anchor, releases the mutex for the blocking
 * post, then records an acceptance or a failure count. m_changed wakes the worker on new lists and
 * wakes waiters after each request and at the end. The destructor starts a drain, waits for the
 * worker or the drain's end, then sets the abandon flag and joins.
 */
#include "events/shm_status_sender.h"

#include "clients/localserver.h"

#include <utility>

namespace orv::events {

shm_status_sender::shm_status_sender(const client_factory& make_client, const std::atomic<bool>& should_stop,
                                     std::chrono::milliseconds drain_time)
    : m_drain_time(drain_time), m_should_stop(should_stop), m_client(make_client(m_abandon)),
      m_thread([this] { run(); }) {}

shm_status_sender::~shm_status_sender() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closing = true;
        begin_drain();
        m_changed.notify_all();
        // Waits at most until m_drain_end. If the stop flag started the drain earlier, that
        // earlier end applies, so this wait may be short or none.
        m_changed.wait_until(lock, m_drain_end, [this] { return m_finished; });
    }
    // Set after the wait, this abandons a request still running so that join can return.
    m_abandon = true;
    m_thread.join();
}

void shm_status_sender::begin_drain() {
    if (!m_draining) {
        m_draining = true;
        m_drain_end = clock::now() + m_drain_time;
    }
}

void shm_status_sender::put(const std::string& anchor_uid, std::vector<std::string> alarms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Example: put(A, x) then put(A, y) before sending leaves one queue entry for A, at A's
        // first position, now carrying y.
        const bool already_waiting = m_waiting.count(anchor_uid) != 0;
        m_waiting[anchor_uid] = std::move(alarms);
        if (!already_waiting) {
            m_order.push_back(anchor_uid);
        }
        // A newer list cancels an unreported acceptance of an older one.
        m_accepted.erase(anchor_uid);
    }
    m_changed.notify_all();
}

void shm_status_sender::forget(const std::string& anchor_uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.erase(anchor_uid) != 0) {
        for (auto it = m_order.begin(); it != m_order.end(); ++it) {
            if (*it == anchor_uid) {
                m_order.erase(it);
                break;
            }
        }
    }
    m_failures.erase(anchor_uid);
    m_accepted.erase(anchor_uid);
}

std::set<std::string> shm_status_sender::unaccepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string> anchors(m_order.begin(), m_order.end());
    if (m_busy) {
        anchors.insert(m_in_flight);
    }
    for (const auto& failure : m_failures) {
        anchors.insert(failure.first);
    }
    return anchors;
}

std::map<std::string, unsigned> shm_status_sender::failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, unsigned> result;
    for (const auto& failure : m_failures) {
        if (m_waiting.count(failure.first) == 0 && !(m_busy && m_in_flight == failure.first)) {
            result.insert(failure);
        }
    }
    return result;
}

std::set<std::string> shm_status_sender::take_accepted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_accepted, {});
}

bool shm_status_sender::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_order.empty() && !m_busy; });
}

void shm_status_sender::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_should_stop.load()) {
            begin_drain();
        }
        // Once stopping, the thread puts what waits, and what still comes, until
        // nothing is left for a sender being destroyed or the drain time is over.
        if (m_draining && ((m_closing && m_order.empty()) || clock::now() >= m_drain_end)) {
            break;
        }
        // Idle, the thread sleeps until a list comes or the sender is destroyed
        // (both notify), or, once draining, until the drain's end.
        if (m_order.empty()) {
            if (m_draining) {
                m_changed.wait_until(lock, m_drain_end);
            } else {
                m_changed.wait(lock);
            }
            continue;
        }
        std::string anchor_uid = std::move(m_order.front());
        m_order.pop_front();
        auto waiting = m_waiting.find(anchor_uid);
        // put, forget and this loop add and remove anchors in m_order and m_waiting together, so
        // the find always succeeds.
        std::vector<std::string> alarms = std::move(waiting->second);
        m_waiting.erase(waiting);
        m_in_flight = anchor_uid;
        m_busy = true;
        // The mutex is released during the post so that put and the queries do not wait on a slow
        // server; m_busy and m_in_flight let them see the request.
        lock.unlock();

        const bool accepted = m_client->post_shm_status(anchor_uid, alarms);

        lock.lock();
        m_busy = false;
        if (accepted) {
            m_failures.erase(anchor_uid);
            // If a newer list arrived during the post, the anchor is not reported as accepted;
            // that newer list is sent later.
            if (m_waiting.count(anchor_uid) == 0) {
                m_accepted.insert(anchor_uid);
            }
        } else {
            ++m_failures[anchor_uid];
        }
        m_changed.notify_all();
    }
    m_finished = true;
    m_changed.notify_all();
}

} // namespace orv::events
