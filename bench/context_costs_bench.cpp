// Redis commands and time per site-context operation on a warm connection.
//
//   context_costs_bench [iterations]       (default 200)
//
// Starts a private redis-server, fills a small site and measures, with INFO
// commandstats of that server, how many commands each operation sends on a
// connection that has done the same operation before. The time of each
// operation is printed beside a floor measured in the same run: one PING round
// trip on the same connection.

#include "context/accessor_impl.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/timestamp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
using commands = std::map<std::string, long>;

// Calls per command name so far; the statistics commands themselves left out.
commands command_calls(const orv::test::redis_server& server) {
    commands calls;
    std::istringstream lines(server.command("INFO commandstats"));
    std::string line;
    const std::string prefix = "cmdstat_";
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        const auto value_at = line.find("calls=");
        if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos ||
            value_at == std::string::npos) {
            continue;
        }
        const auto name = line.substr(prefix.size(), colon - prefix.size());
        if (name == "info" || name.compare(0, 6, "config") == 0) {
            continue;
        }
        calls[name] = std::stol(line.substr(value_at + 6));
    }
    return calls;
}

struct measured {
    double commands_per_run = 0;
    std::string breakdown;
    double microseconds_per_run = 0;
};

// Runs `operation` `runs` times (each run gets its index) and returns the
// average commands and time per run.
measured measure(const orv::test::redis_server& server, int runs, const std::function<void(int)>& operation) {
    server.command("CONFIG RESETSTAT");
    const auto start = clock_type::now();
    for (int i = 0; i < runs; ++i) {
        operation(i);
    }
    const auto elapsed = clock_type::now() - start;
    const auto calls = command_calls(server);

    measured result;
    long total = 0;
    for (const auto& [name, count] : calls) {
        total += count;
        std::ostringstream part;
        part.precision(6);
        part << name << " " << static_cast<double>(count) / runs;
        result.breakdown += (result.breakdown.empty() ? "" : ", ") + part.str();
    }
    result.commands_per_run = static_cast<double>(total) / runs;
    result.microseconds_per_run =
        std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(runs);
    return result;
}

void print(const char* what, const measured& m, double ping_us) {
    std::printf("%-44s %9.2f %11.1f %8.2f   %s\n", what, m.commands_per_run, m.microseconds_per_run,
                m.microseconds_per_run / ping_us, m.breakdown.empty() ? "-" : m.breakdown.c_str());
}

std::string anchor_uid(int i) { return "a" + std::to_string(i); }
std::string node_mac(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "00:1f:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
    return text;
}

// One site: a company, project, location and sublocation.
void create_site(orv::context::accessor& context) {
    auto& creator = context.get_objects_creator();
    creator.create_company("c1");
    creator.create_project("p1", "c1");
    creator.create_location("l1", "p1");
    creator.create_sublocation("s1", "l1");
}

void create_anchor_with_node(orv::context::accessor& context, int i) {
    auto& creator = context.get_objects_creator();
    creator.create_node(node_mac(i));
    auto anchor = creator.create_anchor(anchor_uid(i), "Anchor", "ANCHOR", "s1", "l1", "p1", "c1");
    anchor.set_mac(node_mac(i));
}

// What a rule reads of an anchor and of its node with its parameters.
std::string read_anchor_and_node(orv::context::accessor& context, const std::string& uid) {
    auto anchor = context.get_anchors().get(uid);
    std::string seen = anchor.get_name() + anchor.get_type() + anchor.get_sublocation_uid() +
                       (anchor.get_responsive() ? "+" : "-");
    auto node = context.get_nodes().get(anchor.get_mac());
    seen += node.get_parent() + (node.get_low_bat() ? "+" : "-") + (node.get_battery_powered() ? "+" : "-");
    seen += std::to_string(node.get_last_WIN_notify_time().milliseconds_since_epoch());
    const auto& parameters = node.get_parameters();
    parameters.for_each_bias([&](const std::string& addr, int bias) {
        seen += addr + std::to_string(bias);
        return true;
    });
    parameters.for_each_tdoa_schedule_items([&](const orv::context::node_parameters::tdoa_schedule_item& item) {
        seen += std::to_string(item.slot);
        return true;
    });
    seen += parameters.get_sf_addr() + std::to_string(parameters.get_bat_mv().value_or(0));
    return seen;
}

// A node's heartbeat: the node is read, its parent, low-battery flag and last
// notification time are written, and its anchor is read.
void heartbeat(orv::context::accessor& context, const std::string& mac, int i) {
    auto node = context.get_nodes().get(mac);
    node.set_parent(i % 2 == 0 ? "0a" : "0b");
    node.set_low_bat(i % 2 == 0);
    node.set_last_WIN_notify_time(orv::utils::timestamp::from_milliseconds(1700000000000LL + i));
    auto anchor = context.get_anchors().get(node.get_anchor_uid());
    (void)anchor.get_responsive();
}

struct environment {
    orv::test::temp_dir dir;
    std::atomic<bool> stop{false};
    std::unique_ptr<orv::sqlite::synchronized_database> queues;
    std::unique_ptr<orv::redis::context_impl> redis;
    std::unique_ptr<orv::context::accessor_impl> context;

    explicit environment(const orv::test::redis_server& server) {
        queues = std::make_unique<orv::sqlite::synchronized_database>(
            orv::sqlite::open_queues_database(dir.file("queues.db")));
        redis = std::make_unique<orv::redis::context_impl>(server.host(), server.port(), 7u, server.password(),
                                                           stop);
        context = std::make_unique<orv::context::accessor_impl>(*redis, *queues);
    }
};

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    orv::test::redis_server server;
    server.command_in_db(7, "FLUSHDB");

    environment env(server);
    auto& context = *env.context;
    create_site(context);
    // The anchor and node that are read: the node has TDOA biases, a sync-frame
    // source and a battery report; schedule, network reply and service mode
    // were never reported.
    create_anchor_with_node(context, 0);
    auto node = context.get_nodes().get(node_mac(0));
    node.get_parameters().set_bias("0a", 12);
    node.get_parameters().set_sf("0a", 3);
    node.get_parameters().set_bat(3600, 80);
    // Warm-up: every operation once on this connection.
    read_anchor_and_node(context, anchor_uid(0));
    heartbeat(context, node_mac(0), 0);

    const auto ping = measure(server, runs * 10, [&](int) { env.redis->execute_command_argv({"PING"}); });
    std::printf("Redis commands and time per operation on a warm connection (%d runs each)\n", runs);
    std::printf("%-44s %9s %11s %8s   %s\n", "operation", "commands", "us", "x PING", "commands by name");
    print("PING round trip (floor)", ping, ping.microseconds_per_run);
    print("read anchor and node with parameters",
          measure(server, runs, [&](int) { read_anchor_and_node(context, anchor_uid(0)); }),
          ping.microseconds_per_run);
    print("heartbeat (node read, 3 fields, anchor read)",
          measure(server, runs, [&](int i) { heartbeat(context, node_mac(0), i + 1); }), ping.microseconds_per_run);
    print("create anchor with node",
          measure(server, runs, [&](int i) { create_anchor_with_node(context, 1 + i); }), ping.microseconds_per_run);

    // 1,000 anchors with nodes into a site that holds none yet, on a fresh connection.
    server.command_in_db(7, "FLUSHDB");
    environment fresh(server);
    create_site(*fresh.context);
    const auto thousand = measure(server, 1, [&](int) {
        for (int i = 0; i < 1000; ++i) {
            create_anchor_with_node(*fresh.context, i);
        }
    });
    print("create 1,000 anchors with nodes (total)", thousand, ping.microseconds_per_run);
    return 0;
}
