// Cost of the anchor rules on a private redis-server: the once-a-second ticks
// of the three ticking rules over a site of N anchors (the first tick of a run,
// which walks every anchor, and a tick of a quiet site), and one anchor update
// through all eight rules (the work behind every anchor notification), beside
// a Redis PING loop measured in the same run.
//
//   anchor_rules_bench [--benchmark_...]
//
// The events go to a recording distributor, so the figures are the rules' own
// reads and writes of Redis; nothing is raised in the measured steady state.

#include "context/accessor_impl.h"
#include "context/agent.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_creator.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "events/win/anchor_reboot.h"
#include "events/win/anchor_sync_master.h"
#include "events/win/bridge_eth_down.h"
#include "events/win/frequent_reboot.h"
#include "events/win/node_sync_lost.h"
#include "events/win/schedule_differs.h"
#include "events/win/tdoa_bias_change.h"
#include "events/win/tdoa_bias_exceeds_threshold.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "utils/logger.h"

#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include "rule_bench.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orv;
using utils::timestamp;

using bench::announced;
using bench::commands_per_run;
using bench::later;

// A site of `anchors` anchors (every fourth a bridge), each bound to a node with
// three biases, a sync frame and one schedule item that matches the active schedule.
struct site : bench::rule_site {
    explicit site(int anchors) {
        auto& creator = context.get_objects_creator();
        auto settings = creator.create_tdoa_settings("p1");
        auto schedule = creator.create_tdoa_schedule("sc1");
        settings.set_active_schedule("sc1");
        for (int i = 0; i < anchors; ++i) {
            const auto uid = "a" + std::to_string(i);
            const auto mac = "AA:" + std::to_string(i);
            auto anchor = creator.create_anchor(uid, uid, i % 4 == 0 ? "BRIDGE" : "ANCHOR", "s1", "l1", "p1", "c1");
            auto node = creator.create_node(mac);
            node.set_node_id(i + 1);
            node.set_parent(mac);
            node.set_announce_time(announced);
            auto& parameters = node.get_parameters();
            parameters.set_sf("1", 5);
            for (int b = 0; b < 3; ++b) {
                parameters.set_bias("000" + std::to_string(b), 100 * b);
            }
            const auto next = "a" + std::to_string((i + 1) % anchors);
            schedule.add_item({i, uid, next, 1, 2, 3, 4, 5});
            context::node_parameters::tdoa_schedule_item item;
            item.node_id = (i + 1) % anchors + 1;
            item.slot = 1;
            item.section = 2;
            item.dimension = 3;
            item.edg_type = 4;
            item.margin = 5;
            parameters.add_tdoa_schedule_item(item);
            anchor.set_mac(mac);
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

BENCHMARK_TEMPLATE(tick, events::frequent_reboot)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(first_tick, events::frequent_reboot)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(tick, events::bridge_eth_down)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(first_tick, events::bridge_eth_down)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(tick, events::tdoa_bias_change)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(first_tick, events::tdoa_bias_change)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void anchor_update_all_rules(benchmark::State& state) {
    site s(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<events::context_rule>> rules;
    rules.push_back(std::make_unique<events::anchor_sync_master>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::anchor_reboot>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::frequent_reboot>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::bridge_eth_down>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::node_sync_lost>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::tdoa_bias_change>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(
        std::make_unique<events::tdoa_bias_exceeds_threshold>(s.context, s.distributor, s.synchronizer, s.logger));
    rules.push_back(std::make_unique<events::schedule_differs>(s.context, s.distributor, s.synchronizer, s.logger));
    const auto anchor = s.context.get_anchors().get("a1");
    for (auto& rule : rules) {
        rule->on_anchor_update_after(anchor, later);
    }
    if (!s.distributor.calls.empty()) {
        state.SkipWithError("the benchmark site raises events");
        return;
    }
    state.counters["commands"] = commands_per_run([&] {
        const auto a = s.context.get_anchors().get("a1");
        for (auto& rule : rules) {
            rule->on_anchor_update_after(a, later);
        }
    });
    for (auto _ : state) {
        // As the data synchronizer does: a fresh view of the anchor per notification.
        const auto a = s.context.get_anchors().get("a1");
        for (auto& rule : rules) {
            rule->on_anchor_update_after(a, later);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(anchor_update_all_rules)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
