#pragma once

#include "utils/events_loop.h"
#include "utils/timer.h"

#include <memory>
#include <string>
#include <vector>

namespace orv::test {

// An events loop that runs nothing by itself: it keeps every timer asked of it
// (period, callback, running or not) so a test can fire them with a synthetic
// time. Only running timers fire, as with a real loop; a timer that its owner
// destroyed is dropped.
class recording_events_loop : public utils::events_loop {
public:
    struct timer_state {
        utils::timer::duration period{0};
        utils::timer::callback callback;
        bool running = false;
        bool alive = true;
        int starts = 0;
        int stops = 0;
    };

    void start() override {}
    void stop() override {}

    utils::timer::ptr repeat_action(utils::timer::duration period, utils::timer::callback callback) override {
        return repeat_action(period, std::move(callback), should_run{true});
    }

    utils::timer::ptr repeat_action(utils::timer::duration period, utils::timer::callback callback,
                                    should_run run) override {
        auto state = std::make_shared<timer_state>();
        state->period = period;
        state->callback = std::move(callback);
        m_timers.push_back(state);
        auto result = std::make_unique<recorded_timer>(state);
        if (run.value) {
            result->start();
        }
        return result;
    }

    void register_fd(int, callback) override {}
    void register_socket(void*, callback) override {}
    void mark_to_delete_fd(int) override {}

    // Every timer made so far, in creation order.
    const std::vector<std::shared_ptr<timer_state>>& timers() const { return m_timers; }

    // Fires the given timer if it is alive and running; returns whether it fired.
    static bool fire(timer_state& timer, const utils::timestamp& now) {
        if (!timer.alive || !timer.running) {
            return false;
        }
        timer.callback(now);
        return true;
    }

    // Fires every live running timer once, in creation order; a timer made by a
    // callback waits for the next call.
    void fire_all(const utils::timestamp& now) {
        const auto timers = m_timers;
        for (const auto& timer : timers) {
            fire(*timer, now);
        }
    }

    // The timers their owners have not destroyed yet.
    std::size_t live_timers() const {
        std::size_t n = 0;
        for (const auto& timer : m_timers) {
            n += timer->alive ? 1 : 0;
        }
        return n;
    }

    // Fires, in creation order, every live running timer whose period divides
    // `elapsed` (seconds since the timers started); returns how many fired.
    int advance_to(utils::timer::duration elapsed, const utils::timestamp& now) {
        int fired = 0;
        const auto timers = m_timers;
        for (const auto& timer : timers) {
            if (timer->period.count() > 0 && elapsed.count() % timer->period.count() == 0 && fire(*timer, now)) {
                ++fired;
            }
        }
        return fired;
    }

private:
    class recorded_timer : public utils::timer {
    public:
        explicit recorded_timer(std::shared_ptr<timer_state> state) : m_state(std::move(state)) {}
        ~recorded_timer() override {
            m_state->running = false;
            m_state->alive = false;
        }
        void start() override {
            m_state->running = true;
            ++m_state->starts;
        }
        void stop() override {
            m_state->running = false;
            ++m_state->stops;
        }

    private:
        std::shared_ptr<timer_state> m_state;
    };

    std::vector<std::shared_ptr<timer_state>> m_timers;
};

} // namespace orv::test
