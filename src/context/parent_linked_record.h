#pragma once

#include "context/parent_link.h"
#include "redis/context.h"
#include "redis/hash.h"
#include "redis/key.h"
#include "redis/set.h"
#include "redis/wrappers/string_wrapper.h"

#include <functional>
#include <memory>
#include <string>

namespace orv::context {

class accessor;

namespace detail {

// What projects, locations and sublocations share: an id set, a data hash
// whose one field names the parent record, and a child set of uids. Each kind
// names the operations after its own parent and children.
class parent_linked_record {
public:
    using uid_callback = std::function<bool(const std::string& uid)>;

    const std::string& get_uid() const { return m_uid; }

protected:
    // The keys of the id set and of a record's child set, built when first used:
    // most records are built to read their parent, not their children.
    using id_set_key = redis::key (*)();
    using children_key = redis::key (*)(const std::string& uid);

    // `parent_field` must outlive the record (a literal).
    parent_linked_record(std::string uid, id_set_key id_set, children_key children, const redis::key& data,
                         const char* parent_field, redis::context& redis_context, accessor& context);

    bool has_child(const std::string& uid) const { return children().is_member(uid); }
    void add_child(const std::string& uid) { children().add(uid); }
    void remove_child(const std::string& uid) { children().rem(uid); }
    // Ascending uid order; stops at the first false and returns false.
    bool for_each_child(const uid_callback& callback) const;

    // Empty when never set.
    std::string get_parent_uid() const { return m_parent_uid.get(); }
    // See detail::move_to_parent.
    template <typename Parents, typename Parent>
    void move_to_parent(Parents& parents, const std::string& uid, void (Parent::*add)(const std::string&),
                        void (Parent::*remove)(const std::string&)) {
        detail::move_to_parent(parents, m_uid, m_parent_uid, uid, add, remove);
    }

    // Unregisters the record, leaves its parent (when that parent is still
    // registered) and deletes its keys. Its children stay registered.
    template <typename Parents, typename Parent>
    void remove_record(Parents& parents, void (Parent::*remove)(const std::string&)) {
        unregister();
        detail::leave_parent(parents, m_uid, m_parent_uid.get(), remove);
        delete_keys();
    }

    // Adds the id to the id set: the last step of a create.
    void register_id();

private:
    void unregister();
    void delete_keys();
    // The child set's handle, opened on first use.
    redis::set& children() const;

    std::string m_uid;
    id_set_key m_id_set;
    children_key m_children_key;
    mutable std::unique_ptr<redis::set> m_children;
    std::unique_ptr<redis::hash> m_data;
    redis::string_wrapper m_parent_uid;
    redis::context& m_redis_context;

protected:
    accessor& m_context;
};

} // namespace detail
} // namespace orv::context
