/*
 * Opens a hiredis connection of its own with a time limit, sends AUTH when a password is given,
 * then PING. It returns an empty string on success, or a message naming host and port. Unique
 * pointers with custom deleters free the connection and every reply on each return path.
 */
#include "redis/probe.h"

#include <hiredis/hiredis.h>

#include <memory>

namespace orv::redis {

namespace {

struct context_deleter {
    void operator()(redisContext* context) const { redisFree(context); }
};
struct reply_deleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};

} // namespace

std::string probe(const std::string& host, int port, const std::string& password,
                  std::chrono::milliseconds timeout) {
    // The timeout is split into seconds and microseconds for timeval: 2500 ms gives 2 s and 500000
    // µs.
    const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    std::unique_ptr<redisContext, context_deleter> connection(redisConnectWithTimeout(host.c_str(), port, limit));
    // A failed connect still yields a context with err set, which is checked next. Null means none
    // could be allocated at all.
    if (!connection) {
        return "Redis: cannot allocate a connection";
    }
    const std::string where = " (" + host + ":" + std::to_string(port) + ")";
    if (connection->err != 0) {
        return "Redis does not accept connections" + where + ": " + connection->errstr;
    }
    // Applies the same limit to each command's reads and writes, not only to connecting.
    redisSetTimeout(connection.get(), limit);
    const auto command = [&](const char* format, auto... arguments) -> std::string {
        std::unique_ptr<redisReply, reply_deleter> reply(
            static_cast<redisReply*>(redisCommand(connection.get(), format, arguments...)));
        // A null reply means the exchange itself failed or timed out, and the context's errstr
        // describes why.
        if (!reply) {
            return "Redis does not answer" + where + ": " + connection->errstr;
        }
        if (reply->type == REDIS_REPLY_ERROR) {
            return "Redis answers an error" + where + ": " + std::string(reply->str, reply->len);
        }
        return {};
    };
    if (!password.empty()) {
        if (auto problem = command("AUTH %s", password.c_str()); !problem.empty()) {
            return problem;
        }
    }
    // Reached only when AUTH succeeded or no password was given; PING's outcome becomes the
    // result.
    return command("PING");
}

} // namespace orv::redis
