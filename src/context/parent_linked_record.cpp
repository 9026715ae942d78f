#include "context/parent_linked_record.h"

namespace orv::context::detail {

parent_linked_record::parent_linked_record(std::string uid, redis::key id_set, const redis::key& children,
                                           const redis::key& data, const std::string& parent_field,
                                           redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)), m_id_set(std::move(id_set)), m_children(redis_context.get_set(children)),
      m_data(redis_context.get_hash(data)),
      m_parent_uid(redis::string_wrapper::from_hash(redis_context, *m_data, redis::key(parent_field))),
      m_redis_context(redis_context), m_context(context) {}

bool parent_linked_record::for_each_child(const uid_callback& callback) const {
    return m_children->for_each_member([&callback](const std::string& uid) { return callback(uid); });
}

void parent_linked_record::register_id() { m_redis_context.get_set(m_id_set)->add(m_uid); }

void parent_linked_record::unregister() { m_redis_context.get_set(m_id_set)->rem(m_uid); }

void parent_linked_record::delete_keys() {
    m_data->clear();
    m_children->clear();
}

} // namespace orv::context::detail
