/*
 * Implements the shared record base. The data hash is opened at construction, while the child set
 * and the id set are opened only when an operation needs them, from the key functions the kind
 * passed in.
 */
#include "context/parent_linked_record.h"

namespace orv::context::detail {

parent_linked_record::parent_linked_record(std::string uid, id_set_key id_set, children_key children,
                                           const redis::key& data, const char* parent_field,
                                           redis::context& redis_context, accessor& context)
    : m_uid(std::move(uid)), m_id_set(id_set), m_children_key(children), m_data(redis_context.get_hash(data)),
      m_parent_uid(redis::string_wrapper::from_hash(*m_data, parent_field)),
      m_redis_context(redis_context), m_context(context) {}

// Opened once and kept; const methods can fill the handle because it is mutable.
redis::set& parent_linked_record::children() const {
    if (!m_children) {
        m_children = m_redis_context.get_set(m_children_key(m_uid));
    }
    return *m_children;
}

bool parent_linked_record::for_each_child(const uid_callback& callback) const {
    return children().for_each_member([&callback](const std::string& uid) { return callback(uid); });
}

void parent_linked_record::register_id() { m_redis_context.get_set(m_id_set())->add(m_uid); }

void parent_linked_record::unregister() { m_redis_context.get_set(m_id_set())->rem(m_uid); }

// Clearing the children opens the child set even if it was never used, so a removal deletes both
// keys.
void parent_linked_record::delete_keys() {
    m_data->clear();
    children().clear();
}

} // namespace orv::context::detail
