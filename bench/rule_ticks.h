#pragma once

#include "utils/timestamp.h"

#include <benchmark/benchmark.h>

#include <memory>

// The once-a-second tick of a rule, over the site of a benchmark: Site(n) builds
// a site of n anchors (members context, distributor, synchronizer, logger).
namespace orv::bench {

// A tick in the steady state of a quiet site: what the agent pays every second.
// commands(action) gives the Redis commands one run of action sent.
template <typename Site, typename Rule, typename Commands>
void steady_tick(benchmark::State& state, const utils::timestamp& when, Commands commands) {
    Site s(static_cast<int>(state.range(0)));
    Rule rule(s.context, s.distributor, s.synchronizer, s.logger);
    rule.on_periodic_update(when); // the records exist from here on
    state.counters["commands"] = commands([&] { rule.on_periodic_update(when); });
    for (auto _ : state) {
        rule.on_periodic_update(when);
    }
    state.counters["anchors"] = static_cast<double>(state.range(0));
}

// The first tick of a rule, once per run of the agent: it walks every anchor.
template <typename Site, typename Rule>
void first_tick(benchmark::State& state, const utils::timestamp& when) {
    Site s(static_cast<int>(state.range(0)));
    Rule(s.context, s.distributor, s.synchronizer, s.logger).on_periodic_update(when); // records exist
    for (auto _ : state) {
        state.PauseTiming();
        auto rule = std::make_unique<Rule>(s.context, s.distributor, s.synchronizer, s.logger);
        state.ResumeTiming();
        rule->on_periodic_update(when);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["anchors"] = static_cast<double>(state.range(0));
}

} // namespace orv::bench
