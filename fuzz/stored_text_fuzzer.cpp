// Texts read back from Redis: the parsers of stored numbers and times on their
// own (a text they read is read again the same from what they write), then the
// same text in every field and member of the sample site's records of one node
// (its parameters), one schedule and one project's settings, read through the
// records' getters. A reader returns a value or throws an exception; it never
// crashes nor runs into undefined behaviour.
#include "sample_site.h"

#include "context/network_settings.h"
#include "context/node.h"
#include "context/node_parameters.h"
#include "context/objects_repository.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "data_synchronization/settings_parsing.h"
#include "redis/wrappers/int_wrapper.h"
#include "utils/timestamp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orv;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "stored_text: %s\n", what);
    std::abort();
}

bool stored_under(const std::string& key) {
    for (const char* uid : {"00A1B2C30001", "sch-warehouse", "prj-office"}) {
        if (key.find(uid) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The loaded site and the hashes and sets of the records the target reads, as
// loaded; only those are rewritten for each input, and restored after it.
struct fixture {
    fixture() {
        site.load();
        for (const auto& [key, fields] : site.redis.raw().h) {
            if (stored_under(key)) {
                hashes.emplace(key, fields);
            }
        }
        for (const auto& [key, members] : site.redis.raw().s) {
            if (stored_under(key) && !members.empty()) {
                sets.emplace(key, members);
            }
        }
    }
    fuzz::sample_site site;
    fuzz::memory_redis_context::hashes hashes;
    fuzz::memory_redis_context::sets sets;
};

template <typename Read>
void reading(Read read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

void parsers(const std::string& text) {
    const auto time = utils::timestamp::deserialize(text);
    if (utils::timestamp::deserialize(time.serialize()) != time) {
        fail("a stored time read back differs");
    }
    if (const auto parsed = utils::timestamp::try_parse(text)) {
        (void)parsed->to_string();
    }
    if (const auto number = redis::int_wrapper::parse(text)) {
        if (redis::int_wrapper::parse(std::to_string(*number)) != number) {
            fail("a stored number read back differs");
        }
    }
    reading([&] { (void)data_synchronization::settings_parsing::parse_hex(text); });
    reading([&] { (void)data_synchronization::settings_parsing::parse_schedule_line(text); });
}

void records(fixture& f, const std::string& text) {
    auto& state = f.site.redis.raw();
    for (const auto& [key, fields] : f.hashes) {
        auto& stored = state.h[key];
        for (const auto& field : fields) {
            stored[field.first] = text;
        }
    }
    for (const auto& [key, members] : f.sets) {
        state.s[key] = {text};
    }

    auto& context = f.site.accessor;
    reading([&] {
        const context::node node = context.get_nodes().get("00A1B2C30001");
        reading([&] { (void)node.get_node_id(); });
        reading([&] { (void)node.get_low_bat(); });
        reading([&] { (void)node.get_battery_powered(); });
        reading([&] { (void)node.get_announce_time(); });
        reading([&] { (void)node.get_last_WIN_notify_time(); });
        reading([&] { (void)node.get_name(); });
        const auto& parameters = node.get_parameters();
        reading([&] { parameters.for_each_bias([](const std::string&, int) { return true; }); });
        reading([&] { (void)parameters.get_bias(text); });
        reading([&] { (void)parameters.get_sf_sfd(); });
        reading([&] { parameters.for_each_tdoa_schedule_items([](const auto&) { return true; }); });
        reading([&] { (void)parameters.get_nwk_rpl_ts(); });
        reading([&] { (void)parameters.get_bat_mv(); });
        reading([&] { (void)parameters.get_bat_pr(); });
        reading([&] { (void)parameters.get_service_mode_value(); });
        reading([&] { (void)parameters.get_service_mode_ts(); });
    });
    reading([&] {
        const context::tdoa_schedule schedule = context.get_tdoa_schedules().get("sch-warehouse");
        schedule.for_each_items([](const auto&) { return true; });
    });
    reading([&] {
        const context::network_settings settings = context.get_network_settings().get("prj-office");
        reading([&] { (void)settings.get_enabled(); });
        reading([&] { (void)settings.get_enabled_at(); });
        reading([&] { (void)settings.get_duration(); });
    });
    reading([&] {
        const context::tdoa_settings settings = context.get_tdoa_settings().get("prj-office");
        reading([&] { (void)settings.get_autostart(); });
        reading([&] { (void)settings.get_configured_state(); });
        reading([&] { settings.for_each_master([](const std::string&) { return true; }); });
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fixture f;
    const std::string text(reinterpret_cast<const char*>(data), size);
    parsers(text);
    records(f, text);
    auto& state = f.site.redis.raw();
    for (const auto& [key, fields] : f.hashes) {
        state.h[key] = fields;
    }
    for (const auto& [key, members] : f.sets) {
        state.s[key] = members;
    }
    return 0;
}
