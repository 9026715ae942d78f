#pragma once

#include "redis/context_impl.h"
#include "redis/hash_impl.h"

#include <string>

namespace orv::redis {

// Reads are answered from a copy of the whole hash shared by every handle of
// the key on one connection; writes go to the copy and to Redis. A copy in
// doubt after a failed write is loaded again before it is read, so a handle
// may be kept for as long as the connection lives.
class cached_hash_impl : public hash_impl {
public:
    // Loads the key from Redis unless the connection already holds a copy of
    // it (an empty one included).
    // `missing`: the key is known not to exist, so there is nothing to load.
    cached_hash_impl(std::string key, context_impl& context, hash_cache_map& cache_map, bool missing = false);
    // A handle of a key whose copy the connection holds (cache_map.held(key)).
    cached_hash_impl(std::string key, context_impl& context, hash_copy* held);
    ~cached_hash_impl() override;
    cached_hash_impl(const cached_hash_impl&) = delete;
    cached_hash_impl& operator=(const cached_hash_impl&) = delete;

    bool exists(const std::string& field) const override;
    // Throws "Hash is empty" when the hash has no field, std::out_of_range for an absent field.
    std::string get(const std::string& field) const override;
    std::pair<bool, std::string> try_get(const std::string& field) const override;
    bool read(std::string_view field, std::string& value) const override;
    bool set(const std::string& field, const std::string& value) override;
    void del(const std::string& field) override;
    // Deletes the key and empties the shared copy, so that no handle of the
    // key goes on reading entries that Redis no longer holds.
    void clear() override;
    // Ascending order of the field names.
    bool for_each_element(elements_callback callback) const override;
    std::optional<std::uint64_t> changes() const override { return contents().changes(); }

private:
    // The copy, loaded again first when it is in doubt.
    const hash_contents& contents() const;
    // Runs one write command; a failure puts the copy in doubt.
    template <typename Write>
    auto write_through(Write write);

    hash_copy* m_copy;
};

} // namespace orv::redis
