// Time of the initial load of a large site: 10,000 anchors with their nodes and
// node parameters and 10,000 trackables with their tag nodes, served by the
// stand-in local server, loaded into a private redis-server.
//
//   initial_load_bench [anchors] [trackables]
//
// Prints, for a first load into an empty database and a second load of the same
// unchanged site on a new connection (as the next run of the agent makes it):
// the wall time, the time of the six fetches alone, the Redis commands sent (per
// command and per record), and the time of a PING loop of as many round trips on
// the same connection: the floor of any load that sends its commands one by one.

#include "context/accessor_impl.h"
#include "data_synchronization/context_initializer.h"
#include "data_synchronization/context_updates_distributor.h"
#include "clients/localserver_impl.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "standins/local_server.h"
#include "standins/site.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a run cannot bend a figure;
// the result is fractional seconds.
double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reads the server's per-command counters from INFO commandstats, whose lines look like
// "cmdstat_hset:calls=12,usec=40,..."; that line yields calls["hset"] = 12.
std::map<std::string, long> command_calls(const orv::test::redis_server& server) {
    std::map<std::string, long> calls;
    std::istringstream lines(server.command("INFO commandstats"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string prefix = "cmdstat_";
        const auto colon = line.find(':');
        const auto value_at = line.find("calls=");
        // Section headers, blank lines and any line without a colon or a calls= field are skipped,
        // so only command lines are parsed.
        if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos ||
            value_at == std::string::npos) {
            continue;
        }
        // The name is the text between the prefix and the first colon; +6 skips "calls=", and
        // std::stol stops at the following comma.
        calls[line.substr(prefix.size(), colon - prefix.size())] = std::stol(line.substr(value_at + 6));
    }
    return calls;
}

// Commands sent between two statistics reads, without the reads themselves.
std::map<std::string, long> delta(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
    // A command missing from the earlier read counts from zero, so a command first used during the
    // load shows its full count.
    std::map<std::string, long> result;
    for (const auto& [name, count] : after) {
        const auto it = before.find(name);
        const long diff = count - (it == before.end() ? 0 : it->second);
        // Unchanged commands are dropped, so the printed lists hold only what the measured work
        // sent.
        if (diff != 0) {
            result[name] = diff;
        }
    }
    // One info call is taken off so the statistics read is not counted as load; an entry left at
    // zero is erased rather than printed as info=0.
    if (auto it = result.find("info"); it != result.end() && --it->second == 0) {
        result.erase(it);
    }
    return result;
}

// The sum of every command is used as the number of round trips the PING floor repeats.
long total(const std::map<std::string, long>& calls) {
    long sum = 0;
    for (const auto& entry : calls) {
        sum += entry.second;
    }
    return sum;
}

// Only the mutating commands named here count as writes; any other command, reads included, is
// left out of this figure.
long writes(const std::map<std::string, long>& calls) {
    long sum = 0;
    for (const auto& [name, count] : calls) {
        if (name == "hset" || name == "hdel" || name == "del" || name == "sadd" || name == "srem" || name == "set" ||
            name == "unlink" || name == "hmset") {
            sum += count;
        }
    }
    return sum;
}

// Builds {"companies": [{"uid": ..., "snapshot": ...}, ...]} with one snapshot request per company
// listed by get_companies; it is fetched once, so every load uses the same snapshots and no load
// time includes these requests.
Json::Value fetch_snapshots(orv::localserver& client) {
    Json::Value result(Json::objectValue);
    result["companies"] = Json::Value(Json::arrayValue);
    const auto companies = client.get_companies();
    for (const auto& company : companies["companies"]) {
        Json::Value entry(Json::objectValue);
        entry["uid"] = company["uid"];
        entry["snapshot"] = client.get_company_snapshot(company["uid"].asString());
        result["companies"].append(entry);
    }
    return result;
}

// Wall time of one initialize call and the commands it sent, per command name.
struct load_figures {
    double seconds = 0;
    std::map<std::string, long> calls;
};

} // namespace

int main(int argc, char** argv) {
    orv::standins::site_size size;
    // std::atoi gives 0 for a non-numeric argument; without arguments both counts default to
    // 10,000.
    size.anchors = argc > 1 ? std::atoi(argv[1]) : 10000;
    size.trackables = argc > 2 ? std::atoi(argv[2]) : 10000;
    size.companies = 4;
    size.projects_per_company = 5;
    size.locations_per_project = 5;
    size.sublocations_per_location = 4;

    // Must precede any HTTP request of the client and is paired with curl_global_cleanup before
    // returning.
    curl_global_init(CURL_GLOBAL_ALL);
    orv::test::redis_server server;
    orv::test::temp_dir dir;
    orv::sqlite::synchronized_database queues_db(orv::sqlite::open_queues_database(dir.file("queues.db")));

    // Generated once: both loads and the step breakdown below work on identical data.
    const auto site = orv::standins::generate_site(size);
    const auto summary = orv::standins::summarize_site(site);
    orv::standins::local_server local(site);

    std::atomic<bool> should_stop{false};
    orv::utils::logger logger{orv::utils::logger::verbose{false}, orv::utils::logger::log_stacktrace{false},
                              orv::utils::logger::log_exceptions{true}};
    orv::localserver_impl client("http", local.address(), "", "", 0, logger, nullptr, false,
                                 orv::server::timeout{60}, should_stop);
    orv::data_synchronization::context_updates_distributor distributor(logger);

    // The six fetches alone: HTTP, JSON parsing and the answers' copies.
    const auto fetch_start = clock_type::now();
    // The answers are discarded; only the time of the fetches is kept.
    client.get_nodes();
    client.get_node_parameters({}, orv::data_synchronization::context_initializer::node_parameter_fields());
    client.get_tdoa_settings();
    client.get_tdoa_schedules();
    client.get_network_settings();
    client.get_trackables();
    // Taken before fetch_snapshots, so the snapshot requests are not part of this figure.
    const double fetch_seconds = seconds_since(fetch_start);
    const auto snapshots = fetch_snapshots(client);

    // Node parameters are not added, being stored on their nodes; the sum is the divisor of the
    // per-record figure.
    const long records = static_cast<long>(summary.companies + summary.projects + summary.locations +
                                           summary.sublocations + summary.anchors + summary.nodes +
                                           summary.trackables + summary.tdoa_settings + summary.tdoa_schedules +
                                           summary.network_settings);

    std::cout << "site: " << orv::standins::to_string(summary) << "\n";
    std::cout << "records: " << records << " (node parameters are stored on their nodes)\n";
    std::cout << "the six fetches alone: " << fetch_seconds << " s\n\n";

    // Each call opens a new connection to database 7, so the second call finds the first load's
    // records already in place.
    auto run_load = [&](const char* title) {
        orv::redis::context_impl redis(server.host(), server.port(), 7u, server.password(), should_stop);
        orv::context::accessor_impl context(redis, queues_db);
        orv::data_synchronization::context_initializer initializer(client, logger, distributor);
        load_figures figures;
        // Read just before initialize, so the delta covers the load alone.
        const auto before = command_calls(server);
        const auto start = clock_type::now();
        initializer.initialize(context, snapshots);
        figures.seconds = seconds_since(start);
        figures.calls = delta(before, command_calls(server));

        // The floor: as many PINGs, one by one, on a connection of the same kind.
        const long round_trips = total(figures.calls);
        const auto ping_start = clock_type::now();
        for (long i = 0; i < round_trips; ++i) {
            redis.execute_command("PING");
        }
        const double ping_seconds = seconds_since(ping_start);

        std::cout << title << "\n";
        std::cout << "  time: " << figures.seconds << " s (of which fetches about " << fetch_seconds << " s)\n";
        std::cout << "  redis commands: " << round_trips << ", " << static_cast<double>(round_trips) / records
                  << " per record; writes: " << writes(figures.calls) << "\n";
        std::cout << "  ";
        for (const auto& [name, count] : figures.calls) {
            std::cout << name << "=" << count << " ";
        }
        // The std::max guards keep a zero count or a zero loop time from dividing by zero; a 2 s
        // load over a 0.5 s PING loop prints a ratio of 4.
        std::cout << "\n  PING loop of " << round_trips << " round trips: " << ping_seconds << " s ("
                  << 1e6 * ping_seconds / static_cast<double>(std::max(round_trips, 1L)) << " us each); load / PING loop: "
                  << figures.seconds / std::max(ping_seconds, 1e-9) << "\n\n";
        return figures;
    };

    // The returned figures are not used; each call prints its own.
    run_load("first load (empty database)");
    run_load("second load (same site, new connection)");

    // Where the commands go: each step of a first load on its own.
    server.command_in_db(7, "FLUSHDB");
    {
        orv::redis::context_impl redis(server.host(), server.port(), 7u, server.password(), should_stop);
        orv::context::accessor_impl context(redis, queues_db);
        orv::data_synchronization::context_initializer initializer(client, logger, distributor);
        // The fetches are repeated untimed here, so each step times only the initializer's own
        // Redis work.
        const auto nodes = client.get_nodes();
        const auto parameters =
            client.get_node_parameters({}, orv::data_synchronization::context_initializer::node_parameter_fields());
        const auto tdoa_settings = client.get_tdoa_settings();
        const auto tdoa_schedules = client.get_tdoa_schedules();
        const auto network_settings = client.get_network_settings();
        const auto trackables = client.get_trackables();
        std::cout << "steps of a first load:\n";
        // Each step gets its own before/after delta and timing, with the same info correction as a
        // whole load.
        auto step = [&](const char* name, const std::function<void()>& run) {
            const auto before = command_calls(server);
            const auto start = clock_type::now();
            run();
            const double elapsed = seconds_since(start);
            const auto calls = delta(before, command_calls(server));
            std::cout << "  " << name << ": " << elapsed << " s, " << total(calls) << " commands: ";
            for (const auto& [command, count] : calls) {
                std::cout << command << "=" << count << " ";
            }
            std::cout << "\n";
        };
        // Settings come first; node parameters follow the nodes on which they are stored, and
        // snapshots come last.
        step("tdoa settings", [&] { initializer.initialize_tdoa_settings(context, tdoa_settings); });
        step("tdoa schedules", [&] { initializer.initialize_tdoa_schedules(context, tdoa_schedules); });
        step("network settings", [&] { initializer.initialize_network_settings(context, network_settings); });
        step("nodes", [&] { initializer.initialize_nodes(context, nodes); });
        step("node parameters", [&] { initializer.initialize_node_parameters(context, parameters); });
        step("trackables", [&] { initializer.initialize_trackables(context, trackables); });
        step("snapshots", [&] { initializer.initialize_from_snapshots(context, snapshots); });
    }

    // Pairs the curl_global_init above; no curl use follows.
    curl_global_cleanup();
    return 0;
}
