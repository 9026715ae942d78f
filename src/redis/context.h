#pragma once

#include "redis/hash.h"
#include "redis/key.h"
#include "redis/list.h"
#include "redis/reply.h"
#include "redis/set.h"
#include "redis/sorted_set.h"
#include "utils/noncopyable.h"

#include <functional>
#include <memory>
#include <string>

namespace orv::redis {

// A connection to one Redis database, and the factory of its container handles.
// Used by one thread only.
class context : private utils::noncopyable {
public:
    virtual ~context() = default;
    virtual reply flush_db() = 0;
    // Handles of a key that holds no value or a value of the handle's type;
    // any other type throws "Invalid type, actual type is: <type> (key "<key>",
    // expected <handle's type>)". Cached
    // handles check the type when the connection first opens the key (and
    // after a write to it failed); later handles of the key share the
    // connection's copy without asking Redis.
    virtual std::unique_ptr<hash> get_hash(const key& key) = 0;
    virtual std::unique_ptr<set> get_set(const key& key) = 0;
    virtual std::unique_ptr<list> get_list(const key& key) = 0;
    virtual std::unique_ptr<sorted_set> get_sorted_set(const key& key) = 0;
    // True only when the key holds a string.
    virtual bool has_value(const key& key) const = 0;
    virtual std::string get_value(const key& key) const = 0;
    virtual void set_value(const key& key, const std::string& value) = 0;

    // Between begin_batch() and end_batch() the writes of hash and set handles
    // and set_value() are queued and go out pipelined once
    // end_batch() is called (or earlier, together, before any other command and
    // whenever constants::redis::pipeline_commands wait). HSETs (HDELs, SADDs,
    // SREMs) of one key with no other write of that key between them go out as
    // one command with all their arguments: each key sees its writes in order,
    // writes of different keys may change places within a send. Reads answered from
    // the connection's copies see them at once. The writes sent together are
    // one transaction: Redis stores all of them or, when it refuses one (no
    // replicas, out of memory, a failed save, a read-only replica), none. A
    // refused send reloads the copies of every key it wrote and throws a
    // writes_refused_exception ("REDIS: Command: <name>, error: <reply>") from
    // the call that sent it: end_batch(), the command, or the write that filled
    // the pipeline. Writes left without a reply by a lost connection are sent
    // again after the reconnect, once the abandoned connection is closed on the
    // server's side, so nothing it still carried can land after them. Batches
    // nest: the outermost end_batch() sends.
    virtual void begin_batch() = 0;
    virtual void end_batch() = 0;

    // Hears the outcome of every send of queued writes, on the thread of the
    // batch, before the call that sent them returns or throws: stored, refused,
    // or unknown (given up by a stop while Redis was silent or away: Redis may
    // have run them or not, and they are not sent again). Replaces the previous
    // listener.
    enum class flush_outcome { stored, refused, unknown };
    using flush_listener = std::function<void(flush_outcome)>;
    virtual void set_flush_listener(flush_listener listener) = 0;

    // Between learn_key_types() and forget_key_types(), a hash or set key this
    // connection has not opened yet is taken to have the type one scan of the
    // database found when learn_key_types() was called (none when the scan did
    // not see it), instead of asking Redis for each key: a site's load opens
    // some hundred thousand keys. Only for a time in which no other client
    // creates or deletes keys. A Redis without typed scans (before 6.0) is
    // asked key by key as before.
    virtual void learn_key_types() = 0;
    virtual void forget_key_types() = 0;
};

} // namespace orv::redis
