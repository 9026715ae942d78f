#include "redis/cached_hash_impl.h"

#include "utils/exceptions.h"

#include <stdexcept>


namespace orv::redis {

namespace {

void load_hash(const hash_impl& from, hash_contents& loaded) {
    from.hash_impl::for_each_element([&loaded](const std::string& field, const std::string& value) {
        loaded.set(field, value);
        return true;
    });
}

} // namespace

cached_hash_impl::cached_hash_impl(std::string key, context_impl& context, hash_cache_map& cache_map,
                                 bool missing)
    : hash_impl(std::move(key), context) {
    m_copy = cache_map.open(get_key(), [this, missing](hash_contents& loaded) {
        if (!missing) {
            load_hash(*this, loaded);
        }
    });
}

cached_hash_impl::cached_hash_impl(std::string key, context_impl& context, hash_copy* held)
    : hash_impl(std::move(key), context), m_copy(held) {}

cached_hash_impl::~cached_hash_impl() = default;

const hash_contents& cached_hash_impl::contents() const {
    if (m_copy->in_doubt) {
        connection().check_type(get_key(), "hash");
        hash_cache_map::reload(*m_copy, [this](hash_contents& loaded) { load_hash(*this, loaded); });
    }
    return m_copy->contents;
}

template <typename Write>
auto cached_hash_impl::write_through(Write write) {
    try {
        return write();
    } catch (...) {
        // Redis may or may not have applied the command.
        m_copy->in_doubt = true;
        throw;
    }
}

bool cached_hash_impl::exists(const std::string& field) const { return contents().contains(field); }

std::string cached_hash_impl::get(const std::string& field) const {
    const hash_contents& fields = contents();
    if (fields.empty()) {
        ORV_THROW_MSG("Hash is empty");
    }
    const auto value = fields.find(field);
    if (!value) {
        throw std::out_of_range("no field " + field);
    }
    return std::string(*value);
}

std::pair<bool, std::string> cached_hash_impl::try_get(const std::string& field) const {
    const auto value = contents().find(field);
    if (!value) {
        return {false, ""};
    }
    return {true, std::string(*value)};
}

bool cached_hash_impl::read(std::string_view field, std::string& value) const {
    const auto found = contents().find(field);
    if (!found) {
        return false;
    }
    value.assign(found->data(), found->size());
    return true;
}

// Writes reach the copy only after Redis accepted them, so that a failed
// command never leaves the copy holding what Redis does not.
bool cached_hash_impl::set(const std::string& field, const std::string& value) {
    if (queue_set(field, value)) {
        // The copy holds the whole key: it knows whether the field is new.
        return m_copy->contents.set(field, value);
    }
    const bool created = write_through([&] { return hash_impl::set(field, value); });
    m_copy->contents.set(field, value);
    return created;
}

void cached_hash_impl::del(const std::string& field) {
    if (!queue_del(field)) {
        write_through([&] { hash_impl::del(field); });
    }
    m_copy->contents.erase(field);
}

void cached_hash_impl::clear() {
    if (!queue_clear()) {
        write_through([&] { hash_impl::clear(); });
    }
    // The shared copy: every other handle of the key, and every later one, sees the key cleared.
    m_copy->contents.clear();
}

bool cached_hash_impl::for_each_element(elements_callback callback) const {
    // The callback may write through this or another handle of the key: the
    // next field is found afresh after every call.
    const hash_contents& fields = contents();
    for (auto next = fields.first(); next;) {
        const std::string field(next->first);
        const std::string value(next->second);
        if (!callback(field, value)) {
            return false;
        }
        next = fields.after(field);
    }
    return true;
}

} // namespace orv::redis
