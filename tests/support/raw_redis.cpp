/*
 * Turns the text replies of redis_server::command into structures. split_lines cuts a reply into
 * lines, and the key, set, hash and list readers build on it, sorting wherever the server gives no
 * defined order. raw_state joins them into one text per key for whole-database comparisons. The
 * fill helpers run a Lua loop inside the server in a single EVAL, and the statistics helpers parse
 * INFO commandstats.
 */
#include "support/raw_redis.h"

#include <algorithm>
#include <sstream>

namespace orv::test {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    // An empty reply gives no lines rather than one empty line, so an empty set or a missing key
    // reads as an empty vector.
    if (text.empty()) {
        return lines;
    }
    std::size_t from = 0;
    // Each pass takes the text before the next break; "a\nb" gives "a" and "b", while "a\n" gives
    // "a" and "".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

std::vector<std::string> raw_keys(const redis_server& server) {
    auto keys = split_lines(server.command("KEYS *"));
    // KEYS returns keys in no defined order; sorting makes results comparable between runs.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> raw_members(const redis_server& server, const std::string& key) {
    auto members = split_lines(server.command("SMEMBERS %s", key.c_str()));
    std::sort(members.begin(), members.end());
    return members;
}

std::map<std::string, std::string> raw_fields(const redis_server& server, const std::string& key) {
    // HGETALL answers field, value, field, value... one per line.
    const auto flat = split_lines(server.command("HGETALL %s", key.c_str()));
    std::map<std::string, std::string> fields;
    // Pairs are taken only while both halves exist, so a fifth, unpaired line gives just two
    // fields.
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
        fields[flat[i]] = flat[i + 1];
    }
    return fields;
}

std::string raw_field(const redis_server& server, const std::string& key, const std::string& field) {
    return server.command("HGET %s %s", key.c_str(), field.c_str());
}

bool raw_exists(const redis_server& server, const std::string& key) {
    return server.command("EXISTS %s", key.c_str()) == "1";
}

std::map<std::string, std::string> raw_state(const redis_server& server) {
    std::map<std::string, std::string> state;
    for (const auto& key : raw_keys(server)) {
        // Keys of any type other than the four below are shown by their type name alone.
        const std::string type = server.command("TYPE %s", key.c_str());
        std::string text = type;
        if (type == "hash") {
            for (const auto& [name, value] : raw_fields(server, key)) {
                text += " " + name + "=" + value;
            }
        } else if (type == "set") {
            for (const auto& member : raw_members(server, key)) {
                text += " " + member;
            }
        } else if (type == "string") {
            text += " " + server.command("GET %s", key.c_str());
        } else if (type == "list") {
            // List elements keep their list order and are not sorted, unlike set members.
            for (const auto& element : split_lines(server.command("LRANGE %s 0 -1", key.c_str()))) {
                text += " " + element;
            }
        }
        state[key] = text;
    }
    return state;
}

void fill_hash(const redis_server& server, const std::string& key, int n) {
    // The count goes in as ARGV[1]; n = 3 gives fields f1=v1, f2=v2 and f3=v3.
    server.command("EVAL %s 1 %s %d",
                   "for i = 1, tonumber(ARGV[1]) do redis.call('HSET', KEYS[1], 'f'..i, 'v'..i) end",
                   key.c_str(), n);
}

void fill_set(const redis_server& server, const std::string& key, int n) {
    server.command("EVAL %s 1 %s %d", "for i = 1, tonumber(ARGV[1]) do redis.call('SADD', KEYS[1], 'm'..i) end",
                   key.c_str(), n);
}

std::map<std::string, long> command_calls(const redis_server& server) {
    // Lines look like "cmdstat_hset:calls=3,usec=...".
    std::map<std::string, long> calls;
    std::istringstream lines(server.command("INFO commandstats"));
    std::string line;
    const std::string prefix = "cmdstat_";
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        // Skips section headers, blank lines and any line without the prefix or a colon.
        if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) {
            continue;
        }
        const auto name = line.substr(prefix.size(), colon - prefix.size());
        const auto value_at = line.find("calls=", colon);
        // The statistics commands are left out so that reading or resetting the counts does not
        // change them. The six-character compare drops every name that begins with "config".
        if (name == "info" || name.compare(0, 6, "config") == 0 || value_at == std::string::npos) {
            continue;
        }
        // stol stops at the comma, so "cmdstat_hset:calls=3,usec=..." stores hset = 3.
        calls[name] = std::stol(line.substr(value_at + 6));
    }
    return calls;
}

void reset_command_calls(const redis_server& server) { server.command("CONFIG RESETSTAT"); }

long total(const std::map<std::string, long>& calls) {
    long sum = 0;
    for (const auto& entry : calls) {
        sum += entry.second;
    }
    return sum;
}

} // namespace orv::test
