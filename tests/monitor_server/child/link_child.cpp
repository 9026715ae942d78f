// A process that queues events through the monitor server link and then waits to be
// killed: the restart test kills it with SIGKILL while its worker is delivering.
//
//   monitor_server_link_child <config> <count> <marker>
//
// Queues the events {"n":0} ... {"n":count-1}, creates the file <marker>, and sleeps.

#include "clients/config.h"
#include "module_environment/module_environment.h"
#include "monitor_server/monitor_server.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    using link = orv::monitor_server::monitor_server;
    if (argc != 4) {
        std::cerr << "usage: monitor_server_link_child <config> <count> <marker>\n";
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    std::ifstream stream(argv[1]);
    orv::config cfg(stream, argv[1]);
    std::atomic<bool> stop{false};
    orv::module_environment environment(cfg, stop);
    link server(environment.get_agent_uid(), environment.get_context(), environment.get_logger(), environment,
                link::should_send_pings{false}, link::should_clear_updates{false},
                link::worker::periods{1s, 1s, 1s, 1s});
    const int count = std::atoi(argv[2]);
    for (int n = 0; n < count; ++n) {
        server.send_event("{\"n\":" + std::to_string(n) + "}");
    }
    std::ofstream(argv[3]) << "queued\n";
    for (;;) {
        ::pause();
    }
}
