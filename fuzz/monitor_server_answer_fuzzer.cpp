// What the agent reads of the monitor server's answers and of its own request
// bodies: beyond the status code only the debug mirror shows them, as JSON when
// they parse and as a JSON string otherwise, a login's password masked. The
// mirror must never throw, must show a JSON answer as the parser reads it, and
// its line must be JSON, and read back as the very value it showed.
#include "clients/server.h"
#include "utils/json.h"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orv;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "monitor_server_answer: %s\n", what);
    std::abort();
}

utils::parse_result parse(const std::string& text) {
    try {
        return utils::json_try_parse(text);
    } catch (const std::exception&) {
        return {};
    }
}

// The mirror's line is always JSON; it reads back as the very value shown when
// the text is ASCII (json_to_string spells other bytes as escapes of what it
// takes for UTF-8, which changes text that is not UTF-8).
void check_line(const Json::Value& shown, bool ascii) {
    const auto line = parse(utils::json_to_string(shown));
    if (!line.ok) {
        fail("the mirror's line is not JSON");
    }
    if (ascii && !(line.result == shown)) {
        fail("the mirror's line does not read back as the value shown");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse(text);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });

    const Json::Value answer = server::mirrored_answer(text);
    if (parsed.ok ? !(answer == parsed.result) : !(answer.isString() && answer.asString() == text)) {
        fail("an answer shown otherwise than read");
    }
    check_line(answer, ascii);

    const Json::Value body = server::mirrored_body(text);
    if (body.isObject() && body.isMember("password") && body["password"] != "********") {
        fail("a password shown");
    }
    check_line(body, ascii);
    return 0;
}
