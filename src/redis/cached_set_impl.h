#pragma once

#include "redis/context_impl.h"
#include "redis/set_impl.h"

#include <string>

namespace orv::redis {

// Reads are answered from a copy of the whole set shared by every handle of
// the key on one connection; writes go to the copy and to Redis. A copy in
// doubt after a failed write is loaded again before it is read, so a handle
// may be kept for as long as the connection lives.
class cached_set_impl : public set_impl {
public:
    // Loads the key from Redis unless the connection already holds a copy of
    // it (an empty one included).
    // `missing`: the key is known not to exist, so there is nothing to load.
    cached_set_impl(std::string key, context_impl& context, set_cache_map& cache_map, bool missing = false);
    // A handle of a key whose copy the connection holds (cache_map.held(key)).
    cached_set_impl(std::string key, context_impl& context, set_copy* held);
    ~cached_set_impl() override;
    cached_set_impl(const cached_set_impl&) = delete;
    cached_set_impl& operator=(const cached_set_impl&) = delete;

    bool is_member(const std::string& member) const override;
    int add(const std::string& member) override;
    int rem(const std::string& member) override;
    // Deletes the key and empties the shared copy, so that no handle of the
    // key goes on reading members that Redis no longer holds.
    void clear() override;
    // Ascending order of the members.
    bool for_each_member(members_callback callback) const override;

private:
    // The copy, loaded again first when it is in doubt.
    const set_contents& contents() const;
    // Runs one write command; a failure puts the copy in doubt.
    template <typename Write>
    auto write_through(Write write);

    set_copy* m_copy;
};

} // namespace orv::redis
