/*
 * Implements the list interface for one key, one Redis command per call. rpush and lrem first
 * offer their write to the connection's open batch. They send the command at once only when no
 * batch takes it. Integer arguments are turned into decimal text because every argument of a
 * command is passed as a string.
 */
#include "redis/list_impl.h"

#include "redis/context_impl.h"

namespace orv::redis {

list_impl::list_impl(std::string key, context_impl& context)
    : m_key(std::move(key)), m_context(context) {}

void list_impl::lpush(const std::string& value) {
    m_context.execute_command_argv({"LPUSH", m_key.c_str(), value.c_str()});
}

void list_impl::rpush(const std::string& value) {
    // When a batch is open the push joins its transaction and nothing is sent now. When none is
    // open queue_write returns false, and the command goes out directly below.
    if (m_context.queue_write(context_impl::write_target::value, "RPUSH", {m_key, value})) {
        return;
    }
    m_context.execute_command_argv({"RPUSH", m_key.c_str(), value.c_str()});
}

std::string list_impl::lpop() {
    return m_context.execute_command_argv({"LPOP", m_key.c_str()}).to_string();
}

std::string list_impl::rpop() {
    return m_context.execute_command_argv({"RPOP", m_key.c_str()}).to_string();
}

int list_impl::len() {
    // LLEN's integer reply is narrowed to int.
    return static_cast<int>(m_context.execute_command_argv({"LLEN", m_key.c_str()}).to_integer());
}

std::string list_impl::lindex(int index) {
    // The index travels as text: -1 becomes "-1", which names the last element.
    const auto text = std::to_string(index);
    return m_context.execute_command_argv({"LINDEX", m_key.c_str(), text.c_str()}).to_string();
}

std::vector<std::string> list_impl::lrange(int start, int stop) {
    const auto start_text = std::to_string(start);
    const auto stop_text = std::to_string(stop);
    // LRANGE includes both ends, so lrange(0, -1) returns the whole list.
    const auto values =
        m_context.execute_command_argv({"LRANGE", m_key.c_str(), start_text.c_str(), stop_text.c_str()});
    std::vector<std::string> result;
    // The array reply is copied in order. The callback returns true so that every element is
    // visited.
    values.as_array().for_each_element([&](const reply_element& element) {
        result.push_back(element.to_string());
        return true;
    });
    return result;
}

void list_impl::ltrim(int start, int stop) {
    const auto start_text = std::to_string(start);
    const auto stop_text = std::to_string(stop);
    // LTRIM keeps only the elements from start to stop, both included, and removes the rest.
    m_context.execute_command_argv({"LTRIM", m_key.c_str(), start_text.c_str(), stop_text.c_str()});
}

void list_impl::lrem(int count, const std::string& value) {
    // Built once, so the queued write and the direct command both carry the same count text.
    const auto count_text = std::to_string(count);
    if (m_context.queue_write(context_impl::write_target::value, "LREM", {m_key, count_text, value})) {
        return;
    }
    m_context.execute_command_argv({"LREM", m_key.c_str(), count_text.c_str(), value.c_str()});
}

// DEL removes the key, which leaves an empty list.
void list_impl::clear() { m_context.execute_command_argv({"DEL", m_key.c_str()}); }

} // namespace orv::redis
