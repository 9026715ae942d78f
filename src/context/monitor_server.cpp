#include "context/monitor_server.h"

#include "utils/exceptions.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>

#include <string_view>

namespace orv::context {

redis::key monitor_server::keys::data() { return redis::key("monitor_server:data"); }
redis::key monitor_server::keys::events_held() { return redis::key("monitor_server:events_held"); }
redis::key monitor_server::keys::events_unqueued() { return redis::key("monitor_server:events_unqueued"); }

monitor_server::monitor_server(redis::context& redis_context, accessor& context)
    : m_data(redis_context.get_hash(keys::data())),
      m_events_held(redis_context.get_sorted_set(keys::events_held())),
      m_agent_uid(redis::string_wrapper::from_hash(*m_data, "agent_uid")),
      m_redis_context(redis_context), m_context(context) {}

std::string monitor_server::get_agent_uid() const { return m_agent_uid.get(); }

void monitor_server::set_agent_uid(const std::string& uid) { m_agent_uid.set(uid); }

namespace {

std::string_view without_surrounding_blanks(std::string_view uid) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = uid.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return uid.substr(first, uid.find_last_not_of(blanks) - first + 1);
}

} // namespace

void monitor_server::check_agent_uid(const std::string& agent_uid) const {
    const auto stored = get_agent_uid();
    const auto stored_uid = without_surrounding_blanks(stored);
    if (!stored_uid.empty() && stored_uid != without_surrounding_blanks(agent_uid)) {
        ORV_THROW_MSG(
            (boost::format("Server uid was changed! old uid: '%1%', new uid: '%2%'.") % stored % agent_uid).str());
    }
}

void monitor_server::hold_event(const std::string& json) {
    // In the order held, also after those of an earlier run: the wall clock's
    // microseconds, made to grow within a run. No read: a hold goes with the
    // writes of its batch.
    using namespace std::chrono;
    const std::int64_t now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    m_last_hold = std::max(now, m_last_hold + 1);
    m_events_held->add(m_last_hold, json);
}

void monitor_server::release_event(const std::string& json) { m_events_held->remove(json); }

std::vector<std::string> monitor_server::held_events() {
    adopt_listed_events();
    return m_events_held->range(0, -1);
}

void monitor_server::release_oldest_events(std::size_t count) {
    if (count > 0) {
        m_events_held->remove_range(0, static_cast<long>(count) - 1);
    }
}

void monitor_server::adopt_listed_events() {
    const auto listed = m_redis_context.get_list(keys::events_unqueued());
    const auto held = listed->lrange(0, -1);
    // Below every score held since. Adopted again after a stop in between,
    // each keeps its place: a member added twice is held once.
    auto score = -static_cast<std::int64_t>(held.size());
    for (const auto& json : held) {
        m_events_held->add(score++, json);
    }
    if (!held.empty()) {
        listed->clear();
    }
}

void monitor_server::remove() { m_data->clear(); }

} // namespace orv::context
