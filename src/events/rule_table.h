#pragma once

#include "clients/config.h"
#include "events/rule.h"
#include "utils/noncopyable.h"
#include "utils/timer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {
class win_message_sender;
namespace context {
class accessor;
}
namespace data_synchronization {
class data_synchronizer;
}
namespace utils {
class events_loop;
class logger;
class message_stream;
} // namespace utils
} // namespace orv

namespace orv::events {

class context_rule;
class events_distributor;

// Builds the fixed list of rules, ticks them every second and, once, 330
// seconds after it was built, replays every location, sublocation and anchor
// to the context rules. Destroying it destroys the rules in creation order,
// which sends the agent's stop event.
class rule_table : utils::noncopyable {
public:
    // The message stream is not used.
    rule_table(context::accessor& context, events_distributor& distributor,
               win_message_sender& message_sender,
               data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger,
               utils::message_stream& message_stream, utils::events_loop& events_loop,
               const std::vector<std::string>& emergency_modules,
               const config::events_t& events_config, const std::atomic<bool>& should_stop);
    ~rule_table();

    // Ticks every rule, in creation order.
    void on_periodic_update(const utils::timestamp& t);
    // Every location, then every sublocation, then every anchor of the context,
    // each to every context rule in creation order.
    void on_initial_update(context::accessor& context, const utils::timestamp& t);

    // The two walks themselves, over any list of rules.
    static void tick(const std::vector<std::unique_ptr<rule>>& rules, const utils::timestamp& t);
    // A rule that fails on an object is logged (its first failure for each kind
    // of object) and the replay goes on with the next rule and object. A stop
    // ends it (a stopped_exception): one seen before an object, or one a rule
    // met (a write that a stop gave up).
    static void replay(context::accessor& context,
                       const std::vector<std::reference_wrapper<context_rule>>& rules,
                       const utils::timestamp& t, utils::logger& logger, const std::atomic<bool>& should_stop);

    const std::vector<std::unique_ptr<rule>>& get_rules() const { return m_rules; }
    const std::vector<std::reference_wrapper<context_rule>>& get_context_rules() const {
        return m_context_rules;
    }

private:
    std::vector<std::unique_ptr<rule>> m_rules;
    std::vector<std::reference_wrapper<context_rule>> m_context_rules;
    utils::logger& m_logger;
    const std::atomic<bool>& m_should_stop;
    utils::timer::ptr m_periodic_update_timer;
    utils::timer::ptr m_initial_update_timer;
};

} // namespace orv::events
