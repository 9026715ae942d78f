#pragma once

#include "redis/wrappers/string_wrapper.h"

#include <string>

namespace orv::context::detail {

// Moves a record whose data names its parent (`parent_field`) into the child
// set of the parent `new_parent_uid`, out of the set of the parent it named before.
// - The new parent is fetched first: an unregistered one fails (does-not-exist)
//   before anything changes.
// - A former parent that is no longer registered is skipped: it has taken its
//   child set with it.
// `add_child`/`remove_child` are the parent kind's child-set operations.
template <typename Parents, typename Parent>
void move_to_parent(Parents& parents, const std::string& child_uid, redis::string_wrapper& parent_field,
                    const std::string& new_parent_uid, void (Parent::*add_child)(const std::string&),
                    void (Parent::*remove_child)(const std::string&)) {
    auto new_parent = parents.get(new_parent_uid);
    const std::string old_uid = parent_field.get();
    if (!old_uid.empty()) {
        if (auto old_parent = parents.try_get(old_uid)) {
            ((*old_parent).*remove_child)(child_uid);
        }
    }
    (new_parent.*add_child)(child_uid);
    parent_field.set(new_parent_uid);
}

// Takes a record out of its parent's child set when that parent is still registered.
template <typename Parents, typename Parent>
void leave_parent(Parents& parents, const std::string& child_uid, const std::string& parent_uid,
                  void (Parent::*remove_child)(const std::string&)) {
    if (auto parent = parents.try_get(parent_uid)) {
        ((*parent).*remove_child)(child_uid);
    }
}

} // namespace orv::context::detail
