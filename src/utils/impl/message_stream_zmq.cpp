/*
 * Reads frames from a SUB socket on the proxy and hands each JSON body to the observers. The
 * events loop calls process_data when the socket is readable; it drains a bounded batch, bracketed
 * by begin_batch and end_batch on every observer. process_frame splits each frame at its first '{'
 * into topic and body and picks the observer method by topic prefix. "#notify" bodies may be
 * ignored or taken first, and process_message parses the body once and calls each remaining
 * observer.
 */
#include "utils/impl/message_stream_zmq.h"

#include "constants/constants.h"
#include "utils/exceptions.h"
#include "utils/impl/zmq_reconnect.h"
#include "utils/json.h"
#include "metrics/agent_metrics.h"
#include "utils/syslog_sink.h"

#include <malloc.h>
#include <syslog.h>

#include <cctype>
#include <utility>

namespace orv::utils {
namespace {

using topic_table = std::vector<std::pair<std::string, message_stream_zmq::observer_method>>;

// A frame at least this large has its memory handed back to the system once it
// is handled: the allocator would otherwise keep it for the next one.
constexpr std::size_t large_frame_size = 1024 * 1024;
// How often a dropped frame may be logged.
constexpr std::chrono::seconds drop_report_period{1};
// How much of a dropped frame its log line shows.
constexpr std::size_t drop_report_prefix = 32;

// The first tag that prefixes the topic wins, so "#notify_x" also maps to on_notify.
const topic_table& topics() {
    static const topic_table table{
        {message_stream_zmq::s_notify_tag, &message_stream::observer::on_notify},
        {message_stream_zmq::s_param_p_tag, &message_stream::observer::on_param_p},
    };
    return table;
}

} // namespace

message_stream_zmq::message_stream_zmq(zmq::context_t& zmq_context, const std::string& address,
                                       events_loop& loop, logger& log)
    : m_zmq_context(zmq_context), m_proxy_socket(m_zmq_context, zmq::socket_type::sub),
      m_logger(log) {
    set_reconnect_backoff(m_proxy_socket);
    // Before connecting: the limit applies to the pipes created by connect.
    m_proxy_socket.set(zmq::sockopt::rcvhwm, constants::message_stream::receive_queue_messages);
    m_proxy_socket.connect(address);
    m_proxy_socket.set(zmq::sockopt::subscribe, s_notify_tag);
    m_proxy_socket.set(zmq::sockopt::subscribe, s_param_p_tag);
    // The "#" prefix admits every topic beginning with '#', so topics outside the table arrive too
    // and go to on_unknown_type.
    m_proxy_socket.set(zmq::sockopt::subscribe, s_everything_tag);
    m_proxy_socket.set(zmq::sockopt::rcvtimeo, 0);
    // The callback captures this, so the loop must not dispatch it after the stream is destroyed.
    loop.register_socket(m_proxy_socket.handle(), [this] { process_data(m_proxy_socket); });
}

void message_stream_zmq::add_observer(observer& o) {
    m_observers.emplace_back(o);
    m_taken.push_back(false);
}

void message_stream_zmq::process_data(zmq::socket_t& socket) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + constants::message_stream::batch_duration;
    bool began = false;
    try {
        for (int taken = 0; taken < constants::message_stream::batch_messages; ++taken) {
            zmq::message_t frame;
            // Empty on EAGAIN; any other failure throws.
            if (!socket.recv(frame, zmq::recv_flags::dontwait)) {
                break;
            }
            // begin_batch waits for the first frame, so a wake-up with nothing queued gives
            // observers no empty batch.
            if (!began) {
                begin_batch();
                began = true;
            }
            // The frame is released before malloc_trim so the trim can return its buffer, on the
            // failure path as well.
            const bool large = frame.size() >= large_frame_size;
            try {
                process_frame(frame);
            } catch (...) {
                if (large) {
                    frame = zmq::message_t();
                    ::malloc_trim(0);
                }
                throw;
            }
            if (large) {
                frame = zmq::message_t();
                ::malloc_trim(0);
            }
            // The clock is read every few frames only: a frame takes microseconds.
            if (taken % 16 == 15 && clock::now() >= deadline) {
                break;
            }
        }
    } catch (...) {
        // Each begin_batch gets its end_batch even when a frame throws, before the error goes on
        // to the loop.
        if (began) {
            end_batch();
        }
        throw;
    }
    if (began) {
        end_batch();
    }
}

void message_stream_zmq::process_frame(const zmq::message_t& frame) {
    const std::string_view text = frame.to_string_view();
    // For "#notify{"a":1}" the topic is "#notify" and the body "{"a":1}"; a frame with no '{'
    // cannot hold an object.
    const auto brace = text.find('{');
    if (brace == std::string_view::npos) {
        report_dropped(text);
        return;
    }
    const std::string_view topic = text.substr(0, brace);
    const observer_method method = get_observer_method(std::string(topic));
    const std::string_view body = text.substr(brace);
    // take_notify is offered only when some observer does not ignore the body; its answers in
    // m_taken then decide who still receives it.
    if (method == &observer::on_notify && (ignored_notify(body) || taken_by_every_observer(body))) {
        return;
    }
    process_message(std::string(body), method);
}

bool message_stream_zmq::taken_by_every_observer(std::string_view body) {
    bool every = true;
    for (std::size_t i = 0; i < m_observers.size(); ++i) {
        try {
            m_taken[i] = m_observers[i].get().take_notify(body);
        } catch (...) {
            // A throwing take_notify counts as taken, so that observer is not handed the body
            // again.
            m_taken[i] = true;
            m_logger.log_exception("Node: message: " + std::string(body));
        }
        every = every && m_taken[i];
    }
    return every;
}

bool message_stream_zmq::ignored_notify(std::string_view body) const {
    // With no observers, taken_by_every_observer also returns true, so the notify is dropped.
    if (m_observers.empty()) {
        return false;
    }
    for (const observer& o : m_observers) {
        if (!o.ignores_notify(body)) {
            return false;
        }
    }
    return true;
}

void message_stream_zmq::begin_batch() {
    for (observer& o : m_observers) {
        try {
            o.on_batch_begin();
        } catch (...) {
            m_logger.log_exception("Node: batch begin");
        }
    }
}

void message_stream_zmq::end_batch() {
    for (observer& o : m_observers) {
        try {
            o.on_batch_end();
        } catch (...) {
            m_logger.log_exception("Node: batch end");
        }
    }
}

void message_stream_zmq::report_dropped(std::string_view text) {
    metrics::agent_metrics::process().notification_rejected("no_json_object");
    const auto now = std::chrono::steady_clock::now();
    // For drops at 0.0 s, 0.3 s, 0.7 s and 1.1 s, lines are written at 0.0 s and 1.1 s, the second
    // adding "2 more dropped"; the metric counts every drop.
    if (m_last_drop_report && now - *m_last_drop_report < drop_report_period) {
        ++m_unreported_drops;
        return;
    }
    std::string shown;
    for (const char c : text.substr(0, drop_report_prefix)) {
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    }
    std::string line = "Notification frame without a JSON object dropped (" + std::to_string(text.size()) +
                       " bytes: \"" + shown + (text.size() > drop_report_prefix ? "...\")" : "\")");
    if (m_unreported_drops > 0) {
        line += "; " + std::to_string(m_unreported_drops) + " more dropped since the last report";
    }
    utils::write_syslog(LOG_WARNING, line);
    m_last_drop_report = now;
    m_unreported_drops = 0;
}

message_stream_zmq::observer_method message_stream_zmq::get_observer_method(const std::string& text) {
    for (const auto& [tag, method] : topics()) {
        if (text.compare(0, tag.size(), tag) == 0) {
            return method;
        }
    }
    return &observer::on_unknown_type;
}

void message_stream_zmq::process_message(const std::string& body, observer_method method) {
    const auto parsed = json_try_parse(body);
    if (!parsed.ok) {
        metrics::agent_metrics::process().notification_rejected("malformed_json");
        // The failure ends the frame and reaches process_data's handler; no observer sees the
        // body.
        ORV_THROW_MSG(parsed.error);
    }
    for (std::size_t i = 0; i < m_observers.size(); ++i) {
        if (method == &observer::on_notify && m_taken[i]) {
            continue;
        }
        try {
            (m_observers[i].get().*method)(body, parsed.result);
        } catch (...) {
            m_logger.log_exception("Node: message: " + body);
        }
    }
}

} // namespace orv::utils
