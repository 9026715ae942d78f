#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::redis {

// A Redis sorted set bound to one key, with whole-number scores. Ranks count
// from the lowest score; negative ranks count from the highest.
class sorted_set {
public:
    virtual ~sorted_set() = default;
    // Within a batch (see context::begin_batch()) add() and remove() are queued
    // with the batch's other writes, in the same transaction. Adding a member
    // that is there already only sets its score: sent twice, it is held once.
    virtual void add(std::int64_t score, const std::string& member) = 0;
    virtual void remove(const std::string& member) = 0;
    virtual std::vector<std::string> range(long start, long stop) = 0;
    virtual void remove_range(long start, long stop) = 0;
};

} // namespace orv::redis
