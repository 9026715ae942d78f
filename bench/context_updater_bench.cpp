// Live updates of a site of 1,000 anchors with their nodes: heartbeats ("WIN"
// "HB"), node announces ("WIN" "NA"), battery and sync-frame parameter messages,
// applied by the context updater with one recording watcher, first called
// directly and then behind the real ZeroMQ notification stream fed by the
// stand-in message proxy. Prints, per kind, messages per second, Redis commands
// per message, and the rate relative to a PING loop on the same server measured
// in the same run (one PING = one round trip, the floor of any Redis write).
//
//   context_updater_bench [messages per kind, default 20000]
//
// Starts its own redis-server (must be on PATH).

#include "context/accessor_impl.h"
#include "context/anchor.h"
#include "context/objects_creator.h"
#include "data_synchronization/context_updater.h"
#include "data_synchronization/context_updates_distributor.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "standins/message_proxy.h"
#include "support/recording_subscriber.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/impl/events_loop_impl.h"
#include "utils/impl/message_stream_zmq.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <hiredis/hiredis.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orv;
using clock_type = std::chrono::steady_clock;

constexpr int s_anchors = 1000;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Twelve hex digits, zero-padded, fill the 13-byte buffer with its terminator: mac_of(255) gives
// "0000000000FF".
std::string mac_of(int i) {
    char text[13];
    std::snprintf(text, sizeof text, "0000%08X", i);
    return text;
}

// Commands executed by the server so far, per command name, from INFO
// commandstats; the statistics queries themselves are left out.
std::map<std::string, long> commands_by_name(const test::redis_server& server) {
    std::istringstream lines(server.command("INFO commandstats"));
    std::string line;
    std::map<std::string, long> calls;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        const auto at = line.find("calls=");
        // A line such as "cmdstat_hset:calls=40,usec=..." gives name "hset" (after the 8-character
        // prefix); std::stol reads 40 and stops at the comma.
        if (line.rfind("cmdstat_", 0) != 0 || colon == std::string::npos || at == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(8, colon - 8);
        // The INFO and CONFIG calls this benchmark makes would otherwise be counted in the figures
        // they produce.
        if (name == "info" || name == "config") {
            continue;
        }
        calls[name] = std::stol(line.substr(at + 6));
    }
    return calls;
}

long commands_so_far(const test::redis_server& server) {
    long total = 0;
    for (const auto& [name, calls] : commands_by_name(server)) {
        total += calls;
    }
    return total;
}

// "hset 3.00 hget 1.00 ..." per message between two readings.
std::string breakdown(const std::map<std::string, long>& before, const std::map<std::string, long>& after,
                      int messages) {
    std::string text;
    for (const auto& [name, calls] : after) {
        const auto it = before.find(name);
        // A command missing from the earlier reading counts from zero. For example, hset at 10
        // before and 40 after, over 10 messages, prints "hset 3.00".
        const long delta = calls - (it == before.end() ? 0 : it->second);
        if (delta > 0) {
            char item[64];
            std::snprintf(item, sizeof item, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(),
                          double(delta) / messages);
            text += item;
        }
    }
    return text;
}

double ping_rate(const test::redis_server& server, int count) {
    // Uses its own hiredis connection, not the context's, so the floor is a bare round trip with
    // no context code around it.
    redisContext* c = redisConnect(server.host().c_str(), server.port());
    if (c == nullptr || c->err) {
        std::fprintf(stderr, "cannot connect to redis for the PING loop\n");
        std::exit(1);
    }
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        freeReplyObject(redisCommand(c, "PING"));
    }
    // Round trips per second: count divided by the wall time of the whole loop.
    const double rate = count / seconds_since(start);
    redisFree(c);
    return rate;
}

Json::Value radio(const std::string& action, int anchor, std::int64_t ms) {
    Json::Value body;
    // The epoch milliseconds are split into seconds and remainder: 1600000000001 gives ts
    // 1600000000 and ms 1.
    body["ts"] = Json::UInt64(ms / 1000);
    body["ms"] = Json::UInt64(ms % 1000);
    body["object"] = "WIN";
    body["action"] = action;
    body["mac"] = mac_of(anchor);
    body["plist"]["parent"] = mac_of(0);
    body["plist"]["batlow"] = false;
    body["plist"]["sync"] = true;
    return body;
}

Json::Value parameter(const std::string& name, const Json::Value& value, int anchor, std::int64_t ms) {
    Json::Value body;
    body["ts"] = Json::UInt64(ms / 1000);
    body["ms"] = Json::UInt64(ms % 1000);
    body["mac"] = mac_of(anchor);
    body["plist"][name] = value;
    return body;
}

// param_p chooses the updater entry point: on_param_p for parameter messages, on_notify for WIN
// notifications.
struct kind {
    std::string name;
    bool param_p;
    std::function<Json::Value(int anchor, std::int64_t ms)> make;
};

std::vector<kind> kinds() {
    Json::Value bat;
    bat["mv"] = 3012;
    bat["pr"] = 81;
    Json::Value sf;
    sf["addr"] = "1A2B";
    sf["sfd"] = 7;
    // The bat and sf bodies are captured by value, so every message of a kind carries the same
    // payload.
    return {
        {"heartbeat (WIN HB)", false, [](int a, std::int64_t ms) { return radio("HB", a, ms); }},
        {"announce (WIN NA)", false, [](int a, std::int64_t ms) { return radio("NA", a, ms); }},
        {"battery (#param_p bat)", true, [bat](int a, std::int64_t ms) { return parameter("bat", bat, a, ms); }},
        {"sync frame (#param_p sf)", true, [sf](int a, std::int64_t ms) { return parameter("sf", sf, a, ms); }},
    };
}

struct result {
    double rate;
    double commands;
};

} // namespace

int main(int argc, char** argv) {
    const int per_kind = argc > 1 ? std::atoi(argv[1]) : 20000;

    test::redis_server server;
    test::temp_dir dir;
    std::atomic<bool> stop{false};
    auto queues = std::make_unique<sqlite::synchronized_database>(sqlite::open_queues_database(dir.file("q.db")));
    redis::context_impl redis_context(server.host(), server.port(), 0u, server.password(), stop);
    context::accessor_impl accessor(redis_context, *queues);
    utils::logger logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                         utils::logger::log_exceptions{true}};
    data_synchronization::context_updates_distributor distributor{logger};
    test::recording_subscriber heard;
    distributor.add_subscriber(heard);
    // The updater writes through the accessor and announces its changes to the distributor, where
    // `heard` records them.
    data_synchronization::context_updater updater(accessor, distributor, logger);

    // The site: one company, project, location and sublocation; 1,000 anchors,
    // each with its node.
    const long before_build = commands_so_far(server);
    const auto build_start = clock_type::now();
    auto& creator = accessor.get_objects_creator();
    creator.create_company("c1");
    creator.create_project("p1", "c1");
    creator.create_location("l1", "p1");
    creator.create_sublocation("s1", "l1");
    for (int i = 0; i < s_anchors; ++i) {
        creator.create_node(mac_of(i));
        auto anchor = creator.create_anchor("anchor-" + std::to_string(i), "A", "ANCHOR", "s1", "l1", "p1", "c1");
        anchor.set_mac(mac_of(i));
        anchor.set_responsive(true);
    }
    const double build_seconds = seconds_since(build_start);
    // Commands per anchor include the four site objects created before the loop, divided over the
    // 1,000 anchors.
    const double build_commands = double(commands_so_far(server) - before_build) / s_anchors;

    const double pings = ping_rate(server, 20000);
    std::printf("redis PING loop: %.0f round trips/s (%.1f us each)\n", pings, 1e6 / pings);
    std::printf("site of %d anchors with nodes built in %.2f s: %.2f ms and %.1f commands per anchor\n\n",
                s_anchors, build_seconds, 1000 * build_seconds / s_anchors, build_commands);

    // Pre-incremented for every message in both phases, so each message has a strictly later
    // timestamp than the one before.
    std::int64_t ms = 1600000000000;
    std::printf("direct calls of context_updater (%d messages per kind, parsed beforehand):\n", per_kind);
    std::printf("  %-26s %12s %12s %16s %18s\n", "kind", "messages/s", "commands/msg", "x PING rate",
                "us per message");
    std::map<std::string, result> direct;
    for (const auto& k : kinds()) {
        std::vector<Json::Value> messages;
        messages.reserve(per_kind);
        for (int i = 0; i < per_kind; ++i) {
            // Message i targets anchor i % 1000, so the default 20,000 messages reach each anchor
            // 20 times.
            messages.push_back(k.make(i % s_anchors, ++ms));
        }
        // Cleared per kind so the announcement count printed belongs to this kind alone.
        heard.clear();
        const auto names_before = commands_by_name(server);
        const long before = commands_so_far(server);
        const auto start = clock_type::now();
        for (const auto& m : messages) {
            if (k.param_p) {
                updater.on_param_p(m);
            } else {
                updater.on_notify(m);
            }
        }
        const double elapsed = seconds_since(start);
        const double commands = double(commands_so_far(server) - before) / per_kind;
        const double rate = per_kind / elapsed;
        // Stored under the kind's name; the summary at the end looks up the heartbeat entry by
        // that exact string.
        direct[k.name] = {rate, commands};
        std::printf("  %-26s %12.0f %12.2f %16.3f %18.1f   (heard %zu announcements)\n", k.name.c_str(), rate,
                    commands, rate / pings, 1e6 / rate, heard.heard.size());
        std::printf("  %-26s per message: %s\n", "", breakdown(names_before, commands_by_name(server), per_kind).c_str());
    }

    // The same heartbeats behind the real notification stream.
    {
        standins::message_proxy proxy;
        zmq::context_t zmq_context;
        utils::events_loop_impl loop{logger};
        utils::message_stream_zmq stream(zmq_context, proxy.output_endpoint(), loop, logger);
        // Forwards parsed frames to the same updater as the direct phase. A frame of unknown type
        // is the only thing that stops the loop.
        struct forward : utils::message_stream::observer {
            data_synchronization::context_updater& updater;
            utils::events_loop& loop;
            forward(data_synchronization::context_updater& u, utils::events_loop& l) : updater(u), loop(l) {}
            void on_notify(const std::string&, const Json::Value& json) override { updater.on_notify(json); }
            void on_param_p(const std::string&, const Json::Value& json) override { updater.on_param_p(json); }
            void on_unknown_type(const std::string&, const Json::Value&) override { loop.stop(); }
        } observer(updater, loop);
        stream.add_observer(observer);
        std::printf("\nthrough the ZeroMQ stream (stand-in proxy; frames parsed by the stream):\n");
        // A ZeroMQ subscriber that has not subscribed yet drops published messages, so publishing
        // waits until the "#notify" subscription reaches the proxy.
        if (!proxy.wait_for_subscription("#notify", std::chrono::seconds(10))) {
            std::fprintf(stderr, "the stream never subscribed\n");
            return 1;
        }
        for (const auto& k : kinds()) {
            for (int i = 0; i < per_kind; ++i) {
                const Json::Value m = k.make(i % s_anchors, ++ms);
                if (k.param_p) {
                    proxy.publish_param_p(m);
                } else {
                    proxy.publish_notify(m);
                }
                // Every 2,000 messages, publishing waits until the proxy reports them published,
                // so the proxy never holds a whole kind at once.
                if ((i + 1) % 2000 == 0) {
                    proxy.wait_until_published(std::chrono::seconds(60));
                }
            }
            // Each kind ends with an "#end" frame. The observer's on_unknown_type stops the loop,
            // which is where loop.start() is expected to return, ending the timed window.
            proxy.publish("#end {}");
            proxy.wait_until_published(std::chrono::seconds(60));
            // Everything is queued at the subscriber or on its way: the loop
            // drains it at full speed.
            heard.clear();
            const long before = commands_so_far(server);
            const auto start = clock_type::now();
            // Only the drain is timed. Publishing happened before the clock started, and the
            // messages wait at the subscriber.
            loop.start();
            const double elapsed = seconds_since(start);
            const double commands = double(commands_so_far(server) - before) / per_kind;
            std::printf("  %-26s %12.0f %12.2f %16.3f %18.1f   (heard %zu announcements)\n", k.name.c_str(),
                        per_kind / elapsed, commands, per_kind / elapsed / pings, 1e6 * elapsed / per_kind,
                        heard.heard.size());
        }
    }

    // The summary compares against its goals using the direct-call figures, not the stream ones.
    const auto& hb = direct["heartbeat (WIN HB)"];
    std::printf("\nheartbeat: %.2f Redis commands each (goal: at most 3, the fields it writes); "
                "%.0f applied per second (goal: at least 3000)\n",
                hb.commands, hb.rate);
    return 0;
}
