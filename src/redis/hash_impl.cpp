/*
 * Implements the hash interface for one key by sending one Redis command per call through the
 * connection. Reads and writes use HEXISTS, HGET, HSET, HDEL and DEL, and iteration pairs up the
 * texts that an HSCAN walk yields. The queue_ methods offer the same writes to the connection's
 * open batch instead of sending them.
 */
#include "redis/hash_impl.h"

#include "redis/context_impl.h"
#include "redis/scan.h"

namespace orv::redis {

hash_impl::hash_impl(std::string key, context_impl& context)
    : m_key(std::move(key)), m_context(context) {}

bool hash_impl::exists(const std::string& field) const {
    // HEXISTS answers 1 or 0, so any nonzero integer means the field is there.
    return m_context.execute_command_argv({"HEXISTS", m_key.c_str(), field.c_str()}).to_integer() != 0;
}

std::string hash_impl::get(const std::string& field) const {
    return m_context.execute_command_argv({"HGET", m_key.c_str(), field.c_str()}).to_string();
}

std::pair<bool, std::string> hash_impl::try_get(const std::string& field) const {
    const auto value = m_context.execute_command_argv({"HGET", m_key.c_str(), field.c_str()});
    // An absent field comes back as a nil reply; checking it here tells absence apart from a field
    // whose value is empty.
    if (value.get_type() == reply_type::NIL) {
        return {false, ""};
    }
    return {true, value.to_string()};
}

bool hash_impl::set(const std::string& field, const std::string& value) {
    // HSET answers how many fields it created: 1 for a new field and 0 for an overwrite, which
    // gives "true when the field is new".
    return m_context.execute_command_argv({"HSET", m_key.c_str(), field.c_str(), value.c_str()})
               .to_integer() != 0;
}

void hash_impl::del(const std::string& field) {
    m_context.execute_command_argv({"HDEL", m_key.c_str(), field.c_str()});
}

// DEL drops the whole key, which empties the hash.
void hash_impl::clear() { m_context.execute_command_argv({"DEL", m_key.c_str()}); }

bool hash_impl::queue_set(const std::string& field, const std::string& value) {
    // Sends nothing itself: the result only says whether the open batch took the write.
    return m_context.queue_write(context_impl::write_target::hash, "HSET", {m_key, field, value});
}

bool hash_impl::queue_del(const std::string& field) {
    return m_context.queue_write(context_impl::write_target::hash, "HDEL", {m_key, field});
}

bool hash_impl::queue_clear() { return m_context.queue_write(context_impl::write_target::hash, "DEL", {m_key}); }

bool hash_impl::for_each_element(elements_callback callback) const {
    std::string field;
    bool is_value = false;
    // The scan hands over texts one at a time, and they alternate between name and value. is_value
    // tracks which comes next, and field keeps the name until its value arrives. Only complete
    // pairs reach the callback, and its answer is passed back to the scan.
    return detail::scan(m_context, "HSCAN %s %d", m_key, [&](const std::string& text) {
        if (!is_value) {
            field = text;
            is_value = true;
            return true;
        }
        is_value = false;
        return callback(field, text);
    });
}

} // namespace orv::redis
