#include "utils/json.h"

#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <string>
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
        "caf\u00e9 \"quoted\" \\ \n", [], {}, null, true, 1e300, [{"nested": [1, {"deep": "x"}]}]
    ])");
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

// What parsing the whole text gives, for json_split_list to match.
split_list split_by_whole_parse(const std::string& text, const std::string& list) {
    split_list expected;
    expected.rest = json_parse(text);
    if (expected.rest.isObject() && expected.rest.isMember(list) && expected.rest[list].isArray()) {
        expected.elements = json_element_texts(expected.rest[list]);
        expected.rest[list] = Json::Value(Json::arrayValue);
    }
    return expected;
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
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto expected = split_by_whole_parse(text, "nodes");
        const auto split = json_split_list(text, "nodes");
        EXPECT_EQ(split.rest, expected.rest);
        EXPECT_EQ(split.elements, expected.elements);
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
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_try_parse(text).ok) << "the whole parse accepts it";
        EXPECT_THROW(json_split_list(text, "nodes"), orv::exception);
    }
}

} // namespace
