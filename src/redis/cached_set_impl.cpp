#include "redis/cached_set_impl.h"

namespace orv::redis {

namespace {

void load_set(const set_impl& from, set_contents& loaded) {
    from.set_impl::for_each_member([&loaded](const std::string& member) {
        loaded.insert(member);
        return true;
    });
}

} // namespace

cached_set_impl::cached_set_impl(std::string key, context_impl& context, set_cache_map& cache_map,
                                 bool missing)
    : set_impl(std::move(key), context) {
    m_copy = cache_map.open(get_key(), [this, missing](set_contents& loaded) {
        if (!missing) {
            load_set(*this, loaded);
        }
    });
}

cached_set_impl::cached_set_impl(std::string key, context_impl& context, set_copy* held)
    : set_impl(std::move(key), context), m_copy(held) {}

cached_set_impl::~cached_set_impl() = default;

const set_contents& cached_set_impl::contents() const {
    if (m_copy->in_doubt) {
        connection().check_type(get_key(), "set");
        set_cache_map::reload(*m_copy, [this](set_contents& loaded) { load_set(*this, loaded); });
    }
    return m_copy->contents;
}

template <typename Write>
auto cached_set_impl::write_through(Write write) {
    try {
        return write();
    } catch (...) {
        // Redis may or may not have applied the command.
        m_copy->in_doubt = true;
        throw;
    }
}

bool cached_set_impl::is_member(const std::string& member) const { return contents().contains(member); }

// Writes reach the copy only after Redis accepted them, so that a failed
// command never leaves the copy holding what Redis does not.
int cached_set_impl::add(const std::string& member) {
    if (queue_add(member)) {
        // The copy holds the whole key: it knows whether the member is new.
        return m_copy->contents.insert(member) ? 1 : 0;
    }
    const int added = write_through([&] { return set_impl::add(member); });
    m_copy->contents.insert(member);
    return added;
}

int cached_set_impl::rem(const std::string& member) {
    if (queue_rem(member)) {
        return m_copy->contents.erase(member) ? 1 : 0;
    }
    const int removed = write_through([&] { return set_impl::rem(member); });
    m_copy->contents.erase(member);
    return removed;
}

void cached_set_impl::clear() {
    if (!queue_clear()) {
        write_through([&] { set_impl::clear(); });
    }
    // The shared copy: every other handle of the key, and every later one, sees the key cleared.
    m_copy->contents.clear();
}

bool cached_set_impl::for_each_member(members_callback callback) const {
    // The callback may write through this or another handle of the key: once
    // the copy changed, the members after the last one visited are taken afresh.
    const set_contents* contents = &this->contents();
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
