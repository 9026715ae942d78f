#pragma once

#include "redis/sorted_set.h"

#include <string>

namespace orv::redis {

class context_impl;

// Every operation is one Redis command (add and remove queued within a batch);
// sorted sets are never cached.
class sorted_set_impl : public sorted_set {
public:
    sorted_set_impl(std::string key, context_impl& context);

    void add(std::int64_t score, const std::string& member) override;
    void remove(const std::string& member) override;
    std::vector<std::string> range(long start, long stop) override;
    void remove_range(long start, long stop) override;

private:
    std::string m_key;
    context_impl& m_context;
};

} // namespace orv::redis
