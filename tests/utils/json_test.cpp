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

} // namespace
