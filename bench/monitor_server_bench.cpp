// Durable enqueue through the monitor server link, beside the file system's own fsync
// rate, and the cost of one delivery tick over a backlog of 10,000 events.
//
//   monitor_server_bench [enqueues]     files go to $ORV_BENCH_DIR, else $TMPDIR, else /tmp
//
// 1. fsync floors, in the directory of the queue database: append 300 bytes to a file
//    and fsync it; overwrite 300 bytes in place and fdatasync (what a reused
//    write-ahead log costs at best). No durable enqueue can beat the second rate.
// 2. send_event: each 300-byte event is committed (and synced) before the call returns.
// 3. One delivery tick (login done) against the monitor-server stand-in on loopback,
//    over 10,000 queued events: with a package of 10,000 (the whole backlog in one
//    request) and with the usual package of 50. The stand-in's parsing is included.
//
// A private redis-server is started for the module environment (it is not on the path
// measured here). Point ORV_BENCH_DIR at the file system that will hold the queue database.

#include "clients/config.h"
#include "context/accessor.h"
#include "module_environment/module_environment.h"
#include "monitor_server/delivery.h"
#include "monitor_server/monitor_server.h"
#include "standins/monitor_server.h"
#include "support/agent_config.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/json.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string bench_dir() {
    for (const char* name : {"ORV_BENCH_DIR", "TMPDIR"}) {
        const char* dir = std::getenv(name);
        if (dir != nullptr && *dir != '\0') {
            return dir;
        }
    }
    return "/tmp";
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void print_rate(const std::string& name, int count, double seconds) {
    std::printf("%-52s %8d ops %10.1f ops/s %10.1f us/op\n", name.c_str(), count, count / seconds,
                seconds * 1e6 / count);
}

const std::string event_300 = R"({"id":")" + std::string(280, 'x') + R"(","n":1})";

// append: each write extends the file, then fsync (data and size);
// overwrite: the same 300 bytes of an existing file rewritten, then fdatasync (data only),
// the cheapest durable write there is.
double fsync_loop(const std::string& path, int count, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    if (!append && (::write(fd, event_300.data(), event_300.size()) < 0 || ::fsync(fd) != 0)) {
        std::perror("write/fsync");
        std::exit(1);
    }
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        const auto written = append ? ::write(fd, event_300.data(), event_300.size())
                                    : ::pwrite(fd, event_300.data(), event_300.size(), 0);
        if (written != static_cast<ssize_t>(event_300.size()) || (append ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
            std::perror("write/fsync");
            std::exit(1);
        }
    }
    const double seconds = seconds_since(start);
    ::close(fd);
    std::remove(path.c_str());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int enqueues = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int backlog = 10000;
    curl_global_init(CURL_GLOBAL_ALL);

    const std::string dir = bench_dir();
    const std::string db_path = dir + "/orv-monitor-server-bench-" + std::to_string(::getpid()) + ".db";
    orv::test::redis_server redis;
    orv::test::temp_dir files;
    orv::standins::monitor_server stand_in;
    auto json = orv::test::make_agent_config(files, redis.port());
    json["system"]["queuesdbfile"] = db_path;
    json["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(stand_in.port());
    json["monitor_server"]["timeout"] = 60;
    std::istringstream stream(orv::utils::json_to_string(json));
    orv::config cfg(stream, "bench.json");
    std::atomic<bool> stop{false};

    std::printf("queue database: %s\n", db_path.c_str());
    {
        orv::module_environment environment(cfg, stop);
        using link = orv::monitor_server::monitor_server;

        // 1 and 2, interleaved twice so that both see the same disk conditions.
        for (int round = 0; round < 2; ++round) {
            const std::string sync_file = dir + "/orv-fsync-bench-" + std::to_string(::getpid());
            print_rate("floor: append 300 B + fsync", enqueues, fsync_loop(sync_file, enqueues, true));
            print_rate("floor: overwrite 300 B + fdatasync", enqueues, fsync_loop(sync_file, enqueues, false));
            link server(environment.get_agent_uid(), environment.get_context(), environment.get_logger(),
                        environment, link::should_send_pings{false}, link::should_clear_updates{false},
                        link::worker::periods{3600s, 3600s, 3600s, 1s});
            const auto start = clock_type::now();
            for (int i = 0; i < enqueues; ++i) {
                server.send_event(event_300);
            }
            print_rate("monitor_server::send_event (300 B, durable)", enqueues, seconds_since(start));
            auto database = environment.get_queues_db().lock();
            database->exec(R"(DELETE FROM "events";)");
        }

        // 3. A backlog of 10,000 events, queued in one transaction.
        auto fill = [&] {
            auto database = environment.get_queues_db().lock();
            database->exec("BEGIN;");
            for (int i = 0; i < backlog; ++i) {
                database->exec(R"(INSERT INTO "events" ("value") VALUES (')" + event_300 + "');");
            }
            database->exec("COMMIT;");
        };
        auto& context = environment.get_context();
        for (const int package : {backlog, 50}) {
            fill();
            orv::monitor_server::delivery work(
                environment.get_logger(), environment.get_monitor_server_http_client(),
                environment.get_filesystem(), environment.get_ma_credentials(),
                context.get_disk_queue("updates"), context.get_disk_queue("events"),
                environment.get_queues_db(), package, link::should_send_pings{false});
            work.guarded([&] { work.login_if_required(); });
            const auto start = clock_type::now();
            work.guarded([&] { work.send_data(); });
            const double seconds = seconds_since(start);
            const auto left = context.get_disk_queue("events")->get_first_values(backlog).size();
            std::printf("one delivery tick, package %5d, backlog %d: %8.1f ms, %zu sent, %zu left, "
                        "%.0f events/s\n",
                        package, backlog, seconds * 1e3, backlog - left, left, (backlog - left) / seconds);
            auto database = environment.get_queues_db().lock();
            database->exec(R"(DELETE FROM "events";)");
        }
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::remove((db_path + suffix).c_str());
    }
    curl_global_cleanup();
    return 0;
}
