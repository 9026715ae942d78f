#pragma once

#include "constants/constants.h"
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
// the sender's own (made by the factory, handed the sender's abandon flag).
//
// At a stop (the process's stop flag, or the sender's destruction at the end of
// an operating mode) the lists still waiting are put until none is left or the
// drain time, counted from when the sender first sees the stop, has passed; the
// destructor then abandons a request still in progress. The sender sees the stop
// flag when it wakes (a list queued, a request done), its destruction at once:
// an idle sender sleeps until one of them, however long that is.
class shm_status_sender : utils::noncopyable {
public:
    using client_factory = std::function<std::unique_ptr<localserver>(std::atomic<bool>& should_stop)>;
    using clock = std::chrono::steady_clock;

    shm_status_sender(const client_factory& make_client, const std::atomic<bool>& should_stop,
                      std::chrono::milliseconds drain_time = constants::shm_status_drain_time);
    // Returns once the drain is over: within the drain time (from the stop flag,
    // if seen before, otherwise from now) and request_grace_after_stop.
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
    // Anchors whose latest list was accepted since the last call (none newer
    // waits or is being sent); each is reported once.
    std::set<std::string> take_accepted();
    // Waits until nothing waits and nothing is being sent; false on time-out.
    bool wait_until_idle(std::chrono::milliseconds timeout) const;

private:
    void run();
    // Starts the drain's clock, once; the mutex is held.
    void begin_drain();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::vector<std::string>> m_waiting;
    std::deque<std::string> m_order;
    std::string m_in_flight;
    bool m_busy = false;
    std::map<std::string, unsigned> m_failures;
    std::set<std::string> m_accepted;
    // Set by the destructor; the drain's end once a stop was seen.
    bool m_closing = false;
    bool m_draining = false;
    bool m_finished = false;
    clock::time_point m_drain_end;
    const std::chrono::milliseconds m_drain_time;
    // The client's stop flag: set at the drain's end, it abandons a request in progress.
    std::atomic<bool> m_abandon{false};
    const std::atomic<bool>& m_should_stop;
    std::unique_ptr<localserver> m_client;
    std::thread m_thread;
};

} // namespace orv::events
