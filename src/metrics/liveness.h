#pragma once

#include <chrono>

namespace orv::metrics {

// Whether the main thread is alive: the time of its last one-second tick, and
// of its last sign of progress. Progress is also what the thread does while it
// waits on purpose (a Redis command reconnecting, a request to a server in
// flight or waiting for its retry, the initial load), so that a watchdog fed on
// progress does not restart an agent that waits for a server, and does restart
// one whose thread is stuck. Marks from other threads are ignored.
namespace liveness {

using clock = std::chrono::steady_clock;

// Makes the calling thread the one watched; until then every mark is ignored.
void watch_this_thread();
// Progress of the watched thread (cheap: a thread check and an atomic store).
void note_progress();
// A tick of the watched thread's loop; also progress.
void note_tick();
// The times of the last marks; the epoch of the clock when there was none.
clock::time_point last_progress();
clock::time_point last_tick();

} // namespace liveness
} // namespace orv::metrics
