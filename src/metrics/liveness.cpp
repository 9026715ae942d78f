/*
 * Keeps the watched thread's id and the times of its last tick and last progress as steady-clock
 * tick counts in atomics. Any thread may read them, while only the watched thread writes them once
 * watch_this_thread has named it.
 */
#include "metrics/liveness.h"

#include <atomic>
#include <thread>

namespace orv::metrics::liveness {

namespace {

std::atomic<std::thread::id> watched_thread{};
std::atomic<clock::rep> progress_ticks{0};
std::atomic<clock::rep> loop_ticks{0};

// A default-constructed id represents no thread, so every mark is ignored until watch_this_thread
// stores a real one.
bool on_watched_thread() { return watched_thread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

} // namespace

void watch_this_thread() {
    watched_thread.store(std::this_thread::get_id());
    progress_ticks.store(clock::now().time_since_epoch().count());
}

void note_progress() {
    if (on_watched_thread()) {
        progress_ticks.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
}

void note_tick() {
    if (on_watched_thread()) {
        const auto now = clock::now().time_since_epoch().count();
        loop_ticks.store(now, std::memory_order_relaxed);
        progress_ticks.store(now, std::memory_order_relaxed);
    }
}

clock::time_point last_progress() { return clock::time_point(clock::duration(progress_ticks.load())); }

clock::time_point last_tick() { return clock::time_point(clock::duration(loop_ticks.load())); }

} // namespace orv::metrics::liveness
