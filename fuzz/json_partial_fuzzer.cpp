// The partial reads of JSON against a whole jsoncpp parse of the same bytes:
// a member the strict reader reports must be what the parser reads, a text it
// takes the parser must take, and a split list must give the very values the
// whole parse gives. Any disagreement aborts.
#include "utils/json.h"
#include "utils/json_partial.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using namespace orv::utils;

[[noreturn]] void disagree(const char* what, const std::string& text) {
    std::fprintf(stderr, "disagreement: %s on %zu bytes\n", what, text.size());
    std::abort();
}

// The same value down to the bytes of strings, the kind of numbers and the
// sign of a zero.
bool same(const Json::Value& a, const Json::Value& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case Json::intValue:
        return a.asLargestInt() == b.asLargestInt();
    case Json::uintValue:
        return a.asLargestUInt() == b.asLargestUInt();
    case Json::realValue: {
        const double x = a.asDouble();
        const double y = b.asDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Json::stringValue:
        return a.asString() == b.asString();
    case Json::booleanValue:
        return a.asBool() == b.asBool();
    case Json::arrayValue:
        if (a.size() != b.size()) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) {
                return false;
            }
        }
        return true;
    case Json::objectValue:
        if (a.getMemberNames() != b.getMemberNames()) {
            return false;
        }
        for (const auto& name : a.getMemberNames()) {
            if (!same(a[name], b[name])) {
                return false;
            }
        }
        return true;
    case Json::nullValue:
        return true;
    }
    return false;
}

// The parser with the agent's settings; a throw (nesting too deep) refuses.
bool whole_parse(const std::string& text, Json::Value& value) {
    try {
        auto parsed = json_try_parse(text);
        value = std::move(parsed.result);
        return parsed.ok;
    } catch (const std::exception&) {
        return false;
    }
}

void check_members(const std::string& text, bool parsed, const Json::Value& whole) {
    // The last of duplicates, as the parser keeps it.
    std::map<std::string, std::pair<json_member_value::kind, std::string>> members;
    const bool read = json_visit_members(text, [&](std::string_view name, const json_member_value& value) {
        auto& member = members[std::string(name)];
        member.first = value.type;
        member.second = value.type == json_member_value::kind::uint ? std::to_string(value.uint)
                                                                   : std::string(value.text);
        return true;
    });
    if (!read) {
        return;
    }
    if (!parsed || !whole.isObject()) {
        disagree("read by the strict reader, not by the parser", text);
    }
    if (members.size() != whole.size()) {
        disagree("members", text);
    }
    for (const auto& [name, member] : members) {
        if (!whole.isMember(name)) {
            disagree("a member's name", text);
        }
        const Json::Value& value = whole[name];
        if (member.first == json_member_value::kind::string &&
            (!value.isString() || value.asString() != member.second)) {
            disagree("a string member", text);
        }
        if (member.first == json_member_value::kind::uint &&
            (!value.isUInt() || std::to_string(value.asUInt()) != member.second)) {
            disagree("an unsigned member", text);
        }
    }
}

void check_split(const std::string& text, bool parsed, const Json::Value& whole) {
    static const std::string list = "nodes";
    split_list split;
    try {
        split = json_split_list(text, list);
    } catch (const std::exception&) {
        if (parsed) {
            disagree("split refused what the parser reads", text);
        }
        return;
    }
    if (!parsed) {
        disagree("split took what the parser refuses", text);
    }
    const bool has_list = whole.isObject() && whole.isMember(list) && whole[list].isArray();
    Json::Value rest = whole;
    if (has_list) {
        rest[list] = Json::Value(Json::arrayValue);
    }
    if (!same(split.rest, rest)) {
        disagree("the rest of a split document", text);
    }
    const Json::ArrayIndex count = has_list ? whole[list].size() : 0;
    if (split.elements.size() != count) {
        disagree("the number of elements", text);
    }
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        Json::Value element;
        if (!whole_parse(split.elements[i], element) || !same(element, whole[list][i])) {
            disagree("an element", text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value whole;
    const bool parsed = whole_parse(text, whole);
    check_members(text, parsed, whole);
    check_split(text, parsed, whole);
    return 0;
}
