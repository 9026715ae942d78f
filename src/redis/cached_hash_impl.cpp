#include "redis/cached_hash_impl.h"

#include "utils/exceptions.h"

#include <stdexcept>


namespace orv::redis {

cached_hash_impl::cached_hash_impl(std::string key, context_impl& context, hash_cache_map& cache_map,
                                 bool missing)
    : hash_impl(std::move(key), context), m_cache_map(cache_map) {
    m_cache = m_cache_map.open(get_key(), [this, missing](hash_contents& loaded) {
        if (missing) {
            return;
        }
        hash_impl::for_each_element([&loaded](const std::string& field, const std::string& value) {
            loaded.set(field, value);
            return true;
        });
    });
}

cached_hash_impl::cached_hash_impl(std::string key, context_impl& context, hash_cache_map& cache_map,
                                 hash_contents_ptr held)
    : hash_impl(std::move(key), context), m_cache(held), m_cache_map(cache_map) {}

cached_hash_impl::~cached_hash_impl() = default;

void cached_hash_impl::make_cache() {
    if (!m_cache) {
        m_cache = m_cache_map.attach(get_key());
    }
}

void cached_hash_impl::remove_cache() { m_cache = nullptr; }

template <typename Write>
auto cached_hash_impl::write_through(Write write) {
    try {
        return write();
    } catch (...) {
        // Redis may or may not have applied the command.
        m_cache_map.reload_later(get_key());
        throw;
    }
}

bool cached_hash_impl::exists(const std::string& field) const {
    return m_cache && m_cache->contains(field);
}

std::string cached_hash_impl::get(const std::string& field) const {
    if (!m_cache) {
        ORV_THROW_MSG("Hash is empty");
    }
    const auto value = m_cache->find(field);
    if (!value) {
        throw std::out_of_range("no field " + field);
    }
    return std::string(*value);
}

std::pair<bool, std::string> cached_hash_impl::try_get(const std::string& field) const {
    if (!m_cache) {
        return {false, ""};
    }
    const auto value = m_cache->find(field);
    if (!value) {
        return {false, ""};
    }
    return {true, std::string(*value)};
}

bool cached_hash_impl::read(std::string_view field, std::string& value) const {
    if (!m_cache) {
        return false;
    }
    const auto found = m_cache->find(field);
    if (!found) {
        return false;
    }
    value.assign(found->data(), found->size());
    return true;
}

// Writes reach the copy only after Redis accepted them, so that a failed
// command never leaves the copy holding what Redis does not.
bool cached_hash_impl::set(const std::string& field, const std::string& value) {
    make_cache();
    if (queue_set(field, value)) {
        // The copy holds the whole key: it knows whether the field is new.
        return m_cache->set(field, value);
    }
    const bool created = write_through([&] { return hash_impl::set(field, value); });
    m_cache->set(field, value);
    return created;
}

void cached_hash_impl::del(const std::string& field) {
    make_cache();
    if (!queue_del(field)) {
        write_through([&] { hash_impl::del(field); });
    }
    m_cache->erase(field);
    if (m_cache->empty()) {
        remove_cache();
    }
}

void cached_hash_impl::clear() {
    if (!queue_clear()) {
        write_through([&] { hash_impl::clear(); });
    }
    // Empty the shared copy, not just this handle's view of it: every other
    // handle of the key, and every later one, sees the key cleared.
    m_cache_map.empty(get_key());
    remove_cache();
}

bool cached_hash_impl::for_each_element(elements_callback callback) const {
    if (!m_cache) {
        return true;
    }
    // The callback may write through this or another handle of the key (even
    // detach this one): hold on to the copy, and find the next field afresh after
    // every call.
    const hash_contents_ptr contents = m_cache;
    for (auto next = contents->first(); next;) {
        const std::string field(next->first);
        const std::string value(next->second);
        if (!callback(field, value)) {
            return false;
        }
        next = contents->after(field);
    }
    return true;
}

} // namespace orv::redis
