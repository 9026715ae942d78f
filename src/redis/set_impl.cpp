/*
 * Binds Redis set commands to one key: each direct operation sends one command through the shared
 * context and waits for its integer reply, while the queue_ variants hand the write to the
 * context's open batch instead. Iteration goes through detail::scan with an SSCAN command.
 */
#include "redis/set_impl.h"

#include "redis/context_impl.h"
#include "redis/scan.h"

namespace orv::redis {

set_impl::set_impl(std::string key, context_impl& context)
    : m_key(std::move(key)), m_context(context) {}

bool set_impl::is_member(const std::string& member) const {
    return m_context.execute_command_argv({"SISMEMBER", m_key.c_str(), member.c_str()})
               .to_integer() != 0;
}

// SADD with one member replies 1 when it was added and 0 when it was there already.
int set_impl::add(const std::string& member) {
    return static_cast<int>(
        m_context.execute_command_argv({"SADD", m_key.c_str(), member.c_str()}).to_integer());
}

int set_impl::rem(const std::string& member) {
    return static_cast<int>(
        m_context.execute_command_argv({"SREM", m_key.c_str(), member.c_str()}).to_integer());
}

// DEL removes the key itself; Redis treats a missing key as an empty set.
void set_impl::clear() { m_context.execute_command_argv({"DEL", m_key.c_str()}); }

bool set_impl::queue_add(const std::string& member) {
    return m_context.queue_write(context_impl::write_target::set, "SADD", {m_key, member});
}

bool set_impl::queue_rem(const std::string& member) {
    return m_context.queue_write(context_impl::write_target::set, "SREM", {m_key, member});
}

bool set_impl::queue_clear() { return m_context.queue_write(context_impl::write_target::set, "DEL", {m_key}); }

bool set_impl::for_each_member(members_callback callback) const {
    return detail::scan(m_context, "SSCAN %s %d", m_key,
                        [&](const std::string& member) { return callback(member); });
}

} // namespace orv::redis
