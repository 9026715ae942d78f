/*
 * Binds Redis sorted-set commands to one key. add() and remove() first offer the write to the
 * context's batch and send it at once only when queue_write() answers false; the range calls
 * always run immediately and wait for the reply.
 */
#include "redis/sorted_set_impl.h"

#include "redis/context_impl.h"

namespace orv::redis {

sorted_set_impl::sorted_set_impl(std::string key, context_impl& context)
    : m_key(std::move(key)), m_context(context) {}

void sorted_set_impl::add(std::int64_t score, const std::string& member) {
    // Scores travel as decimal text.
    const auto score_text = std::to_string(score);
    if (m_context.queue_write(context_impl::write_target::value, "ZADD", {m_key, score_text, member})) {
        return;
    }
    m_context.execute_command_argv({"ZADD", m_key.c_str(), score_text.c_str(), member.c_str()});
}

void sorted_set_impl::remove(const std::string& member) {
    if (m_context.queue_write(context_impl::write_target::value, "ZREM", {m_key, member})) {
        return;
    }
    m_context.execute_command_argv({"ZREM", m_key.c_str(), member.c_str()});
}

std::vector<std::string> sorted_set_impl::range(long start, long stop) {
    const auto start_text = std::to_string(start);
    const auto stop_text = std::to_string(stop);
    // ZRANGE bounds are inclusive ranks: 0 and -1 return every member, lowest score first.
    const auto members =
        m_context.execute_command_argv({"ZRANGE", m_key.c_str(), start_text.c_str(), stop_text.c_str()});
    std::vector<std::string> result;
    members.as_array().for_each_element([&](const reply_element& element) {
        result.push_back(element.to_string());
        return true;
    });
    return result;
}

void sorted_set_impl::remove_range(long start, long stop) {
    const auto start_text = std::to_string(start);
    const auto stop_text = std::to_string(stop);
    // Inclusive too: 0 to -11 removes all but the ten highest-scored members.
    m_context.execute_command_argv({"ZREMRANGEBYRANK", m_key.c_str(), start_text.c_str(), stop_text.c_str()});
}

} // namespace orv::redis
