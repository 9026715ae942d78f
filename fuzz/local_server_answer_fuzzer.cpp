// One answer of the initial load (chosen by the first byte) replaced by the
// input, read as the local server client reads it and loaded into the sample
// site's context in memory, from nothing or over the loaded site (second bit of
// the first byte). The load takes it or refuses it with an exception; a list
// answer read whole and split into element texts must be taken or refused
// alike, with as many elements.
#include "sample_site.h"

#include "clients/localserver_impl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orv;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "local_server_answer: %s\n", what);
    std::abort();
}

struct fixture {
    fixture() {
        site.load();
        loaded = site.redis.raw();
    }
    fuzz::sample_site site;
    fuzz::memory_redis_context::state loaded;
};

// The list answers the load reads split, by their list member.
const char* split_member(fuzz::answer_kind kind) {
    switch (kind) {
    case fuzz::answer_kind::nodes:
        return "nodes";
    case fuzz::answer_kind::node_parameters:
        return "node_parameters";
    case fuzz::answer_kind::trackables:
        return "trackableObjects";
    default:
        return nullptr;
    }
}

void check_split_agrees(const char* member, const std::string& text) {
    Json::Value whole;
    bool whole_ok = true;
    try {
        whole = localserver_impl::read_answer("whole", text, member);
    } catch (...) {
        whole_ok = false;
    }
    std::vector<std::string> elements;
    bool split_ok = true;
    try {
        elements = localserver_impl::read_list_answer("split", text, member);
    } catch (...) {
        split_ok = false;
    }
    if (whole_ok != split_ok) {
        fail(whole_ok ? "split refused what the whole read takes" : "split took what the whole read refuses");
    }
    if (whole_ok && elements.size() != whole[member].size()) {
        fail("the number of elements");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fixture f;
    if (size == 0) {
        return 0;
    }
    const auto kind = static_cast<fuzz::answer_kind>(data[0] % static_cast<int>(fuzz::answer_kind::count));
    const bool over_loaded = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (const char* member = split_member(kind)) {
        check_split_agrees(member, text);
    }
    if (over_loaded) {
        f.site.redis.raw() = f.loaded;
    } else {
        f.site.redis.raw() = {};
    }
    f.site.local_server.replace(kind, text);
    try {
        f.site.load();
    } catch (...) {
    }
    f.site.local_server.restore();
    return 0;
}
