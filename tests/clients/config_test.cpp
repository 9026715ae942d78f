/*
 * Tests orv::config, which parses a JSON configuration from a stream and either fills its fields
 * or throws. Most tests start from valid_text, edit it as a Json::Value, turn it back into text
 * and load it under the name /etc/agent.json. invalid_message turns the orv::exception that
 * loading throws into its text. Problems are gathered: one exception holds every missing, mistyped
 * or out-of-range key, each on its own line after "Config file is invalid: ", in an order the
 * tests pin down exactly. Input that is not JSON is caught as a std::runtime_error starting
 * "Cannot parse json: " instead.
 */
#include "clients/config.h"

#include "support/temp_dir.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A complete, valid configuration with a distinct value in every key.
const char* const valid_text = R"({
    "system": {"queuesdbfile": "/q.db", "pidfile": "/a.pid", "uidfile": "/uid",
               "generate_backtrace": true},
    "proxy": {"address": "10.0.0.1", "output_port": 5556, "input_port": 5555},
    "local_server": {"protocol": "http", "address": "127.0.0.1:8000", "timeout": 11},
    "monitor_server": {"protocol": "https", "address": "ms.example", "timeout": 12,
                       "events_package_size": 50, "emailfile": "/email",
                       "passwordfile": "/password"},
    "redis": {"host": "127.0.0.2", "port": 6380, "password": "secret"},
    "events": {"device_low_battery": {"set_battery_level": 15, "clear_battery_level": 25}},
    "modules": {"additional_modules": ["first", "second"]},
    "unknown": {"ignored": 1}
})";

// The required keys with their types, in the order their failures are reported.
const std::vector<std::pair<std::vector<std::string>, std::string>> required_keys = {
    {{"system", "pidfile"}, "string"},
    {{"system", "uidfile"}, "string"},
    {{"system", "queuesdbfile"}, "string"},
    {{"proxy", "address"}, "string"},
    {{"proxy", "output_port"}, "int"},
    {{"proxy", "input_port"}, "int"},
    {{"local_server", "protocol"}, "string"},
    {{"local_server", "address"}, "string"},
    {{"local_server", "timeout"}, "int"},
    {{"monitor_server", "protocol"}, "string"},
    {{"monitor_server", "address"}, "string"},
    {{"monitor_server", "timeout"}, "int"},
    {{"monitor_server", "events_package_size"}, "int"},
    {{"monitor_server", "emailfile"}, "string"},
    {{"monitor_server", "passwordfile"}, "string"},
    {{"redis", "host"}, "string"},
    {{"redis", "port"}, "int"},
    {{"redis", "password"}, "string"},
    {{"events", "device_low_battery", "set_battery_level"}, "int"},
    {{"events", "device_low_battery", "clear_battery_level"}, "int"},
    {{"modules", "additional_modules"}, "array"},
};

// Throws std::logic_error if valid_text itself fails to parse, so a broken fixture is not mistaken
// for a failure of the code under test.
Json::Value valid_document() {
    Json::Value document;
    std::istringstream stream(valid_text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &document, &errors)) {
        throw std::logic_error("test fixture is not JSON: " + errors);
    }
    return document;
}

// Non-const Json::Value::operator[] adds a member that is missing, so walking the path creates any
// object along it that does not exist yet.
Json::Value& at(Json::Value& document, std::initializer_list<const char*> path) {
    Json::Value* node = &document;
    for (const char* key : path) {
        node = &(*node)[key];
    }
    return *node;
}

// Removes only the named key. The parent object stays, so the result is a missing field rather
// than a missing object.
void remove(Json::Value& document, std::initializer_list<const char*> parent, const char* key) {
    at(document, parent).removeMember(key);
}

std::string to_text(const Json::Value& document) {
    return Json::writeString(Json::StreamWriterBuilder(), document);
}

// Always uses the same file name, which reads_every_key_of_a_complete_file checks comes back as
// config_file_name.
orv::config load(const std::string& text) {
    std::istringstream stream(text);
    return orv::config(stream, "/etc/agent.json");
}

// The message of the orv::exception that loading throws, or a note that it did not.
std::string invalid_message(const std::string& text) {
    try {
        load(text);
    } catch (const orv::exception& error) {
        // Each rejection must carry a source file and a line above zero, whatever its message.
        EXPECT_FALSE(error.get_file().empty());
        EXPECT_GT(error.get_line(), 0);
        return error.what();
    }
    // A fixed text instead of a throw, so that EXPECT_EQ shows that no exception happened.
    return "<loaded without error>";
}

// The text for a missing key, e.g. ("int", "redis.port") gives "Can not find field <int>:
// redis.port".
std::string missing_field(const std::string& type, const std::string& path) {
    return "Can not find field <" + type + ">: " + path;
}

// A key that is there but holds no value of its type: the key and the value.
std::string mistyped_field(const std::string& type, const std::string& path, const std::string& value) {
    // e.g. ("int", "redis.port", "\"6379\"") gives "Can not find field <int>: redis.port, its
    // value is \"6379\"". A string value keeps its quotes.
    return missing_field(type, path) + ", its value is " + value;
}

} // namespace

// Every key has its own value, so two fields read from the wrong keys would show.
TEST(config, reads_every_key_of_a_complete_file) {
    const auto cfg = load(valid_text);
    EXPECT_EQ(cfg.config_file_name, "/etc/agent.json");
    EXPECT_EQ(cfg.system_queuesdbfile, "/q.db");
    EXPECT_EQ(cfg.system_uidfile, "/uid");
    EXPECT_EQ(cfg.system_pidfile, "/a.pid");
    EXPECT_EQ(cfg.proxy_address, "10.0.0.1");
    EXPECT_EQ(cfg.proxy_output_port, 5556);
    EXPECT_EQ(cfg.proxy_input_port, 5555);
    EXPECT_EQ(cfg.local_server_protocol, "http");
    EXPECT_EQ(cfg.local_server_address, "127.0.0.1:8000");
    EXPECT_EQ(cfg.local_server_timeout, 11);
    EXPECT_EQ(cfg.monitor_server_protocol, "https");
    EXPECT_EQ(cfg.monitor_server_address, "ms.example");
    EXPECT_EQ(cfg.monitor_server_timeout, 12);
    EXPECT_EQ(cfg.monitor_server_events_package_size, 50);
    EXPECT_EQ(cfg.monitor_server_emailfile, "/email");
    EXPECT_EQ(cfg.monitor_server_passwordfile, "/password");
    EXPECT_EQ(cfg.redis_host, "127.0.0.2");
    EXPECT_EQ(cfg.redis_port, 6380);
    EXPECT_EQ(cfg.redis_password, "secret");
    EXPECT_EQ(cfg.events.device_low_battery.set_percentage, 15);
    EXPECT_EQ(cfg.events.device_low_battery.clear_percentage, 25);
    EXPECT_EQ(cfg.modules_additional_modules, (std::vector<std::string>{"first", "second"}));
    // Optional keys are absent here; system.generate_backtrace is not the switch.
    EXPECT_FALSE(cfg.system_generate_backtrace);
    EXPECT_FALSE(cfg.monitor_server_port.has_value());
    EXPECT_FALSE(cfg.monitor_server_debug_port.has_value());
    EXPECT_FALSE(cfg.monitor_server_debug_dry_run);
    EXPECT_FALSE(cfg.metrics_address.has_value());
}

TEST(config, optional_keys_present_are_read) {
    auto document = valid_document();
    auto& monitor = document["monitor_server"];
    monitor["port"] = 8443;
    monitor["debug_port"] = 7000;
    // The system_generate_backtrace checked below is read from this monitor_server key, not from
    // system.
    monitor["generate_backtrace"] = true;
    monitor["debug_dry_run"] = true;
    document["metrics"]["address"] = "127.0.0.1:9108";
    const auto cfg = load(to_text(document));
    EXPECT_EQ(cfg.metrics_address, "127.0.0.1:9108");
    EXPECT_EQ(cfg.monitor_server_port, 8443);
    EXPECT_EQ(cfg.monitor_server_debug_port, 7000);
    EXPECT_TRUE(cfg.system_generate_backtrace);
    EXPECT_TRUE(cfg.monitor_server_debug_dry_run);
}

TEST(config, tls_keys_of_both_servers_are_read_and_default_to_libcurl_defaults) {
    auto document = valid_document();
    auto& monitor = document["monitor_server"];
    monitor["tls_ca"] = "/etc/agent/ca.pem";
    monitor["tls_cert"] = "/etc/agent/client.pem";
    monitor["tls_key"] = "/etc/agent/client.key";
    monitor["tls_server_name"] = "monitor.example";
    monitor["tls_min_version"] = "TLS13";
    document["local_server"]["insecure_skip_verify"] = true;
    const auto cfg = load(to_text(document));
    EXPECT_EQ(cfg.monitor_server_tls.ca, "/etc/agent/ca.pem");
    EXPECT_EQ(cfg.monitor_server_tls.cert, "/etc/agent/client.pem");
    EXPECT_EQ(cfg.monitor_server_tls.key, "/etc/agent/client.key");
    EXPECT_EQ(cfg.monitor_server_tls.server_name, "monitor.example");
    EXPECT_EQ(cfg.monitor_server_tls.min_version, "TLS13");
    // Each server keeps its own TLS settings: setting insecure_skip_verify on local_server leaves
    // monitor_server false.
    EXPECT_FALSE(cfg.monitor_server_tls.insecure_skip_verify);
    EXPECT_TRUE(cfg.local_server_tls.insecure_skip_verify);
    EXPECT_EQ(cfg.local_server_tls.ca, "");
    EXPECT_EQ(cfg.local_server_tls.min_version, "");

    const auto defaults = load(to_text(valid_document()));
    EXPECT_EQ(defaults.monitor_server_tls.ca, "");
    EXPECT_FALSE(defaults.monitor_server_tls.insecure_skip_verify);
    // Remote metrics stay off unless asked for.
    EXPECT_FALSE(defaults.metrics_allow_remote);
}

// The endpoint has no authentication: a wildcard address must be asked for.
TEST(config, metrics_on_every_interface_needs_allow_remote) {
    struct row {
        std::string address;
        bool wildcard;
    };
    // Three spellings of the wildcard address, then a loopback and a plain address of each family.
    const row rows[] = {{"0.0.0.0:9108", true}, {"[::]:9108", true}, {":::9108", true},
                        {"127.0.0.1:9108", false}, {"[::1]:9108", false}, {"10.1.2.3:9108", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        auto document = valid_document();
        document["metrics"]["address"] = r.address;
        if (r.wildcard) {
            // A wildcard is refused with its own message until metrics.allow_remote is true. After
            // that it loads unchanged.
            EXPECT_EQ(invalid_message(to_text(document)),
                      "Config file is invalid: metrics.address \"" + r.address +
                          "\" listens on every interface; set metrics.allow_remote to true to allow it");
            document["metrics"]["allow_remote"] = true;
            const auto cfg = load(to_text(document));
            EXPECT_TRUE(cfg.metrics_allow_remote);
            EXPECT_EQ(cfg.metrics_address, r.address);
        } else {
            EXPECT_EQ(load(to_text(document)).metrics_address, r.address);
        }
    }
}

TEST(config, optional_keys_of_another_type_count_as_absent) {
    auto document = valid_document();
    auto& monitor = document["monitor_server"];
    // A string, a fractional number, a string "true" and an integer 1 are ignored without any
    // error, unlike a required key of the wrong type.
    monitor["port"] = "443";
    monitor["debug_port"] = 7000.5;
    monitor["generate_backtrace"] = "true";
    monitor["debug_dry_run"] = 1;
    const auto cfg = load(to_text(document));
    EXPECT_FALSE(cfg.monitor_server_port.has_value());
    EXPECT_FALSE(cfg.monitor_server_debug_port.has_value());
    EXPECT_FALSE(cfg.system_generate_backtrace);
    EXPECT_FALSE(cfg.monitor_server_debug_dry_run);
}

TEST(config, periods_default_to_the_constants_and_take_fractional_seconds) {
    using std::chrono::milliseconds;
    // With no period keys, each period is its default, in milliseconds.
    const auto defaults = load(valid_text).periods;
    EXPECT_EQ(defaults.login, milliseconds(10000));
    EXPECT_EQ(defaults.delivery, milliseconds(10000));
    EXPECT_EQ(defaults.ping, milliseconds(300000));
    EXPECT_EQ(defaults.worker_stop_check, milliseconds(5000));
    EXPECT_EQ(defaults.queue_size_check, milliseconds(30000));
    EXPECT_EQ(defaults.redis_layout_check, milliseconds(5000));
    EXPECT_EQ(defaults.request_retry, milliseconds(10000));

    auto document = valid_document();
    // Periods are seconds that may be fractional: 0.25 gives 250 ms. 0.001 and 86400 are the two
    // edges, and both are accepted.
    document["monitor_server"]["login_period"] = 0.25;
    document["monitor_server"]["delivery_period"] = 2;
    document["monitor_server"]["ping_period"] = 0.001;
    document["monitor_server"]["stop_check_period"] = 0.5;
    document["system"]["queue_size_check_period"] = 1.5;
    document["system"]["request_retry_period"] = 86400;
    document["redis"]["layout_check_period"] = 0.3;
    const auto set = load(to_text(document)).periods;
    EXPECT_EQ(set.login, milliseconds(250));
    EXPECT_EQ(set.delivery, milliseconds(2000));
    EXPECT_EQ(set.ping, milliseconds(1));
    EXPECT_EQ(set.worker_stop_check, milliseconds(500));
    EXPECT_EQ(set.queue_size_check, milliseconds(1500));
    EXPECT_EQ(set.request_retry, milliseconds(86400000));
    EXPECT_EQ(set.redis_layout_check, milliseconds(300));
}

TEST(config, a_period_out_of_range_or_not_a_number_is_reported_with_the_missing_keys) {
    auto document = valid_document();
    remove(document, {"redis"}, "port");
    document["monitor_server"]["delivery_period"] = 0;
    document["monitor_server"]["login_period"] = "10";
    document["system"]["request_retry_period"] = -1;
    document["redis"]["layout_check_period"] = 86401;
    document["monitor_server"]["ping_period"] = 0.0001;
    // The missing key comes first. The periods follow in a fixed order (login, delivery, ping,
    // request retry, layout check), not the order they were set in. A bad value is quoted if it
    // was a string.
    EXPECT_EQ(invalid_message(to_text(document)),
              "Config file is invalid: " + missing_field("int", "redis.port") +
                  "\nmonitor_server.login_period must be a number of seconds from 0.001 to 86400, not \"10\""
                  "\nmonitor_server.delivery_period must be a number of seconds from 0.001 to 86400, not 0"
                  "\nmonitor_server.ping_period must be a number of seconds from 0.001 to 86400, not 0.0001"
                  "\nsystem.request_retry_period must be a number of seconds from 0.001 to 86400, not -1"
                  "\nredis.layout_check_period must be a number of seconds from 0.001 to 86400, not 86401");
}

// Each row's expected message is compared whole, so both the texts and the order of reasons are
// checked.
TEST(config, values_out_of_range_are_reported_at_once_naming_the_key) {
    struct row {
        const char* description;
        void (*edit)(Json::Value&);
        std::vector<std::string> reasons;
    };
    const std::vector<row> rows = {
        {"ports", [](Json::Value& d) {
             d["proxy"]["output_port"] = 70000;
             d["proxy"]["input_port"] = 0;
             d["redis"]["port"] = -1;
             d["monitor_server"]["port"] = 65536;
             d["monitor_server"]["debug_port"] = 0;
         },
         {"proxy.output_port must be from 1 to 65535, not 70000", "proxy.input_port must be from 1 to 65535, not 0",
          "monitor_server.port must be from 0 to 65535, not 65536",
          "monitor_server.debug_port must be from 1 to 65535, not 0", "redis.port must be from 1 to 65535, not -1"}},
        {"time-outs and package size", [](Json::Value& d) {
             d["local_server"]["timeout"] = 0;
             d["monitor_server"]["timeout"] = -5;
             d["monitor_server"]["events_package_size"] = 0;
         },
         {"local_server.timeout must be from 1 to 2147483647, not 0",
          "monitor_server.timeout must be from 1 to 2147483647, not -5",
          "monitor_server.events_package_size must be from 1 to 2147483647, not 0"}},
        {"battery levels out of 0 to 100", [](Json::Value& d) {
             d["events"]["device_low_battery"]["set_battery_level"] = -1;
             d["events"]["device_low_battery"]["clear_battery_level"] = 101;
         },
         {"events.device_low_battery.set_battery_level must be from 0 to 100, not -1",
          "events.device_low_battery.clear_battery_level must be from 0 to 100, not 101"}},
        {"set level not below the clear level", [](Json::Value& d) {
             d["events"]["device_low_battery"]["set_battery_level"] = 30;
             d["events"]["device_low_battery"]["clear_battery_level"] = 30;
         },
         {"events.device_low_battery.set_battery_level must be below clear_battery_level, not 30 with 30"}},
        {"metrics address without a port", [](Json::Value& d) { d["metrics"]["address"] = "127.0.0.1"; },
         {"metrics.address must be \"host:port\" with a port from 1 to 65535, not \"127.0.0.1\""}},
        {"metrics address with port 0", [](Json::Value& d) { d["metrics"]["address"] = "[::1]:0"; },
         {"metrics.address must be \"host:port\" with a port from 1 to 65535, not \"[::1]:0\""}},
        {"metrics address without a host", [](Json::Value& d) { d["metrics"]["address"] = ":9108"; },
         {"metrics.address must be \"host:port\" with a port from 1 to 65535, not \":9108\""}},
        {"tls version and a key without its certificate", [](Json::Value& d) {
             d["monitor_server"]["tls_min_version"] = "1.2";
             d["local_server"]["tls_key"] = "/etc/agent/client.key";
         },
         {"monitor_server.tls_min_version must be TLS10, TLS11, TLS12 or TLS13, not \"1.2\"",
          "local_server.tls_key needs local_server.tls_cert"}},
        {"with a period out of range", [](Json::Value& d) {
             d["monitor_server"]["events_package_size"] = 0;
             d["monitor_server"]["delivery_period"] = 0;
         },
         {"monitor_server.delivery_period must be a number of seconds from 0.001 to 86400, not 0",
          "monitor_server.events_package_size must be from 1 to 2147483647, not 0"}},
    };
    for (const auto& r : rows) {
        auto document = valid_document();
        r.edit(document);
        std::string expected = "Config file is invalid: ";
        for (std::size_t i = 0; i < r.reasons.size(); ++i) {
            expected += (i == 0 ? "" : "\n") + r.reasons[i];
        }
        EXPECT_EQ(invalid_message(to_text(document)), expected) << r.description;
    }

    // The edges of every range are accepted.
    auto document = valid_document();
    document["proxy"]["output_port"] = 65535;
    document["proxy"]["input_port"] = 1;
    document["local_server"]["timeout"] = 1;
    document["monitor_server"]["events_package_size"] = 1;
    document["events"]["device_low_battery"]["set_battery_level"] = 0;
    document["events"]["device_low_battery"]["clear_battery_level"] = 100;
    EXPECT_NO_THROW(load(to_text(document)));
}

// Port 0 takes the monitor server's port from its address, as an absent key does.
TEST(config, monitor_server_port_takes_0_to_65535) {
    struct row {
        int port;
        bool accepted;
    };
    // The accepted port comes back unchanged, 0 included. Values just outside 0 to 65535 give the
    // range message with the value.
    const row rows[] = {{-1, false}, {0, true}, {1, true}, {8443, true}, {65535, true}, {65536, false}};
    for (const auto& r : rows) {
        auto document = valid_document();
        document["monitor_server"]["port"] = r.port;
        if (r.accepted) {
            EXPECT_EQ(load(to_text(document)).monitor_server_port, r.port) << r.port;
        } else {
            EXPECT_EQ(invalid_message(to_text(document)),
                      "Config file is invalid: monitor_server.port must be from 0 to 65535, not " +
                          std::to_string(r.port))
                << r.port;
        }
    }
}

TEST(config, reports_every_missing_or_mistyped_key_in_one_error) {
    struct row {
        const char* description;
        void (*edit)(Json::Value&);
        std::vector<std::string> reasons;
    };
    const std::vector<row> rows = {
        {"redis.port and system.pidfile missing",
         [](Json::Value& d) {
             remove(d, {"redis"}, "port");
             remove(d, {"system"}, "pidfile");
         },
         {missing_field("string", "system.pidfile"), missing_field("int", "redis.port")}},
        {"proxy object missing", [](Json::Value& d) { d.removeMember("proxy"); },
         {"Can not find object <object>: proxy, path: proxy.address",
          "Can not find object <object>: proxy, path: proxy.output_port",
          "Can not find object <object>: proxy, path: proxy.input_port"}},
        {"inner object missing",
         [](Json::Value& d) { d["events"] = Json::Value(Json::objectValue); },
         {"Can not find object <object>: events.device_low_battery, path: "
          "events.device_low_battery.set_battery_level",
          "Can not find object <object>: events.device_low_battery, path: "
          "events.device_low_battery.clear_battery_level"}},
        {"object of another type", [](Json::Value& d) { d["redis"] = "localhost"; },
         {"Can not find object <object>: redis, path: redis.host",
          "Can not find object <object>: redis, path: redis.port",
          "Can not find object <object>: redis, path: redis.password"}},
        {"redis.port as a string", [](Json::Value& d) { d["redis"]["port"] = "6379"; },
         {mistyped_field("int", "redis.port", "\"6379\"")}},
        {"integers beyond int, required and optional",
         [](Json::Value& d) {
             // 2^32 = 4294967296 does not fit an int, so it is reported as mistyped with its
             // value.
             d["redis"]["port"] = Json::UInt64(1) << 32;
             // -(2^40) = -1099511627776 is an integer too large for an int. Even on an optional
             // key it is reported, not treated as absent.
             d["monitor_server"]["port"] = -(Json::Int64(1) << 40);
         },
         {mistyped_field("int", "redis.port", "4294967296"),
          mistyped_field("int", "monitor_server.port", "-1099511627776")}},
        {"fractional timeout, numeric address, null password, boolean port",
         [](Json::Value& d) {
             d["local_server"]["timeout"] = 1.5;
             d["monitor_server"]["address"] = 17;
             d["redis"]["password"] = Json::Value();
             d["proxy"]["input_port"] = true;
         },
         {mistyped_field("int", "proxy.input_port", "true"), mistyped_field("int", "local_server.timeout", "1.5"),
          mistyped_field("string", "monitor_server.address", "17"),
          mistyped_field("string", "redis.password", "null")}},
        {"module list not an array",
         [](Json::Value& d) { d["modules"]["additional_modules"] = "first,second"; },
         {mistyped_field("array", "modules.additional_modules", "\"first,second\"")}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.description);
        auto document = valid_document();
        r.edit(document);
        const auto message = invalid_message(to_text(document));
        std::string expected = "Config file is invalid: ";
        for (std::size_t i = 0; i < r.reasons.size(); ++i) {
            expected += (i ? "\n" : "") + r.reasons[i];
        }
        EXPECT_EQ(message, expected);
    }
}

// An empty document lacks every top-level object. So each of the twenty-one required keys is
// reported as a missing object named by the first part of its path.
TEST(config, empty_object_reports_all_required_keys_in_order) {
    std::string expected = "Config file is invalid: ";
    for (std::size_t i = 0; i < required_keys.size(); ++i) {
        const auto& path = required_keys[i].first;
        std::string joined;
        for (const auto& key : path) {
            joined += (joined.empty() ? "" : ".") + key;
        }
        expected += (i ? "\n" : "") + std::string("Can not find object <object>: ") + path.front() +
                    ", path: " + joined;
    }
    EXPECT_EQ(invalid_message("{}"), expected);
}

// Removing just the last key of a path reports a missing field of the listed type.
TEST(config, each_required_key_alone_is_reported_with_its_type) {
    for (const auto& [path, type] : required_keys) {
        std::string joined;
        for (const auto& key : path) {
            joined += (joined.empty() ? "" : ".") + key;
        }
        SCOPED_TRACE(joined);
        auto document = valid_document();
        Json::Value* parent = &document;
        // Stops one short of the last key, so parent is the object that holds the key.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            parent = &(*parent)[path[i]];
        }
        parent->removeMember(path.back());
        EXPECT_EQ(invalid_message(to_text(document)),
                  "Config file is invalid: " + missing_field(type, joined));
    }
}

TEST(config, additional_modules) {
    auto document = valid_document();
    // An empty list is allowed.
    document["modules"]["additional_modules"] = Json::Value(Json::arrayValue);
    EXPECT_TRUE(load(to_text(document)).modules_additional_modules.empty());

    auto& modules = document["modules"]["additional_modules"];
    modules.append("b-service");
    modules.append("a-service");
    modules.append("");
    // The list keeps its order and allows an empty string.
    EXPECT_EQ(load(to_text(document)).modules_additional_modules,
              (std::vector<std::string>{"b-service", "a-service", ""}));

    for (const auto& bad : {Json::Value(3), Json::Value(Json::objectValue), Json::Value()}) {
        auto with_bad = valid_document();
        auto& list = with_bad["modules"]["additional_modules"];
        list = Json::Value(Json::arrayValue);
        list.append("one");
        list.append("two");
        list.append(bad);
        list.append("four");
        // A non-string element is reported by its zero-based index (2 here), whether it is a
        // number, an object or null.
        EXPECT_EQ(invalid_message(to_text(with_bad)),
                  "Config file is invalid: element 2 of the list additional_modules is not a string");
    }
}

TEST(config, a_queue_database_in_memory_is_refused) {
    // Neither an empty path nor ":memory:" names a database file, so both are refused.
    for (const char* path : {"", ":memory:"}) {
        auto document = valid_document();
        document["system"]["queuesdbfile"] = path;
        EXPECT_EQ(invalid_message(to_text(document)),
                  std::string("Config file is invalid: system.queuesdbfile must name a database file, not \"") +
                      path + "\"");
    }
}

TEST(config, integers_accept_integral_reals_and_name_the_key_and_value_beyond_32_bits) {
    auto document = valid_document();
    // A real with no fraction, such as 6379.0, is taken as an int.
    document["redis"]["port"] = 6379.0;
    EXPECT_EQ(load(to_text(document)).redis_port, 6379);

    // 2^31 = 2147483648 is one past the largest int, so it is reported as mistyped.
    document["redis"]["port"] = Json::Value(Json::Int64(2147483648LL));
    EXPECT_EQ(invalid_message(to_text(document)),
              "Config file is invalid: " + mistyped_field("int", "redis.port", "2147483648"));
}

TEST(config, comments_are_allowed) {
    // Line and block comments before the JSON are accepted.
    const std::string text = std::string("// agent settings\n/* block */\n") + valid_text;
    EXPECT_EQ(load(text).redis_port, 6380);
}

TEST(config, malformed_or_unreadable_input_throws_cannot_parse_json) {
    auto parse_error = [](std::istream& stream) -> std::string {
        try {
            orv::config cfg(stream, "x");
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "<loaded without error>";
    };
    // The first half of valid_text, which cuts the JSON off in the middle.
    const std::string truncated(valid_text, std::string(valid_text).size() / 2);
    // Empty input, truncated input and bad syntax all give the parse error.
    for (const auto& text : {std::string(), truncated, std::string("{\"system\": {,}}")}) {
        std::istringstream stream(text);
        // rfind with position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(parse_error(stream).rfind("Cannot parse json: ", 0), 0u);
    }

    orv::test::temp_dir dir;
    // A stream that failed to open, on a missing file or on a directory, also gives the parse
    // error.
    std::ifstream missing(dir.file("missing.json"));
    EXPECT_EQ(parse_error(missing).rfind("Cannot parse json: ", 0), 0u);
    std::ifstream directory(dir.path());
    EXPECT_EQ(parse_error(directory).rfind("Cannot parse json: ", 0), 0u);
}

TEST(config, shipped_sample_is_valid) {
    // ORV_SOURCE_DIR comes from the build. The sample shipped under packaging must load without
    // error.
    const std::string path =
        std::string(ORV_SOURCE_DIR) + "/packaging/zenk-monitor-agent.conf.sample";
    std::ifstream file(path);
    ASSERT_TRUE(file.is_open()) << path;
    const orv::config cfg(file, path);
    EXPECT_EQ(cfg.config_file_name, path);
    EXPECT_FALSE(cfg.system_pidfile.empty());
    EXPECT_FALSE(cfg.system_queuesdbfile.empty());
    EXPECT_EQ(cfg.redis_port, 6379);
    EXPECT_EQ(cfg.monitor_server_port, 443);
    // The sample's set level is not above its clear level.
    EXPECT_LE(cfg.events.device_low_battery.set_percentage,
              cfg.events.device_low_battery.clear_percentage);
}
