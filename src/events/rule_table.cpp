/*
 * Builds every monitoring rule, owns them in creation order, and keeps a second, non-owning list
 * of those that are context rules. Two timers on the events loop drive them: one ticks all rules
 * each period, and the other fires once after an initial delay and replays the whole context
 * (locations, then sublocations, then anchors) to the context rules. The destructor destroys the
 * rules before the timers go.
 */
#include "events/rule_table.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/location.h"
#include "context/objects_repository.h"
#include "context/sublocation.h"
#include "events/context_rule.h"
#include "events/module/module_failed.h"
#include "events/module/module_info.h"
#include "events/server/agent_has_started.h"
#include "events/server/agent_has_stopped.h"
#include "events/win/anchor_reboot.h"
#include "events/win/anchor_sync_master.h"
#include "events/win/bridge_eth_down.h"
#include "events/win/frequent_reboot.h"
#include "events/win/node_sync_lost.h"
#include "events/win/schedule_differs.h"
#include "events/win/tdoa_bias_change.h"
#include "events/win/tdoa_bias_exceeds_threshold.h"
#include "events/site/lsb_autostart_disabled.h"
#include "events/site/lsb_started.h"
#include "events/site/lsb_stopped.h"
#include "events/site/nwk_service_mode.h"
#include "events/site/site_disconnected.h"
#include "events/win/battery_level.h"
#include "events/win/bridge_link_high_latency.h"
#include "events/win/device_low_battery.h"
#include "events/win/node_report.h"
#include "events/win/unresponsive_node.h"
#include "utils/events_loop.h"
#include "utils/rate_limited_exception_log.h"

namespace orv::events {

rule_table::rule_table(context::accessor& context, events_distributor& distributor,
                       win_message_sender& message_sender,
                       data_synchronization::data_synchronizer& data_synchronizer,
                       utils::logger& logger, utils::message_stream& /*message_stream*/,
                       utils::events_loop& events_loop,
                       const std::vector<std::string>& emergency_modules,
                       const config::events_t& events_config, const std::atomic<bool>& should_stop)
    : m_logger(logger), m_should_stop(should_stop) {
    // Each constants::periodic_update_period the loop calls on_periodic_update, which ticks every
    // owned rule in creation order.
    m_periodic_update_timer = events_loop.repeat_action(
        constants::periodic_update_period, [this](const utils::timestamp& now) { on_periodic_update(now); });
    // Built with repeat_action but stopped on its first firing, so it acts as a one-shot delay. It
    // captures the context by reference, so the accessor must outlive any firing.
    m_initial_update_timer =
        events_loop.repeat_action(constants::rules::initial_update_delay,
                                  [this, &context](const utils::timestamp& now) {
                                      // Stopped first, so that the replay happens once even
                                      // when a rule fails during it.
                                      m_initial_update_timer->stop();
                                      on_initial_update(context, now);
                                  });

    // The rules, in this order. Context rules register with the data
    // synchronizer as they are built, so they hear every change in this order.
    //  1 anchor_sync_master            ANCHOR_SYNC_MASTER           WARNING
    //  2 anchor_reboot                 ANCHOR_REBOOT                WARNING
    //  3 frequent_reboot               FREQUENT_REBOOT              WARNING
    //  4 bridge_eth_down               BRIDGE_ETH_DOWN              CRITICAL
    //  5 node_sync_lost                NODE_SYNC_LOST               WARNING
    //  6 tdoa_bias_change              TDOA_BIAS_CHANGE             WARNING
    //  7 tdoa_bias_exceeds_threshold   TDOA_BIAS_EXCEEDS_THRESHOLD  WARNING
    //  8 unresponsive_node             UNRESPONSIVE_NODE            CRITICAL
    //  9 schedule_differs              SCHEDULE_DIFFERS             CRITICAL
    // 10 node_report                   NODE_REPORT                  INFO
    // 11 battery_level                 BATTERY_LEVEL                INFO
    // 12 device_low_battery            DEVICE_LOW_BATTERY           WARNING   (events_config.device_low_battery)
    // 13 bridge_link_high_latency      BRIDGE_LINK_HIGH_LATENCY     CRITICAL  (message_sender, events_loop)
    // 14 module_failed                 MODULE_FAILED_EMER           EMERGENCY (emergency_modules)
    // 15 module_failed                 MODULE_FAILED_CRITICAL       CRITICAL  (emergency_modules)
    // 16 module_info                   MODULE_INFO                  INFO
    m_rules.push_back(std::make_unique<anchor_sync_master>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<anchor_reboot>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<frequent_reboot>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<bridge_eth_down>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<node_sync_lost>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<tdoa_bias_change>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(
        std::make_unique<tdoa_bias_exceeds_threshold>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<unresponsive_node>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<schedule_differs>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<node_report>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<battery_level>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<device_low_battery>(context, distributor, data_synchronizer, logger,
                                                                events_config.device_low_battery));
    m_rules.push_back(std::make_unique<bridge_link_high_latency>(context, distributor, message_sender,
                                                                      data_synchronizer, events_loop, logger));
    // Two instances of the same class that differ only in the event type passed; both receive the
    // full emergency module list.
    m_rules.push_back(std::make_unique<module_failed>(context, distributor, data_synchronizer, logger,
                                                      MODULE_FAILED_EMER, emergency_modules));
    m_rules.push_back(std::make_unique<module_failed>(context, distributor, data_synchronizer, logger,
                                                      MODULE_FAILED_CRITICAL, emergency_modules));
    m_rules.push_back(std::make_unique<module_info>(context, distributor, data_synchronizer, logger));

    // 17, 18: the agent's own start and stop events.
    m_rules.push_back(std::make_unique<agent_has_started>(context, distributor, logger));
    // agent_has_started has already sent its start event from its constructor, during this
    // constructor. agent_has_stopped sends its stop event only when it is destroyed.
    m_rules.push_back(std::make_unique<agent_has_stopped>(context, distributor, logger));

    // 19 site_disconnected             SITE_DISCONNECTED            EMERGENCY
    // 20 nwk_service_mode              NWK_SERVICE_MODE             WARNING
    // 21 lsb_started                   LSB_STARTED                  INFO
    // 22 lsb_stopped                   LSB_STOPPED                  CRITICAL
    // 23 lsb_autostart_disabled        LSB_AUTOSTART_DISABLED       WARNING
    m_rules.push_back(std::make_unique<site_disconnected>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<nwk_service_mode>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<lsb_started>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(std::make_unique<lsb_stopped>(context, distributor, data_synchronizer, logger));
    m_rules.push_back(
        std::make_unique<lsb_autostart_disabled>(context, distributor, data_synchronizer, logger));

    // dynamic_cast picks out the rules derived from context_rule. The references point into
    // objects owned by m_rules, so this list is valid only while those rules live.
    for (const auto& each : m_rules) {
        if (auto* context_watcher = dynamic_cast<context_rule*>(each.get())) {
            m_context_rules.emplace_back(*context_watcher);
        }
    }
}

rule_table::~rule_table() {
    // The rules go first, from first to last: agent_has_stopped sends the stop
    // event after the rules built before it are gone. The timers follow.
    for (auto& each : m_rules) {
        // The standard does not fix the order in which std::vector destroys its elements, so this
        // explicit loop sets it to creation order. The vector then holds only null pointers.
        each.reset();
    }
}

void rule_table::on_periodic_update(const utils::timestamp& t) { tick(m_rules, t); }

void rule_table::on_initial_update(context::accessor& context, const utils::timestamp& t) {
    // Passes the stored logger and stop flag; the context comes from the timer's capture.
    replay(context, m_context_rules, t, m_logger, m_should_stop);
}

void rule_table::tick(const std::vector<std::unique_ptr<rule>>& rules, const utils::timestamp& t) {
    // There is no catch here: a rule that throws ends the tick at that rule, and the later rules
    // miss this period.
    for (const auto& each : rules) {
        each->on_periodic_update(t);
    }
}

void rule_table::replay(context::accessor& context,
                                  const std::vector<std::reference_wrapper<context_rule>>& rules,
                                  const utils::timestamp& t, utils::logger& logger,
                                  const std::atomic<bool>& should_stop) {
    // Failures are keyed by rule index and object kind, e.g. "3 anchor" for the fourth context
    // rule failing on anchors. Repeats of one rule across many objects of one kind therefore share
    // a single key.
    utils::rate_limited_exception_log failures(logger);
    // The stop flag is checked once per object, before the object goes to any rule. A stop thrown
    // here unwinds through the repository's for_each and ends the whole replay.
    const auto to_every_rule = [&](const char* kind, const std::string& uid, const auto& call) {
        // A big site's replay takes seconds: a stop does not wait for its end.
        if (should_stop.load()) {
            ORV_THROW_STOPPED("Stopped: the replay of the site to the rules ends");
        }
        for (std::size_t i = 0; i < rules.size(); ++i) {
            auto& rule = rules[i].get();
            try {
                call(rule);
            } catch (const stopped_exception&) {
                throw;
            } catch (...) {
                failures.log_exception(std::to_string(i) + " " + kind, "replay of " + std::string(kind) + " " +
                                                                         uid + ": " + rule.get_event_name() +
                                                                         " failed");
            }
        }
    };
    // Each object reaches every context rule before the next object is taken.
    context.get_locations().for_each([&](context::location& location) {
        to_every_rule("location", location.get_uid(),
                      [&](context_rule& rule) { rule.on_location_update_after(location, t); });
        // true continues the repository walk; only a stop exception ends it early.
        return true;
    });
    context.get_sublocations().for_each([&](context::sublocation& sublocation) {
        to_every_rule("sublocation", sublocation.get_uid(),
                      [&](context_rule& rule) { rule.on_sublocation_update_after(sublocation, t); });
        return true;
    });
    context.get_anchors().for_each([&](context::anchor& anchor) {
        to_every_rule("anchor", anchor.get_uid(),
                      [&](context_rule& rule) { rule.on_anchor_update_after(anchor, t); });
        return true;
    });
}

} // namespace orv::events
