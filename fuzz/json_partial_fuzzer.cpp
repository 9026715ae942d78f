// The partial reads of JSON against a whole jsoncpp parse of the same bytes:
// a member the strict reader reports (or a member of a top-level object) must
// be what the parser reads, a text it takes the parser must take, and a split
// list must give the very values the whole parse gives. Any disagreement aborts.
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

// Only the input's size is printed, since the text may hold any bytes; the crash input itself
// carries the text.
[[noreturn]] void disagree(const char* what, const std::string& text) {
    std::fprintf(stderr, "disagreement: %s on %zu bytes\n", what, text.size());
    std::abort();
}

// The same value down to the bytes of strings, the kind of numbers and the
// sign of a zero.
bool same(const Json::Value& a, const Json::Value& b) {
    // Kinds must match first, so 1 read as an int and 1 read as a uint count as different.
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
        // Doubles are compared bit for bit, so 0.0 and -0.0 differ, and a NaN equals a NaN with
        // the same bits.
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
        // Objects must have the same set of names before their values are compared one by one.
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
    // Reached only for a type not listed above.
    return false;
}

// The parser with the agent's settings; a throw (nesting too deep) refuses.
bool whole_parse(const std::string& text, Json::Value& value) {
    // The parser may throw on deep nesting; that counts as a refusal. On success the value holds
    // the parse, and callers use it only when true is returned.
    try {
        auto parsed = json_try_parse(text);
        value = std::move(parsed.result);
        return parsed.ok;
    } catch (const std::exception&) {
        return false;
    }
}

// The strict reader's map keeps the last value for each name, so for {"a":1,"a":"x"} it records
// the string "x", as the parser does. When the reader refuses a text, nothing is checked.
void check_members(const std::string& text, bool parsed, const Json::Value& whole) {
    // The last of duplicates, as the parser keeps it.
    std::map<std::string, std::pair<json_member_value::kind, std::string>> members;
    const bool read = json_visit_members(text, [&](std::string_view name, const json_member_value& value) {
        auto& member = members[std::string(name)];
        member.first = value.type;
        // An unsigned value is kept as its decimal text so that it can be compared with the
        // parser's asUInt through to_string. Other kinds keep their text, but only strings and
        // unsigned values are checked below.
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
    // Equal counts, together with the name check below, mean that the reader reported every member
    // the parser kept.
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

// A visited value against the parser's: the kinds the reader tells apart must
// be what the parser reads.
void check_value(const json_member_value& member, const Json::Value& value, const std::string& text) {
    // Each kind the reader tells apart must match the parser's type and value; the other kind is
    // not checked.
    switch (member.type) {
    case json_member_value::kind::string:
        if (!value.isString() || value.asString() != member.text) {
            disagree("a string member", text);
        }
        break;
    case json_member_value::kind::uint:
        if (!value.isUInt() || value.asUInt() != member.uint) {
            disagree("an unsigned member", text);
        }
        break;
    case json_member_value::kind::boolean:
        if (!value.isBool() || value.asBool() != member.boolean) {
            disagree("a boolean member", text);
        }
        break;
    case json_member_value::kind::object:
        if (!value.isObject()) {
            disagree("an object member", text);
        }
        break;
    case json_member_value::kind::other:
        break;
    }
}

// An owning copy of a visited value, so that it can be kept past the callback. view() gives a
// json_member_value whose text refers to this object's string and is valid while it lives.
struct visited_value {
    json_member_value::kind type = json_member_value::kind::other;
    std::string text;
    std::uint32_t uint = 0;
    bool boolean = false;

    json_member_value view() const {
        json_member_value value;
        value.type = type;
        value.text = text;
        value.uint = uint;
        value.boolean = boolean;
        return value;
    }
};

visited_value keep(const json_member_value& value) { return {value.type, std::string(value.text), value.uint, value.boolean}; }

// The members one level deeper: those of the last of duplicate objects, as
// the parser keeps it.
void check_inner_members(const std::string& text, bool parsed, const Json::Value& whole) {
    std::map<std::string, visited_value> members;
    std::map<std::string, std::map<std::string, visited_value>> inner;
    // The first callback gets top-level members and the second gets members of an object member.
    // Erasing inner[name] on each top-level visit keeps only the inner members reported after the
    // last duplicate. For {"o":{"a":1},"o":{"b":2}}, only "b" is left under "o".
    const bool read = json_visit_members(
        text,
        [&](std::string_view name, const json_member_value& value) {
            members[std::string(name)] = keep(value);
            inner.erase(std::string(name));
            return true;
        },
        [&](std::string_view outer, std::string_view name, const json_member_value& value) {
            inner[std::string(outer)][std::string(name)] = keep(value);
            return true;
        });
    if (!read) {
        return;
    }
    if (!parsed || !whole.isObject() || members.size() != whole.size()) {
        disagree("read one level deeper, not by the parser", text);
    }
    for (const auto& [name, member] : members) {
        check_value(member.view(), whole[name], text);
        if (member.type != json_member_value::kind::object) {
            continue;
        }
        // For an object member with no visited inner members, this creates an empty map, so the
        // parse must then hold an empty object there.
        const auto& visited = inner[name];
        if (visited.size() != whole[name].size()) {
            disagree("an object member's members", text);
        }
        for (const auto& [inner_name, value] : visited) {
            if (!whole[name].isMember(inner_name)) {
                disagree("an inner member's name", text);
            }
            check_value(value.view(), whole[name][inner_name], text);
        }
    }
}

// Splitting and parsing must accept the same texts. The split's rest must equal the whole document
// with "nodes" emptied to []. When there is no "nodes" array, the rest must equal the whole
// document and there must be no elements.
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
        // Each element text is reparsed with the same parser and must give exactly the value at
        // the same index.
        if (!whole_parse(split.elements[i], element) || !same(element, whole[list][i])) {
            disagree("an element", text);
        }
    }
}

} // namespace

// The bytes are parsed once, and the three checks share that parse and its result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value whole;
    const bool parsed = whole_parse(text, whole);
    check_members(text, parsed, whole);
    check_inner_members(text, parsed, whole);
    check_split(text, parsed, whole);
    return 0;
}
