#include "utils/json.h"
#include "utils/json_partial.h"

#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace orv::utils;

namespace {

TEST(json, to_string_is_compact_single_line) {
    Json::Value simple;
    simple["a"] = 1;
    EXPECT_EQ(json_to_string(simple), R"({"a":1})");

    Json::Value nested;
    nested["list"].append(1);
    nested["list"].append("two");
    nested["obj"]["flag"] = true;
    nested["obj"]["none"] = Json::nullValue;
    nested["text"] = "a \"quoted\"\nline";
    EXPECT_EQ(json_to_string(nested),
              R"({"list":[1,"two"],"obj":{"flag":true,"none":null},"text":"a \"quoted\"\nline"})");
    EXPECT_EQ(json_to_string(Json::Value(Json::objectValue)), "{}");
}

TEST(json, try_parse_reports_value_or_error) {
    const auto good = json_try_parse(R"({"a": [1, 2], // comment
        "b": "x"})");
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_EQ(good.result["a"][1].asInt(), 2);
    EXPECT_EQ(good.result["b"].asString(), "x");

    const auto bad = json_try_parse(R"({"a": )");
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());

    // jsoncpp throws for nesting beyond its limit (1,000): reported the same,
    // and the thread's reader serves the next text.
    const auto deep = json_try_parse(std::string(1001, '[') + std::string(1001, ']'));
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.error.find("stackLimit"), std::string::npos) << deep.error;
    EXPECT_TRUE(json_try_parse(std::string(900, '[') + std::string(900, ']')).ok);
}

TEST(json, parse_throws_the_parser_error_located) {
    const std::string text = "{broken";
    const auto expected = json_try_parse(text).error;
    try {
        json_parse(text);
        FAIL() << "no exception";
    } catch (const orv::exception& e) {
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_NE(e.get_file().find("json.cpp"), std::string::npos);
        EXPECT_GT(e.get_line(), 0);
    }
    EXPECT_EQ(json_parse(R"({"k":3})")["k"].asInt(), 3);
}

TEST(json, element_texts_read_back_as_the_elements_and_empty_the_array) {
    const Json::Value original = json_parse(R"([
        {"mac_address": "A00000000001", "node_id": 9007199254740993, "n": -1, "x": 0.1, "big": 18446744073709551615},
        "caf\u00e9 \"quoted\" \\ \n", [], {}, null, true, 1e300, [{"nested": [1, {"deep": "x"}]}],)"
                                               "\"Caf\xE9 Bar, not UTF-8\"]");
    Json::Value array = original;
    const auto texts = json_element_texts(array);
    ASSERT_EQ(texts.size(), original.size());
    for (Json::ArrayIndex i = 0; i < original.size(); ++i) {
        EXPECT_EQ(json_parse(texts[i]), original[i]) << texts[i];
        EXPECT_TRUE(array[i].isNull()) << "element " << i << " still held";
    }
    Json::Value not_an_array = json_parse(R"({"a": 1})");
    EXPECT_TRUE(json_element_texts(not_an_array).empty());
}

TEST(json, elements_are_visited_in_order_and_let_go_from_either_form) {
    const Json::Value original = json_parse(R"([{"i": 0}, {"i": 1}, {"i": 2}])");
    Json::Value array = original;
    std::vector<std::string> texts = json_element_texts(array);
    array = original;
    auto visit_all = [](json_elements elements) {
        std::vector<int> visited;
        elements.for_each([&](Json::Value& element) { visited.push_back(element["i"].asInt()); });
        return visited;
    };
    EXPECT_EQ(visit_all(json_elements(array)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(visit_all(json_elements(texts)), (std::vector<int>{0, 1, 2}));
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        EXPECT_TRUE(array[i].isNull());
    }
    for (const auto& text : texts) {
        EXPECT_TRUE(text.empty());
    }
    Json::Value null;
    int visits = 0;
    json_elements(null).for_each([&](Json::Value&) { ++visits; });
    EXPECT_EQ(visits, 0);
}

// A string's bytes, those outside printable ASCII as \xNN (json_to_string
// would show other bytes than those that are not UTF-8).
std::string bytes(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            shown += std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
        }
    }
    return '"' + shown + '"';
}

// Where two values differ, down to the bytes of strings, the kind of numbers
// and the sign of a zero ("" when they are the same).
std::string difference(const Json::Value& a, const Json::Value& b, const std::string& at = "value") {
    if (a.type() != b.type()) {
        return at + ": types " + std::to_string(a.type()) + " and " + std::to_string(b.type());
    }
    const auto differ = [&] { return at + ": " + json_to_string(a) + " and " + json_to_string(b); };
    switch (a.type()) {
    case Json::intValue:
        return a.asLargestInt() == b.asLargestInt() ? "" : differ();
    case Json::uintValue:
        return a.asLargestUInt() == b.asLargestUInt() ? "" : differ();
    case Json::realValue: {
        const double x = a.asDouble();
        const double y = b.asDouble();
        return std::memcmp(&x, &y, sizeof(double)) == 0 ? "" : differ();
    }
    case Json::stringValue:
        return a.asString() == b.asString() ? "" : at + ": " + bytes(a.asString()) + " and " + bytes(b.asString());
    case Json::booleanValue:
        return a.asBool() == b.asBool() ? "" : differ();
    case Json::arrayValue:
        if (a.size() != b.size()) {
            return at + ": sizes differ";
        }
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            if (auto found = difference(a[i], b[i], at + "[" + std::to_string(i) + "]"); !found.empty()) {
                return found;
            }
        }
        return "";
    case Json::objectValue:
        if (a.getMemberNames() != b.getMemberNames()) {
            return at + ": members differ";
        }
        for (const auto& name : a.getMemberNames()) {
            if (auto found = difference(a[name], b[name], at + "." + name); !found.empty()) {
                return found;
            }
        }
        return "";
    case Json::nullValue:
        return "";
    }
    return at + ": unknown type";
}

TEST(json, split_list_gives_what_the_whole_parse_gives) {
    const std::vector<std::string> texts = {
        R"({"nodes": [{"mac_address": "A1", "n": [1, {"x": "]}"}]}, 2, "s\"q]", null, [], {}]})",
        R"({"count": 3, "nodes":[ {"a":1} , {"b":[2,3]} ], "next": {"nodes": "inner"}, "end": true})",
        "{\n\t\"nodes\" :\r\n [\n  1.5e3,\n  -0,\n  \"caf\\u00e9\\\\\"\n ]\n}\n",
        R"({"nodes": []})",
        R"({"nodes": [ ]})",
        R"({})",
        R"({"other": [1]})",
        R"({"nodes": {"not": "an array"}})",
        R"({"nodes": "text"})",
        R"([{"nodes": [1]}])",
        R"({"nodes": [1], "nodes": [2]})",            // twice: the parser's choice
        R"({"nodes": [1, /* a comment */ 2]})",      // read by the parser
        R"({"nodes": [1, 2]} trailing text)",         // read by the parser, which ignores it
        R"({"nodes": [1, 2]}})",
        R"({"nodes": [1, 2,]})",                      // a trailing comma, which the parser lets pass
        R"({"no\u0064es": [1, 2]})",                  // an escaped name
        // Text that is not UTF-8 is kept as received, as are escapes.
        "{\"nodes\": [{\"name\": \"Caf\xE9 Bar\", \"bytes\": \"\xFF\xC0\x80\xED\xA0\x80\", \"raw\": \"a\x01\x7F\"}, \"\xE9\"]}",
        R"({"nodes": ["\u00e9", "\ud83d\ude00", "\udc00", "\ud800\u0041", "\" \\ \/ \b \f \n \r \t", "a\u0000b", "\u001f"]})",
        // Numbers at the edges of their kinds.
        R"({"nodes": [9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615,
                      18446744073709551616, -9223372036854775809, 123456789012345678901234567890, 4294967296]})",
        R"({"nodes": [-0, -0.0, 0.0, 0.1, 1e308, -1.7976931348623157e308, 5e-324, 1e-999, 1E+2, 2.5e-3, 00, 1.]})",
    };
    for (const auto& whole : texts) {
        // Read past a comment, the parser takes the whole text, and the list
        // is written again as texts: the same values either way.
        for (const auto& text : {whole, "// read whole\n" + whole}) {
            SCOPED_TRACE(text);
            const Json::Value expected = json_parse(text);
            const bool has_list = expected.isObject() && expected.isMember("nodes") && expected["nodes"].isArray();
            auto split = json_split_list(text, "nodes");
            Json::Value rest = expected;
            if (has_list) {
                rest["nodes"] = Json::Value(Json::arrayValue);
            }
            EXPECT_EQ(difference(split.rest, rest), "");
            Json::Value elements(Json::arrayValue);
            json_elements(split.elements).for_each([&](Json::Value& element) { elements.append(element); });
            EXPECT_EQ(difference(elements, has_list ? expected["nodes"] : Json::Value(Json::arrayValue), "nodes"), "");
        }
    }
}

// The first partial read of a thread, on a text with names and strings: RapidJSON's
// reader used to grow its own stack for them from a null pointer (arithmetic on
// it, undefined behaviour that clang's sanitizer reports; found by fuzzing).
// Each read runs on a fresh thread, as the first of that thread.
TEST(json, first_partial_reads_of_a_thread_decode_names_and_strings) {
    std::vector<std::pair<std::string, std::string>> members;
    bool visited = false;
    std::thread([&] {
        visited = json_visit_members(R"({"object":"WIN","m\u00e9":"a\"b","n":7})",
                                     [&](std::string_view name, const json_member_value& value) {
                                         members.emplace_back(name, value.type == json_member_value::kind::uint
                                                                        ? std::to_string(value.uint)
                                                                        : std::string(value.text));
                                         return true;
                                     });
    }).join();
    EXPECT_TRUE(visited);
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {"object", "WIN"}, {"m\xC3\xA9", "a\"b"}, {"n", "7"}}));

    split_list split;
    std::thread([&] { split = json_split_list(R"({"nodes":[{"mac":"A\n"},"x"],"k":"v"})", "nodes"); }).join();
    EXPECT_EQ(split.elements, (std::vector<std::string>{R"({"mac":"A\n"})", R"("x")"}));
    EXPECT_EQ(split.rest["k"].asString(), "v");
}

// One level deeper: a top-level object is visited as such, then its own
// members go to the inner visitor; values below are of kind other, and
// booleans are told apart from other values.
TEST(json, members_of_top_level_objects_are_visited_one_level_deeper) {
    const auto kind_text = [](const json_member_value& value) -> std::string {
        switch (value.type) {
        case json_member_value::kind::string: return "string " + std::string(value.text);
        case json_member_value::kind::uint: return "uint " + std::to_string(value.uint);
        case json_member_value::kind::boolean: return value.boolean ? "true" : "false";
        case json_member_value::kind::object: return "object";
        case json_member_value::kind::other: return "other";
        }
        return "?";
    };
    std::vector<std::string> heard;
    const bool read = json_visit_members(
        R"({"a":{"b":"x","c":{"d":1},"e":[true],"f":false,"g":2},"h":true,"i":[{"j":1}],"k":{}, "a":{"b":null}})",
        [&](std::string_view name, const json_member_value& value) {
            heard.push_back(std::string(name) + ": " + kind_text(value));
            return true;
        },
        [&](std::string_view outer, std::string_view name, const json_member_value& value) {
            heard.push_back(std::string(outer) + "." + std::string(name) + ": " + kind_text(value));
            return true;
        });
    EXPECT_TRUE(read);
    EXPECT_EQ(heard, (std::vector<std::string>{"a: object", "a.b: string x", "a.c: other", "a.e: other", "a.f: false",
                                               "a.g: uint 2", "h: true", "i: other", "k: object", "a: object",
                                               "a.b: other"}));
    // Without an inner visitor a top-level object stays of kind other; a visitor's false ends the read.
    heard.clear();
    EXPECT_FALSE(json_visit_members(R"({"a":{"b":1},"c":2})", [&](std::string_view name, const json_member_value& value) {
        heard.push_back(std::string(name) + ": " + kind_text(value));
        return name != "a";
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"a: other"}));
    // A text that is not an object is not read, whatever its value.
    const auto visit_all = [](std::string_view, const json_member_value&) { return true; };
    const auto visit_inner = [](std::string_view, std::string_view, const json_member_value&) { return true; };
    for (const std::string text : {"1", "true", R"("x")", "null", "[1]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_visit_members(text, visit_all));
        EXPECT_FALSE(json_visit_members(text, visit_all, visit_inner));
    }
}

TEST(json, split_list_refuses_what_the_whole_parse_refuses) {
    const std::vector<std::string> texts = {
        R"({"nodes": [1, 2)",
        R"({"nodes": [1 2]})",
        R"({"nodes": [1, , 2]})",
        R"({"nodes": [{"a": }]})",
        R"({"nodes": [[1}]})",
        R"({"nodes": [1], "other": })",
        R"({"nodes": ["unterminated]})",
        R"({"nodes" [1]})",
        "",
        R"({"nodes": [1x]})",                         // the parser alone reads "1x" as 1
        R"({"nodes": [truex, 2]})",
        R"({"nodes": [1e999]})",                      // beyond a double
        R"({"nodes": ["\ud800"]})",                   // half a surrogate pair
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_try_parse(text).ok) << "the whole parse accepts it";
        EXPECT_THROW(json_split_list(text, "nodes"), orv::exception);
    }
    // Nested beyond the parser's limit, which counts from the document's root:
    // it throws, on the whole text and on the split one.
    const std::string deep = R"({"nodes": [)" + std::string(999, '[') + std::string(999, ']') + "]}";
    EXPECT_ANY_THROW(json_parse(deep));
    EXPECT_ANY_THROW(json_split_list(deep, "nodes"));
}

} // namespace
