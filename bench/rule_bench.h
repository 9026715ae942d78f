#pragma once

// What the rule benchmarks share: a private redis-server, a context over it with
// a project p1 (company c1, location l1, sublocation s1), Redis command counts,
// the PING floor, and the once-a-second tick of a rule.

#include "context/accessor_impl.h"
#include "context/agent.h"
#include "context/objects_creator.h"
#include "redis/context_impl.h"
#include "sqlite/queues_database.h"
#include "utils/logger.h"
#include "utils/timestamp.h"

#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace orv::bench {

inline test::redis_server& server() {
    static test::redis_server s;
    return s;
}

inline const utils::timestamp announced = utils::timestamp::from_milliseconds(1700000000000);
// Long after the agent's start and every announcement.
inline const utils::timestamp later = announced + std::chrono::hours(1);

// An emptied database with company c1, project p1, location l1 and sublocation
// s1; the agent started long ago. A benchmark's site adds its anchors.
struct rule_site {
    rule_site()
        : queues_db(sqlite::open_queues_database(queues_dir.file("queues.db"))),
          redis_context(server().host(), server().port(), 0u, server().password(), stop),
          context(redis_context, queues_db), synchronizer(logger) {
        redis_context.flush_db();
        auto& creator = context.get_objects_creator();
        creator.create_company("c1");
        creator.create_project("p1", "c1");
        creator.create_location("l1", "p1");
        creator.create_sublocation("s1", "l1");
        context.get_agent().set_start_time(utils::timestamp::from_milliseconds(0));
    }

    std::atomic<bool> stop{false};
    test::temp_dir queues_dir;
    sqlite::synchronized_database queues_db;
    redis::context_impl redis_context;
    context::accessor_impl context;
    utils::logger logger{utils::logger::verbose{false}, utils::logger::log_stacktrace{false},
                         utils::logger::log_exceptions{true}};
    test::recording_events_distributor distributor;
    test::recording_data_synchronizer synchronizer;
};

// Commands the server has executed so far (INFO commandstats), the INFO itself included.
inline long commands_so_far() {
    const auto text = server().command("INFO commandstats");
    long total = 0;
    for (auto at = text.find("calls="); at != std::string::npos; at = text.find("calls=", at + 1)) {
        total += std::stol(text.substr(at + 6));
    }
    return total;
}

// Redis commands per run of `action`, without the statistics queries.
template <typename Action>
double commands_per_run(Action&& action) {
    const long before = commands_so_far();
    action();
    return static_cast<double>(commands_so_far() - before - 1);
}

// The floor: one Redis round trip of the benchmark's own connection.
inline void redis_ping_floor(benchmark::State& state) {
    rule_site s;
    for (auto _ : state) {
        s.redis_context.execute_command("PING");
    }
    state.SetItemsProcessed(state.iterations());
}

// A tick in the steady state of a quiet site of Site(N anchors): what the agent
// pays every second.
template <typename Site, typename Rule>
void steady_tick(benchmark::State& state) {
    Site s(static_cast<int>(state.range(0)));
    Rule rule(s.context, s.distributor, s.synchronizer, s.logger);
    rule.on_periodic_update(later); // the records exist from here on
    state.counters["commands"] = commands_per_run([&] { rule.on_periodic_update(later); });
    for (auto _ : state) {
        rule.on_periodic_update(later);
    }
    state.counters["anchors"] = static_cast<double>(state.range(0));
}

// The first tick of a rule, once per run of the agent: it walks every anchor.
template <typename Site, typename Rule>
void first_tick(benchmark::State& state) {
    Site s(static_cast<int>(state.range(0)));
    Rule(s.context, s.distributor, s.synchronizer, s.logger).on_periodic_update(later); // records exist
    for (auto _ : state) {
        state.PauseTiming();
        auto rule = std::make_unique<Rule>(s.context, s.distributor, s.synchronizer, s.logger);
        state.ResumeTiming();
        rule->on_periodic_update(later);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["anchors"] = static_cast<double>(state.range(0));
}

} // namespace orv::bench
