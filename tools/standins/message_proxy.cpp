/*
 * Stands in for a message broker on two ZeroMQ sockets: an XPUB socket that publishes frames and
 * counts subscriptions, and a PULL socket that takes parameter requests and answers the recognised
 * ones on the output. One background thread owns both sockets after construction. It polls them,
 * records requests and subscription changes, and sends queued frames once their due time has
 * passed. Other threads touch only the queue and the records, under the mutex, and wait on the
 * condition variable, which is notified whenever subscriptions, requests or sent frames change.
 * The constructor binds both sockets before starting the thread, and the destructor stops the
 * thread and joins it.
 */
#include "standins/message_proxy.h"

#include "utils/exceptions.h"
#include "utils/json.h"

#include <zmq.hpp>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace orv::standins {

namespace {

using clock = std::chrono::steady_clock;

// Requests must begin with this text; parse_request then reads the parameter and the two halves of
// the MAC at fixed offsets after it.
const std::string s_request_prefix = "#win 080E000004000E";
constexpr std::size_t s_request_size = 39; // prefix 19, parameter 2, "00", 6, "FFFE", 6

// Wall-clock milliseconds since the epoch, used for request times and message stamps. The steady
// clock above is used only for queue due times, so scheduling does not follow changes to the
// system clock.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty string counts as hex; parse_request only ever passes the two parameter characters.
bool is_hex(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int bound_port(zmq::socket_t& socket) {
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

// Adds the send time to a JSON object that has no "ts" yet, split into whole seconds and the
// remaining milliseconds: at 12345 ms it writes ts 12 and ms 345. A body that already has "ts", or
// is not an object, goes out unchanged.
void stamp(Json::Value& body) {
    if (body.isObject() && !body.isMember("ts")) {
        const std::int64_t ms = now_ms();
        body["ts"] = Json::UInt64(ms / 1000);
        body["ms"] = Json::UInt64(ms % 1000);
    }
}

} // namespace

// State shared between the socket thread and callers. Every field from mutex down is read and
// written only with the mutex held, while the sockets are used only by run() once construction is
// done.
struct message_proxy::impl {
    // A frame waiting to go out; JSON bodies are stamped when sent.
    struct outgoing {
        std::uint64_t id = 0;
        std::string topic;      // empty for a raw frame
        Json::Value body;
        std::string raw;
    };

    std::string host;
    zmq::context_t context{1};
    zmq::socket_t output{context, zmq::socket_type::xpub};
    zmq::socket_t input{context, zmq::socket_type::pull};
    int output_port = 0;
    int input_port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Frames ordered by due time. Equal due times keep the order in which they were queued, so
    // frames queued together with the same time go out in that order.
    std::multimap<clock::time_point, outgoing> queue;
    // Ids queued but not yet sent; wait_until_published compares its smallest entry with a
    // snapshot of next_id.
    std::set<std::uint64_t> unsent;
    std::uint64_t next_id = 1;
    std::size_t published = 0;
    // Live subscriptions per topic, counted once per subscribe frame from the XPUB socket.
    std::map<std::string, std::size_t> subscriptions;
    std::vector<parameter_request> requests;
    // Delay before answering a recognised request; no value means such requests get no answer.
    // parameter_delays overrides it per parameter, and an entry with no value there silences that
    // parameter.
    std::optional<std::chrono::milliseconds> answer_delay{std::chrono::milliseconds(0)};
    std::map<std::uint8_t, std::optional<std::chrono::milliseconds>> parameter_delays;
    // sf answers keyed by the 12 MAC characters exactly as they appear in the request; default_sf
    // answers every other MAC.
    std::map<std::string, Json::Value> sf_answers;
    Json::Value default_sf;
    std::function<void(const std::string&)> observer;

    // Queues a frame (mutex held); returns its id.
    std::uint64_t enqueue(clock::time_point due, outgoing frame) {
        // Ids start at 1 and only grow, so they order frames by the time they were queued, which
        // wait_until_published relies on.
        frame.id = next_id++;
        unsent.insert(frame.id);
        const std::uint64_t id = frame.id;
        queue.emplace(due, std::move(frame));
        return id;
    }

    void run();
    void receive_subscriptions(std::vector<std::string>& lines);
    void receive_requests(std::vector<std::string>& lines);
    void send_due(std::vector<std::string>& lines);
    parameter_request parse_request(const std::string& text) const;
    void notify(const std::vector<std::string>& lines);
};

// Every request comes back with its text and time. valid stays false unless the text is exactly
// s_request_size characters, starts with the prefix, has a hex parameter at offset 19, "00" at 21
// and the fixed literal at 29. The MAC joins the six characters at 23 with the six at 33. The
// parameter is the two hex digits read as a number, so "1A" gives 26.
message_proxy::parameter_request message_proxy::impl::parse_request(const std::string& text) const {
    parameter_request request;
    request.text = text;
    request.time_ms = now_ms();
    if (text.size() != s_request_size || text.compare(0, s_request_prefix.size(), s_request_prefix) != 0)
        return request;
    const std::string parameter = text.substr(19, 2);
    const std::string mac = text.substr(23, 6) + text.substr(33, 6);
    if (!is_hex(parameter) || text.compare(21, 2, "00") != 0 || text.compare(29, 4, "FFFE") != 0)
        return request;
    request.valid = true;
    request.parameter = static_cast<std::uint8_t>(std::stoul(parameter, nullptr, 16));
    request.mac = mac;
    return request;
}

void message_proxy::impl::receive_subscriptions(std::vector<std::string>& lines) {
    zmq::message_t message;
    // Drains every pending frame without blocking. Each XPUB frame is a flag byte (1 subscribe, 0
    // unsubscribe) followed by the topic. The verboser option set in the constructor also passes
    // on repeated subscriptions, so a count can exceed one.
    while (output.recv(message, zmq::recv_flags::dontwait)) {
        const std::string data = message.to_string();
        if (data.empty())
            continue;
        const std::string topic = data.substr(1);
        std::lock_guard<std::mutex> lock(mutex);
        if (data[0] == 1) {
            ++subscriptions[topic];
            lines.push_back("proxy: subscription to \"" + topic + "\"");
        } else if (data[0] == 0 && subscriptions[topic] > 0) {
            --subscriptions[topic];
            lines.push_back("proxy: unsubscription from \"" + topic + "\"");
        }
    }
    changed.notify_all();
}

void message_proxy::impl::receive_requests(std::vector<std::string>& lines) {
    zmq::message_t message;
    // Each request is stored whether it is recognised or not, so wait_for_requests counts both
    // kinds.
    while (input.recv(message, zmq::recv_flags::dontwait)) {
        parameter_request request = parse_request(message.to_string());
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        if (!request.valid) {
            lines.push_back("proxy: received unrecognised request \"" + request.text + "\"");
            continue;
        }
        std::string line = "proxy: received request for parameter " + std::to_string(request.parameter) +
                           " of " + request.mac;
        // A per-parameter delay wins over the general one. This includes an override with no
        // value, which silences that parameter while other parameters are still answered.
        std::optional<std::chrono::milliseconds> delay = answer_delay;
        if (auto it = parameter_delays.find(request.parameter); it != parameter_delays.end())
            delay = it->second;
        // Only sf and nwk_rpl requests have an answer body. Any other recognised parameter is
        // recorded but never answered, whatever delay is set. An sf answer for MAC M is {"mac": M,
        // "plist": {"sf": ...}}.
        Json::Value plist{Json::objectValue};
        if (request.parameter == sf_parameter) {
            auto it = sf_answers.find(request.mac);
            plist["sf"] = it != sf_answers.end() ? it->second : default_sf;
        } else if (request.parameter == nwk_rpl_parameter) {
            plist["nwk_rpl"]["mac"] = request.mac;
        } else {
            delay.reset();
        }
        if (delay) {
            outgoing answer;
            answer.topic = "#param_p";
            answer.body["mac"] = request.mac;
            answer.body["plist"] = plist;
            // The answer is queued rather than sent here, because only the socket thread sends;
            // with zero delay, send_due sends it in this same pass.
            enqueue(clock::now() + *delay, std::move(answer));
            line += delay->count() > 0 ? ", answering in " + std::to_string(delay->count()) + " ms"
                                       : ", answering";
        } else {
            line += ", not answering";
        }
        lines.push_back(line);
    }
    changed.notify_all();
}

void message_proxy::impl::send_due(std::vector<std::string>& lines) {
    // Sends each frame whose due time has passed, earliest first. The mutex is released during the
    // send, so callers queuing frames are not held up by the socket.
    for (;;) {
        outgoing frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty() || queue.begin()->first > clock::now())
                return;
            frame = std::move(queue.begin()->second);
            queue.erase(queue.begin());
        }
        // JSON frames are stamped and serialised only now, so "ts" tells when a frame left, not
        // when it was queued.
        std::string text = frame.raw;
        if (!frame.topic.empty()) {
            stamp(frame.body);
            text = frame.topic + " " + utils::json_to_string(frame.body);
        }
        output.send(zmq::buffer(text), zmq::send_flags::none);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The id leaves unsent only after the send, so wait_until_published returns once the
            // frame has been handed to the socket.
            unsent.erase(frame.id);
            ++published;
        }
        changed.notify_all();
        // Log lines show at most 300 characters of a frame, followed by "..." when the frame was
        // cut.
        lines.push_back("proxy: published " + (text.size() > 300 ? text.substr(0, 300) + "..." : text));
    }
}

void message_proxy::impl::notify(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    // The observer is copied under the lock and called outside it. An observer that calls back
    // into the proxy, for example set_observer, therefore does not deadlock on the mutex.
    std::function<void(const std::string&)> copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copy = observer;
    }
    if (copy)
        for (const auto& line : lines)
            copy(line);
}

void message_proxy::impl::run() {
    // Index 0 is the output socket, whose readable frames are subscription changes; index 1 is the
    // input socket for requests.
    zmq::pollitem_t items[] = {{output.handle(), 0, ZMQ_POLLIN, 0}, {input.handle(), 0, ZMQ_POLLIN, 0}};
    while (!stopping) {
        // Short polls: frames queued by other threads are picked up within a few ms.
        std::chrono::milliseconds timeout{5};
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!queue.empty()) {
                auto until = std::chrono::duration_cast<std::chrono::milliseconds>(queue.begin()->first -
                                                                                   clock::now());
                // The poll never waits past the earliest due frame: a frame due in 2 ms gives 2
                // and an overdue one gives 0. An empty queue, or a frame due in 40 ms, keeps the 5
                // ms default.
                timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, until));
            }
        }
        zmq::poll(items, 2, timeout);
        std::vector<std::string> lines;
        // Subscriptions and requests are handled before sending, so a zero-delay answer queued by
        // receive_requests leaves in this same pass.
        if (items[0].revents & ZMQ_POLLIN)
            receive_subscriptions(lines);
        if (items[1].revents & ZMQ_POLLIN)
            receive_requests(lines);
        send_due(lines);
        // Observer lines are delivered after all socket work of the pass.
        notify(lines);
    }
}

message_proxy::message_proxy(const std::string& host, int output_port, int input_port) : m_impl(new impl) {
    m_impl->host = host;
    // Answers sf requests from MACs that have no set_sf_answer entry, until set_default_sf_answer
    // replaces it.
    m_impl->default_sf["addr"] = "0001";
    m_impl->default_sf["sfd"] = 1;
    auto endpoint = [&](int port) {
        // Port 0 becomes the wildcard "*", so ZeroMQ picks a free port, which bound_port reads
        // back below.
        return "tcp://" + host + ":" + (port == 0 ? std::string("*") : std::to_string(port));
    };
    try {
        // With no linger, closing the sockets at destruction discards unsent frames instead of
        // waiting for them.
        m_impl->output.set(zmq::sockopt::linger, 0);
        m_impl->input.set(zmq::sockopt::linger, 0);
        // Pass on every subscription and unsubscription, so that they can be counted.
        m_impl->output.set(zmq::sockopt::xpub_verboser, 1);
        // Room for a burst queued at once by a test, which leaves faster than the
        // socket's I/O thread sends it; beyond that, like any publisher, the proxy
        // drops what a slow subscriber does not take.
        m_impl->output.set(zmq::sockopt::sndhwm, 5000);
        m_impl->output.bind(endpoint(output_port));
        m_impl->input.bind(endpoint(input_port));
        m_impl->output_port = bound_port(m_impl->output);
        m_impl->input_port = bound_port(m_impl->input);
    } catch (const zmq::error_t& e) {
        ORV_THROW_MSG("message proxy cannot bind on " + host + " (output port " + std::to_string(output_port) +
                      ", input port " + std::to_string(input_port) + "): " + e.what());
    }
    // The thread starts only after both sockets are bound, so a failed bind throws before any
    // thread exists.
    m_impl->thread = std::thread([this] { m_impl->run(); });
}

message_proxy::~message_proxy() {
    // run() sees the flag within one poll of at most 5 ms. The sockets close later, when impl is
    // destroyed after the join.
    m_impl->stopping = true;
    m_impl->thread.join();
}

const std::string& message_proxy::host() const { return m_impl->host; }
int message_proxy::output_port() const { return m_impl->output_port; }
int message_proxy::input_port() const { return m_impl->input_port; }
// Uses the bound port rather than the one passed in, so it gives a usable endpoint when the
// constructor was given 0.
std::string message_proxy::output_endpoint() const {
    return "tcp://" + host() + ":" + std::to_string(output_port());
}
std::string message_proxy::input_endpoint() const {
    return "tcp://" + host() + ":" + std::to_string(input_port());
}

// Returns 0 for a topic that was never subscribed to.
std::size_t message_proxy::subscriptions(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->subscriptions.find(topic);
    return it == m_impl->subscriptions.end() ? 0 : it->second;
}

// Returns at once when count is already reached; otherwise it re-checks on every change
// notification until the time-out.
bool message_proxy::wait_for_subscription(const std::string& topic, std::chrono::milliseconds timeout,
                                          std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        auto it = m_impl->subscriptions.find(topic);
        return it != m_impl->subscriptions.end() && it->second >= count;
    });
}

// Sends frame as it is, with no topic prefix and no stamp, on the socket thread's next pass.
void message_proxy::publish(const std::string& frame) {
    impl::outgoing out;
    out.raw = frame;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->enqueue(clock::now(), std::move(out));
}

// Goes out as "#notify <json>", stamped with ts and ms at send time unless body already has "ts".
void message_proxy::publish_notify(Json::Value body) {
    impl::outgoing out;
    out.topic = "#notify";
    out.body = std::move(body);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->enqueue(clock::now(), std::move(out));
}

void message_proxy::publish_param_p(Json::Value body) {
    impl::outgoing out;
    out.topic = "#param_p";
    out.body = std::move(body);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->enqueue(clock::now(), std::move(out));
}

// Waits only for frames queued before the call. With ids 1 to 5 queued and 3 to 5 still unsent,
// last is 5, and the wait ends when unsent is empty or holds only ids above 5 queued later. Frames
// waiting for a future due time, such as late scenario steps, keep the wait going until they are
// sent.
bool message_proxy::wait_until_published(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    const std::uint64_t last = m_impl->next_id - 1;
    return m_impl->changed.wait_for(lock, timeout, [&] {
        return m_impl->unsent.empty() || *m_impl->unsent.begin() > last;
    });
}

std::size_t message_proxy::published_count() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->published;
}

// Every step is checked before anything is queued, so a malformed scenario throws and sends
// nothing. Delays add up: delay_ms 0, 100 and 50 put the steps at 0, 100 and 150 ms after the
// single start time taken once all steps pass.
void message_proxy::play(const Json::Value& scenario) {
    // A scenario is either a bare array of steps or an object with a "steps" array.
    const Json::Value& steps = scenario.isArray() ? scenario : scenario["steps"];
    if (!steps.isArray())
        ORV_THROW_MSG("scenario: \"steps\" is not an array");
    std::vector<std::pair<std::chrono::milliseconds, impl::outgoing>> frames;
    std::chrono::milliseconds at{0};
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        const Json::Value& step = steps[i];
        const std::string where = "scenario: step " + std::to_string(i + 1);
        if (!step.isObject())
            ORV_THROW_MSG(where + " is not an object");
        const Json::Value& delay = step["delay_ms"];
        if (!delay.isNull() && !(delay.isIntegral() && delay.asInt64() >= 0))
            ORV_THROW_MSG(where + ": \"delay_ms\" is not a non-negative integer");
        // A missing delay_ms counts as 0.
        at += std::chrono::milliseconds(delay.isNull() ? 0 : delay.asInt64());
        impl::outgoing out;
        int kinds = 0;
        if (step.isMember("notify")) {
            ++kinds;
            out.topic = "#notify";
            out.body = step["notify"];
        }
        if (step.isMember("param_p")) {
            ++kinds;
            out.topic = "#param_p";
            out.body = step["param_p"];
        }
        if (step.isMember("frame")) {
            ++kinds;
            if (!step["frame"].isString())
                ORV_THROW_MSG(where + ": \"frame\" is not a string");
            out.raw = step["frame"].asString();
        }
        // A step carrying two kinds, such as both notify and frame, is rejected rather than having
        // one silently override the other.
        if (kinds != 1)
            ORV_THROW_MSG(where + " needs exactly one of \"notify\", \"param_p\" and \"frame\"");
        if (!out.topic.empty() && !out.body.isObject())
            ORV_THROW_MSG(where + ": the message is not an object");
        frames.emplace_back(at, std::move(out));
    }
    const auto start = clock::now();
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto& [offset, frame] : frames)
        m_impl->enqueue(start + offset, std::move(frame));
}

// Only reads and parses the file; play checks the steps.
Json::Value message_proxy::load_scenario(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        ORV_THROW_MSG("cannot open scenario file " + path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = utils::json_try_parse(text.str());
    if (!parsed.ok)
        ORV_THROW_MSG("scenario file " + path + " is not JSON: " + parsed.error);
    return parsed.result;
}

std::vector<message_proxy::parameter_request> message_proxy::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

// Counts every recorded request since the last clear_requests, unrecognised ones included.
bool message_proxy::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->requests.size() >= n; });
}

// Forgets recorded requests only; answers already queued are still sent.
void message_proxy::clear_requests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requests.clear();
}

// No value stops answers to recognised requests, except for parameters that have their own entry.
void message_proxy::set_answer_delay(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answer_delay = delay;
}

void message_proxy::set_answer_delay(std::uint8_t parameter, std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->parameter_delays[parameter] = delay;
}

// mac must equal the 12 characters from the request under plain string comparison, so letter case
// matters.
void message_proxy::set_sf_answer(const std::string& mac, Json::Value sf) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sf_answers[mac] = std::move(sf);
}

void message_proxy::set_default_sf_answer(Json::Value sf) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->default_sf = std::move(sf);
}

void message_proxy::set_observer(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->observer = std::move(observer);
}

} // namespace orv::standins
