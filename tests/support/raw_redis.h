#pragma once

#include "support/redis_server.h"

#include <map>
#include <string>
#include <vector>

namespace orv::test {

// Raw views of a test server's database 0, read through the server's own
// connection (never through the agent's caches), and its command statistics.

// The lines of a reply text; a trailing line break gives a trailing empty line.
std::vector<std::string> split_lines(const std::string& text);

// All keys, in ascending order.
std::vector<std::string> raw_keys(const redis_server& server);
// Members of a set, in ascending order.
std::vector<std::string> raw_members(const redis_server& server, const std::string& key);
// Fields of a hash; empty values included.
std::map<std::string, std::string> raw_fields(const redis_server& server, const std::string& key);
// The text of a hash field, "(nil)" when absent.
std::string raw_field(const redis_server& server, const std::string& key, const std::string& field);
bool raw_exists(const redis_server& server, const std::string& key);
// The whole database: every key with its type and contents, hash fields and
// set members in ascending order ("hash a=1 b=2", "set x y", "string v",
// "list a b").
std::map<std::string, std::string> raw_state(const redis_server& server);

// Fills a hash or set with n entries in one command: fields f1..fn with values
// v1..vn, members m1..mn.
void fill_hash(const redis_server& server, const std::string& key, int n);
void fill_set(const redis_server& server, const std::string& key, int n);

// Calls per command name ("hset", "type", ...) executed by the server since the
// last reset, from INFO commandstats; the statistics commands themselves
// ("info", "config ...") are left out.
std::map<std::string, long> command_calls(const redis_server& server);
void reset_command_calls(const redis_server& server);
// Calls per command name made while `action` ran; names with no calls are left out.
template <typename Action>
std::map<std::string, long> count_commands(const redis_server& server, Action&& action) {
    const auto before = command_calls(server);
    action();
    const auto after = command_calls(server);
    std::map<std::string, long> delta;
    for (const auto& [name, count] : after) {
        const auto it = before.find(name);
        const long diff = count - (it == before.end() ? 0 : it->second);
        if (diff != 0) {
            delta[name] = diff;
        }
    }
    return delta;
}
long total(const std::map<std::string, long>& calls);

} // namespace orv::test
