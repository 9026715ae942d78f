/*
 * Reads and writes the agent's start time in its singleton Redis hash, caching the last parsed
 * time.
 */
#include "context/agent.h"

namespace orv::context {

redis::key agent::keys::data() { return redis::key("agent"); }

agent::agent(redis::context& redis_context)
    : m_data(redis_context.get_hash(keys::data())),
      m_start_time(redis::string_wrapper::from_hash(*m_data, "start_time")),
      m_redis_context(redis_context) {}

utils::timestamp agent::get_start_time() const {
    if (!m_data->read("start_time", m_read_text)) {
        // Never written: read as every field is (which stores it empty).
        return utils::timestamp::deserialize(m_start_time.get());
    }
    // Parses only on changed text. Reading the same text twice parses it once, and an empty text
    // that never changed keeps the initial time.
    if (m_read_text != m_parsed_text) {
        m_parsed_time = utils::timestamp::deserialize(m_read_text);
        m_parsed_text = m_read_text;
    }
    return m_parsed_time;
}

void agent::set_start_time(const utils::timestamp& time) { m_start_time.set(time.serialize()); }

} // namespace orv::context
