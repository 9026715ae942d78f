// A frame of the message proxy ("<topic>{...}") read as the notification
// stream reads it and applied by the updater to the sample site, in a Redis
// kept in memory. Each frame is dropped (no JSON object), passed over (a
// ranging report the updater vouches for: nothing may change and nothing may
// throw), refused (not JSON, or an exception from the updater) or applied. A
// refused frame must leave the site exactly as it was: never half-applied. A
// radio message the updater takes from its text must change the site exactly
// as its parsed tree does.
#include "sample_site.h"

#include "data_synchronization/context_updater.h"
#include "utils/impl/message_stream_zmq.h"
#include "utils/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orv;

[[noreturn]] void fail(const char* what, const std::string& frame) {
    std::fprintf(stderr, "notification: %s (%zu bytes)\n", what, frame.size());
    std::abort();
}

struct fixture {
    fixture() : updater(site.accessor, site.distributor, site.logger) {
        site.load();
        loaded = site.redis.raw();
        loaded_snapshot = site.redis.snapshot();
    }
    fuzz::sample_site site;
    data_synchronization::context_updater updater;
    fuzz::memory_redis_context::state loaded;
    fuzz::memory_redis_context::state loaded_snapshot;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fixture f;
    f.site.redis.restore(f.loaded);

    const std::string frame(reinterpret_cast<const char*>(data), size);
    const auto brace = frame.find('{');
    if (brace == std::string::npos) {
        return 0;
    }
    const auto method = utils::message_stream_zmq::get_observer_method(frame.substr(0, brace));
    const bool notify = method == &utils::message_stream::observer::on_notify;
    if (!notify && method != &utils::message_stream::observer::on_param_p) {
        return 0;
    }
    const std::string body = frame.substr(brace);
    const bool passed_over = notify && data_synchronization::context_updater::is_ignored_notify(body);
    // A radio message taken from its text must do what its tree does: taken
    // first, on the loaded site, then the site is loaded again for the tree.
    bool taken = false;
    bool taken_refused = false;
    fuzz::memory_redis_context::state taken_result;
    if (notify) {
        try {
            taken = f.updater.take_WIN_notify(body);
        } catch (...) {
            taken = taken_refused = true;
        }
        if (taken) {
            taken_result = f.site.redis.snapshot();
        }
        f.site.redis.restore(f.loaded);
    }

    utils::parse_result parsed;
    try {
        parsed = utils::json_try_parse(body);
    } catch (const std::exception&) {
        parsed.ok = false;
    }
    if (!parsed.ok) {
        if (passed_over) {
            fail("passed over a body the parser refuses", frame);
        }
        if (taken) {
            fail("took a body the parser refuses", frame);
        }
        return 0;
    }

    const auto& before = f.loaded_snapshot;
    bool refused = false;
    std::string refusal;
    try {
        if (notify) {
            f.updater.on_notify(parsed.result);
        } else {
            f.updater.on_param_p(parsed.result);
        }
    } catch (const std::exception& e) {
        refused = true;
        refusal = e.what();
    } catch (...) {
        refused = true;
    }
    const bool unchanged = f.site.redis.writes() == 0 || f.site.redis.snapshot() == before;
    if (taken && (taken_refused != refused || !(taken_result == f.site.redis.snapshot()))) {
        fail("taken from its text, it did not do what its tree does", frame);
    }
    if (passed_over && (refused || !unchanged)) {
        fail("a passed-over ranging report was not a no-op", frame);
    }
    if (refused && !unchanged) {
        std::fprintf(stderr, "refused with: %s\nkeys changed:", refusal.c_str());
        const auto after = f.site.redis.snapshot();
        for (const auto& [key, fields] : after.h) {
            const auto found = before.h.find(key);
            if (found == before.h.end() || found->second != fields) {
                std::fprintf(stderr, " %s", key.c_str());
            }
        }
        for (const auto& [key, members] : after.s) {
            const auto found = before.s.find(key);
            if (found == before.s.end() || found->second != members) {
                std::fprintf(stderr, " %s", key.c_str());
            }
        }
        std::fprintf(stderr, "\n");
        fail("a refused frame was half-applied", frame);
    }
    return 0;
}
