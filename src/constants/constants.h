#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Tunable values of the agent, in one place. Rule constants live in nested
// namespaces named after their rule.
namespace orv::constants {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

inline constexpr seconds periodic_update_period{1};
inline constexpr seconds time_after_agent_started{300};
inline constexpr seconds time_after_node_announce{300};
inline constexpr seconds request_retry_period{10};
inline constexpr int redis_db = 7;
inline constexpr std::size_t module_max_uid_size = 22;
inline constexpr int SF_parameter_id = 20;
inline constexpr minutes system_resources_update_period{5};
inline constexpr minutes modules_status_update_period{10};
inline constexpr hours modules_version_update_period{24};

// Descriptors the process must be allowed to open (sockets, files, pipes);
// the soft limit is raised to this at start when the hard limit allows.
inline constexpr int required_file_descriptors = 1024;

// Longest pause of a ZeroMQ socket between two attempts to reach an absent peer.
inline constexpr seconds zmq_reconnect_interval_max{5};

// Pause between two attempts to connect to Redis while building a module environment.
inline constexpr seconds redis_connect_retry_period{5};
// While the start waits for Redis, the log says so at the first failure and then
// once per this period (not at every attempt).
inline constexpr seconds redis_wait_report_period{60};
// Period of the operating modes' stop-flag and queue-size timers. The stop flag
// is looked at twice a second, so that a stop request ends the main loop within
// half a second even when the delivery worker then needs its half-second grace.
inline constexpr milliseconds stop_flag_check_period{500};
inline constexpr seconds queue_size_check_period{30};
// How often a pause between two attempts (reconnects, request retries) looks at
// the stop flag: a stop request ends any such pause within this period.
inline constexpr milliseconds stop_flag_poll_period{50};
// Time an HTTP request still gets once the stop flag is set (a last delivery
// to a server that answers); past it the request is abandoned.
inline constexpr milliseconds request_grace_after_stop{500};
// Time the anchors' alarm lists still waiting at a stop (the stop flag, or the end
// of an operating mode) get to be put, counted from when the sender sees the stop;
// a put still in flight at its end is abandoned (after request_grace_after_stop at
// most). The sender is the last thing a normal run takes down, so that at a stop
// this runs alongside the monitor server worker's last delivery rather than after
// it; what is still unsent is put at the next start.
inline constexpr seconds shm_status_drain_time{3};

namespace redis {
// Longest wait for the reply to one command (and to AUTH and SELECT while
// connecting); past it the connection counts as broken and is replaced.
inline constexpr seconds reply_timeout{3};
// FLUSHDB of a large database legitimately takes long: it gets its own bound.
inline constexpr seconds flush_reply_timeout{120};
// Writes of a batch are sent together once this many wait, so that a long batch
// (an initial load) holds a bounded buffer.
inline constexpr std::size_t pipeline_commands = 4096;
} // namespace redis

namespace metrics_endpoint {
// Connections the metrics endpoint keeps open at once (being read, answered or
// written to). A connection past it closes the one that has waited longest for
// the rest of its request, or, when every one is being answered, is answered
// 503 and closed: idle or trickling clients cannot hold out a health check.
inline constexpr std::size_t max_connections = 32;
// Time a connection gets for its whole request and answer, however slowly it
// sends or reads; past it, it is closed.
inline constexpr milliseconds request_deadline{5000};
// Longest request head (request line and headers). A request with a body is
// answered (405 or 413) without its body being read, and closed.
inline constexpr std::size_t max_request_size = 8192;
// Threads that answer complete requests (the exposition, the health check); no
// client holds one while it sends or reads.
inline constexpr std::size_t serving_threads = 2;
} // namespace metrics_endpoint

namespace redis_layout {
// How often a normal run checks that Redis still carries its layout stamp.
inline constexpr seconds check_period{5};
} // namespace redis_layout

namespace monitor_server {
inline constexpr seconds data_send_period{10};
inline constexpr minutes ping_period{5};
// Pause after binding the debug socket, so that subscribers can connect.
inline constexpr seconds debug_socket_warm_up{5};
// The worker logs in at this period until a login succeeds.
inline constexpr seconds login_period{10};
// The worker checks its stop flag at this period.
inline constexpr seconds stop_check_period{5};
} // namespace monitor_server

namespace rules {
// The rule table replays the whole site context to the rules once, this long
// after it was built.
inline constexpr seconds initial_update_delay{330};
} // namespace rules

namespace queues {
inline constexpr std::int64_t queue_upper_bound_size = 104857600;
inline constexpr std::int64_t queue_lower_bound_size = 99614720;
} // namespace queues

namespace queue_database {
// How long a write to the queue file waits for a lock held by another process (an
// operator's sqlite3 session, a backup tool) before it fails. Long enough for a
// short outside transaction or a checkpoint to end; short enough that the main
// loop, which holds the queue database mutex meanwhile, stalls no longer than its
// one-second timers tolerate.
inline constexpr milliseconds busy_timeout{1500};
// Room kept beside the queue file ("<file>.reserve") and given up when the file
// system is full, so that delivered items can still be removed: that needs new
// write-ahead log frames and a checkpoint that may grow the file.
inline constexpr std::int64_t reserve_size = 1024 * 1024;
// The write-ahead log is copied into the file once it holds this many pages
// (4 KiB each), so that a checkpoint never needs more room than the reserve gives.
inline constexpr int wal_autocheckpoint_pages = 128;
// Values an addition keeps in memory while the file stays locked past the busy
// time-out; they are written, in order, before the next addition. A bound, so
// that a file locked for hours costs no unbounded memory.
inline constexpr int backlog_size = 1000;
// While the start waits for another process's lock on the queue file (a
// transaction open on a file that is still in rollback-journal mode keeps the
// switch to the write-ahead log from happening), each attempt waits this long at
// most, so that a stop request is seen within it.
inline constexpr milliseconds start_lock_attempt{100};
} // namespace queue_database

namespace unresponsive_node {
// How long an anchor stays unresponsive before it is reported.
inline constexpr seconds time_of_unresponsive{150};
} // namespace unresponsive_node

namespace battery_level {
// Percentage points the battery must move before a new report goes out.
inline constexpr int delta_pr = 5;
} // namespace battery_level

namespace module_failed {
// How long a module must stay out of the "failed" state before its failure ends.
inline constexpr minutes time_after_state_change{5};
} // namespace module_failed

namespace bridge_link_high_latency {
inline constexpr minutes time_between_checks{5};
inline constexpr seconds time_between_retries{10};
// Longest good response time of a bridge.
inline constexpr seconds high_latency{2};
inline constexpr std::uint8_t NWK_RPL_parameter_id = 50;
// Requests of one cycle before a bridge that did not answer in time is reported.
inline constexpr int max_number_of_sends = 5;
// Latency reported when no reply newer than the latest request exists.
inline constexpr std::chrono::milliseconds latency_without_reply{10000};
} // namespace bridge_link_high_latency

namespace message_stream {
// Receive queue of the notification stream's subscriber, in messages. While the
// loop is busy (an initial load runs for tens of seconds without it) everything
// the proxy publishes waits in this queue; what does not fit is dropped by
// ZeroMQ without a trace. Sized for a site of 10,000 anchors, each publishing
// up to two messages a second (a heartbeat plus a parameter message or a
// notification), during 60 seconds of loop stall: bench/context_updater_bench
// builds an anchor with its node in 0.4 to 2.5 ms (25 to 58 Redis commands,
// depending on how much the Redis handles cache), so the anchors of such a
// site alone take up to 25 seconds to load, and the load also fetches and
// writes nodes, parameters and trackables. Memory is taken only for
// messages actually queued: a few hundred bytes each, some 300 MB when full.
inline constexpr int sized_for_anchors = 10000;
inline constexpr int messages_per_anchor_per_second = 2;
inline constexpr int longest_stall_seconds = 60;
inline constexpr int receive_queue_messages =
    sized_for_anchors * messages_per_anchor_per_second * longest_stall_seconds;
// One batch: the messages already received are applied together (their Redis
// writes in one round trip, their events in one commit), at most this many and
// for at most this long, before the loop looks at its timers again.
inline constexpr int batch_messages = 1000;
inline constexpr milliseconds batch_duration{5};
} // namespace message_stream

namespace bridge_eth_down {
// How long a bridge's uplink must stay down before the alarm is raised.
inline constexpr seconds time_before_generate{30};
} // namespace bridge_eth_down

namespace frequent_reboot {
// Two announcements closer than this raise the alarm.
inline constexpr minutes time_between_reboots{1};
// The alarm clears after this long without an announcement.
inline constexpr minutes time_without_reboots{5};
} // namespace frequent_reboot

namespace tdoa_bias_change {
// A bias that moves more than this from its reference raises the alarm.
inline constexpr int delta_bias_mm = 1000;
// How long the alarm stays raised.
inline constexpr hours time_of_alarming{1};
} // namespace tdoa_bias_change

namespace tdoa_bias_exceeds_threshold {
// Allowed window of a bias, limits included.
inline constexpr int min_bias_mm = -2000;
inline constexpr int max_bias_mm = 6000;
} // namespace tdoa_bias_exceeds_threshold

} // namespace orv::constants
