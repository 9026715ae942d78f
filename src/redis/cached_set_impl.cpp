#include "redis/cached_set_impl.h"

namespace orv::redis {

cached_set_impl::cached_set_impl(std::string key, context_impl& context, set_cache_map& cache_map,
                                 bool missing)
    : set_impl(std::move(key), context), m_cache_map(cache_map) {
    m_cache = m_cache_map.open(get_key(), [this, missing](set_contents& loaded) {
        if (missing) {
            return;
        }
        set_impl::for_each_member([&loaded](const std::string& member) {
            loaded.insert(member);
            return true;
        });
    });
}

cached_set_impl::cached_set_impl(std::string key, context_impl& context, set_cache_map& cache_map,
                                 set_contents_ptr held)
    : set_impl(std::move(key), context), m_cache(held), m_cache_map(cache_map) {}

cached_set_impl::~cached_set_impl() = default;

void cached_set_impl::make_cache() {
    if (!m_cache) {
        m_cache = m_cache_map.attach(get_key());
    }
}

void cached_set_impl::remove_cache() { m_cache = nullptr; }

template <typename Write>
auto cached_set_impl::write_through(Write write) {
    try {
        return write();
    } catch (...) {
        // Redis may or may not have applied the command.
        m_cache_map.reload_later(get_key());
        throw;
    }
}

bool cached_set_impl::is_member(const std::string& member) const {
    return m_cache && m_cache->contains(member);
}

// Writes reach the copy only after Redis accepted them, so that a failed
// command never leaves the copy holding what Redis does not.
int cached_set_impl::add(const std::string& member) {
    make_cache();
    if (queue_add(member)) {
        // The copy holds the whole key: it knows whether the member is new.
        return m_cache->insert(member) ? 1 : 0;
    }
    const int added = write_through([&] { return set_impl::add(member); });
    m_cache->insert(member);
    return added;
}

int cached_set_impl::rem(const std::string& member) {
    make_cache();
    int removed = 0;
    if (queue_rem(member)) {
        removed = m_cache->erase(member) ? 1 : 0;
    } else {
        removed = write_through([&] { return set_impl::rem(member); });
        m_cache->erase(member);
    }
    if (m_cache->empty()) {
        remove_cache();
    }
    return removed;
}

void cached_set_impl::clear() {
    if (!queue_clear()) {
        write_through([&] { set_impl::clear(); });
    }
    // Empty the shared copy, not just this handle's view of it: every other
    // handle of the key, and every later one, sees the key cleared.
    m_cache_map.empty(get_key());
    remove_cache();
}

bool cached_set_impl::for_each_member(members_callback callback) const {
    if (!m_cache) {
        return true;
    }
    // The callback may write through this or another handle of the key (even
    // detach this one): hold on to the copy, and once it changed take the
    // members after the last one visited afresh.
    const set_contents_ptr contents = m_cache;
    auto order = contents->ascending();
    auto changes = contents->changes();
    for (std::size_t next = 0; next < order.size();) {
        const std::string member = *order[next];
        if (!callback(member)) {
            return false;
        }
        if (contents->changes() != changes) {
            order = contents->ascending(&member);
            changes = contents->changes();
            next = 0;
        } else {
            ++next;
        }
    }
    return true;
}

} // namespace orv::redis
