/*
 * Builds agent configurations as JSON for tests. Every file the agent needs lives in the temp
 * directory, and the secrets files are written there and restricted to their owner. Ports come
 * either from free_port or from the servers a test passes in. The second overload starts from the
 * first and overwrites the server addresses. write_agent_config serializes a configuration into
 * the directory so the agent can be started with it.
 */
#include "support/agent_config.h"

#include "utils/json.h"

#include <filesystem>

namespace orv::test {

Json::Value make_agent_config(const temp_dir& dir, int redis_port, const std::string& agent_uid) {
    Json::Value config;
    config["system"]["queuesdbfile"] = dir.file("queues.db");
    config["system"]["pidfile"] = dir.file("agent.pid");
    // dir.write creates the file and returns its path, which is what the configuration stores.
    config["system"]["uidfile"] = dir.write("uid", agent_uid + "\n");
    config["proxy"]["address"] = "127.0.0.1";
    config["proxy"]["output_port"] = free_port();
    config["proxy"]["input_port"] = free_port();
    config["local_server"]["protocol"] = "http";
    config["local_server"]["address"] = "127.0.0.1:" + std::to_string(free_port());
    config["local_server"]["timeout"] = 5;
    config["monitor_server"]["protocol"] = "http";
    config["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(free_port());
    config["monitor_server"]["timeout"] = 5;
    config["monitor_server"]["events_package_size"] = 10;
    config["monitor_server"]["emailfile"] = dir.write("email", "agent@example.com\n");
    config["monitor_server"]["passwordfile"] = dir.write("password", "secret\n");
    config["redis"]["host"] = "127.0.0.1";
    config["redis"]["port"] = redis_port;
    config["redis"]["password"] = "";
    config["events"]["device_low_battery"]["set_battery_level"] = 20;
    config["events"]["device_low_battery"]["clear_battery_level"] = 30;
    config["modules"]["additional_modules"] = Json::Value(Json::arrayValue);
    // Secrets files as an install leaves them: a start warns about any others may read.
    for (const auto& file : {config["system"]["uidfile"], config["monitor_server"]["emailfile"],
                             config["monitor_server"]["passwordfile"]}) {
        // Replaces each of the three files' mode with owner read and write only, the same as 0600.
        std::filesystem::permissions(file.asString(), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    }
    return config;
}

Json::Value make_agent_config(const temp_dir& dir, int redis_port, const server_ports& servers,
                              const std::string& agent_uid) {
    // The free ports picked by the first overload are overwritten here, so only the given servers
    // are named; the Redis port stays as passed.
    auto config = make_agent_config(dir, redis_port, agent_uid);
    config["proxy"]["output_port"] = servers.proxy_output;
    config["proxy"]["input_port"] = servers.proxy_input;
    config["local_server"]["address"] = "127.0.0.1:" + std::to_string(servers.local_server);
    config["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(servers.monitor_server);
    return config;
}

std::string write_agent_config(const temp_dir& dir, const Json::Value& config, const std::string& name) {
    // Returns the path that dir.write gives back for the file under name, which is config.json by
    // default.
    return dir.write(name, utils::json_to_string(config));
}

} // namespace orv::test
