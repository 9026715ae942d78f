/*
 * Keeps, for each module, the state and version last sent as a MODULE_INFO event, stored as a JSON
 * field of the module's event record. On each module update the rule compares the module's current
 * pair with the stored one, sends an event if they differ, then stores the new pair. When a module
 * is deleted its record is cleared if raised and then removed.
 */
#include "events/module/module_info.h"

#include "context/accessor.h"
#include "context/module.h"
#include "events/events_distributor.h"
#include "utils/json.h"

namespace orv::events {

using context::events::make_event_record;

namespace {
// Builds the MODULE_INFO record for the uid from the context's events.
module_info_record module_info_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<module_info_record>(context.get_events(), uid);
}
} // namespace

module_info_record::module_info_record(const std::string& module_uid, redis::context& redis_context,
                                       context::accessor& context)
    : event_record(module_uid, MODULE_INFO, redis_context, context), m_current_info(extra_field("current_info")) {}

module_info_record::module_info module_info_record::get_current_info() const {
    const auto text = m_current_info.get();
    if (text.empty()) {
        return {};
    }
    // A key missing from the stored JSON reads as an empty string.
    const auto json = utils::json_parse(text);
    return {json["state"].asString(), json["version"].asString()};
}

void module_info_record::set_current_info(const module_info& info) {
    Json::Value json(Json::objectValue);
    json["state"] = info.state;
    json["version"] = info.version;
    m_current_info.set(utils::json_to_string(json));
}

module_info::module_info(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, MODULE_INFO) {}

void module_info::on_module_update_after(const context::module& module, const timestamp& t) {
    auto record = module_info_record_of(get_context(), module.get_uid());
    const module_info_record::module_info current{module.get_state(), module.get_version()};
    // The pair is stored only after distribute returns, so if distribute throws, the old pair
    // stays and the next update tries again. Example: stored {"running","1.2"}, module now
    // {"running","1.3"}: the pairs differ, the event is sent, and the new pair is stored.
    if (!(record.get_current_info() == current)) {
        get_events_distributor().distribute(event_verb::send, module, record, get_event_severity(), t);
        record.set_current_info(current);
    }
}

void module_info::on_module_delete_before(const context::module& module, const timestamp&) {
    auto record = module_info_record_of(get_context(), module.get_uid());
    // A sent report stays marked raised; it is forgotten without telling anyone.
    if (record.is_raised()) {
        record.clear();
    }
    record.remove();
}

} // namespace orv::events
