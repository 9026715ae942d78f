// Cost of the node, battery and site rules on a private redis-server: the
// once-a-second ticks of unresponsive_node (its first tick of a run walks
// every anchor, a tick of a quiet site none) and nwk_service_mode
// (every site of every project with network settings) over a site of N
// anchors, and one anchor update through the nine rules that watch anchor
// updates here (the work behind every anchor notification), beside a Redis
// PING loop measured in the same run.
//
//   device_site_rules_bench [--benchmark_...]
//
// The events go to a recording distributor, so the figures are the rules' own
// reads and writes of Redis; nothing is raised in the measured steady state.

#include "clients/config.h"
#include "context/accessor_impl.h"
#include "context/agent.h"
#include "context/anchor.h"
#include "context/network_settings.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/tdoa_settings.h"
#include "events/site/lsb_started.h"
#include "events/site/lsb_stopped.h"
#include "events/site/nwk_service_mode.h"
#include "events/site/site_disconnected.h"
#include "events/win/battery_level.h"
#include "events/win/bridge_link_high_latency.h"
#include "events/win/device_low_battery.h"
#include "events/win/node_report.h"
#include "events/win/unresponsive_node.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "utils/logger.h"
#include "win_link/win_message_sender.h"

#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"
#include "support/recording_events_loop.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include "rule_bench.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orv;
using utils::timestamp;

using bench::announced;
using bench::commands_per_run;
using bench::later;

// The latency rule asks nothing outside its own timers.
class no_sender : public win_message_sender {
public:
    void request_node_parameter(const std::string&, std::uint8_t) override {}
};

// A site of `anchors` responsive anchors (every fourth a bridge, every tenth a
// sync master that runs), each bound to a battery-powered node that reported
// versions and 80 %; project p1 has network settings outside service mode.
struct site : bench::rule_site {
    explicit site(int anchors) {
        auto& creator = context.get_objects_creator();
        auto settings = creator.create_tdoa_settings("p1");
        settings.set_autostart(true);
        auto network = creator.create_network_settings("p1");
        network.set_enabled(false);
        for (int i = 0; i < anchors; ++i) {
            const auto uid = "a" + std::to_string(i);
            const auto mac = "AA:" + std::to_string(i);
            const auto* type = i % 4 == 0 ? "BRIDGE" : "ANCHOR";
            auto anchor = creator.create_anchor(uid, uid, type, "s1", "l1", "p1", "c1");
            anchor.set_responsive(true);
            auto node = creator.create_node(mac);
            node.set_announce_time(announced);
            node.set_hw("hw1");
            node.set_sw("sw1");
            node.set_battery_powered(true);
            node.get_parameters().set_bat(3700, 80);
            node.get_parameters().set_sf("0101", 5);
            anchor.set_mac(mac);
            if (i % 10 == 0) {
                settings.add_master(uid);
            }
        }
    }
};

void redis_ping_floor(benchmark::State& state) { bench::redis_ping_floor(state); }
BENCHMARK(redis_ping_floor)->Unit(benchmark::kMicrosecond);

template <typename Rule>
void tick(benchmark::State& state) {
    bench::steady_tick<site, Rule>(state);
}

template <typename Rule>
void first_tick(benchmark::State& state) {
    bench::first_tick<site, Rule>(state);
}

BENCHMARK_TEMPLATE(tick, events::unresponsive_node)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(first_tick, events::unresponsive_node)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(tick, events::nwk_service_mode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One update of an ordinary anchor and of a bridge that is a sync master,
// through every rule here that watches anchor updates, in the container's order.
void anchor_update(benchmark::State& state) {
    site s(100);
    const config::events_t::device_low_battery_t levels{20, 30};
    no_sender sender;
    test::recording_events_loop loop;
    std::vector<std::unique_ptr<data_synchronization::context_updates_subscriber>> rules;
    const auto add = [&](auto* rule) { rules.emplace_back(rule); };
    add(new events::unresponsive_node(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::node_report(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::battery_level(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::device_low_battery(s.context, s.distributor, s.synchronizer, s.logger, levels));
    add(new events::bridge_link_high_latency(s.context, s.distributor, sender, s.synchronizer, loop, s.logger));
    add(new events::site_disconnected(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::nwk_service_mode(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::lsb_started(s.context, s.distributor, s.synchronizer, s.logger));
    add(new events::lsb_stopped(s.context, s.distributor, s.synchronizer, s.logger));

    const auto anchor = s.context.get_anchors().get(state.range(0) == 0 ? "a1" : "a0");
    const auto update = [&] {
        for (auto& rule : rules) {
            rule->on_anchor_update_after(anchor, later);
        }
    };
    update(); // the records exist from here on
    state.counters["commands"] = commands_per_run(update);
    for (auto _ : state) {
        update();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "ordinary anchor" : "bridge and sync master");
}
BENCHMARK(anchor_update)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
