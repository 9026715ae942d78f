/*
 * Exercises the JSON-backed configuration reader. Documents are parsed from streams into a config,
 * and the tests check which kinds its root dictionary, values and arrays convert to, and what its
 * path lookups return. Lookups give either optional values or result objects. A result holds a
 * value or a reason string, and results combine with + into one result of a flat tuple that
 * gathers every failure reason. Helpers in the anonymous namespace parse from a string, flatten
 * integer arrays and capture the text of a parse error.
 */
#include "config-parser/config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <boost/optional/bad_optional_access.hpp>
#include <boost/optional/optional_io.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace cfg = orv::libs::config;

namespace {

std::unique_ptr<cfg::config> parse(const std::string& text) {
    std::istringstream stream(text);
    return cfg::config::create<cfg::type::json>(stream);
}

// Converts each element with as_int and writes -1 for any element that is not an int, so a mixed
// array fails the vector comparison instead of crashing; for example [1, "x"] gives {1, -1}.
std::vector<int> ints_of(const cfg::value::array& elements) {
    std::vector<int> out;
    for (const auto& element : elements) {
        out.push_back(element.as_int().value_or(-1));
    }
    return out;
}

// Returns the what() text of the runtime_error thrown by create, or the literal "no error" when
// parsing succeeds, so a caller's prefix check fails visibly; exceptions of other types propagate
// out of the test.
std::string parse_error_of(std::istream& stream) {
    try {
        cfg::config::create<cfg::type::json>(stream);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

// ---- parsing ---------------------------------------------------------------

TEST(config_parser, accepts_comments_and_ignores_text_after_the_root) {
    // Both comment styles are accepted, and the text after the root's closing brace is ignored
    // rather than reported.
    const auto config = parse(R"(// leading comment
        {
            /* block */ "a": 1, // trailing
            "b": "x"
        }
        trailing garbage)");
    EXPECT_EQ(config->get<int>("a"), 1);
    EXPECT_EQ(config->get<std::string>("b"), std::string("x"));
}

TEST(config_parser, invalid_documents_throw_cannot_parse_json) {
    // Each text fails in its own way: empty input, an unclosed object, a missing value, a missing
    // colon and a bare word.
    for (const std::string text : {"", "{", "{\"a\": }", "{\"a\" 1}", "nonsense"}) {
        SCOPED_TRACE(text);
        std::istringstream stream(text);
        const auto message = parse_error_of(stream);
        // rfind(prefix, 0) returns 0 only when the message starts with the prefix; the size check
        // then requires some parser report after it.
        EXPECT_EQ(message.rfind("Cannot parse json: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Cannot parse json: ").size()) << "no parser report";
    }
}

TEST(config_parser, unreadable_stream_throws_cannot_parse_json) {
    orv::test::temp_dir dir;
    // A name that was never written leaves the stream closed, and the reader must report that as
    // the same parse error rather than return an empty config.
    std::ifstream missing(dir.file("does-not-exist.json"));
    ASSERT_FALSE(missing.is_open());
    EXPECT_EQ(parse_error_of(missing).rfind("Cannot parse json: ", 0), 0u);
}

TEST(config_parser, reads_a_file_stream) {
    orv::test::temp_dir dir;
    std::ifstream file(dir.write("c.json", R"({"outer": {"inner": [1, 2]}})"));
    const auto config = cfg::config::create<cfg::type::json>(file);
    // reason() is streamed on failure so that the assertion message says which step of the path
    // failed.
    const auto elements = config->get_by_path<cfg::value::array>({"outer", "inner"});
    ASSERT_TRUE(elements.ok()) << elements.reason();
    EXPECT_EQ(ints_of(elements.value()), (std::vector<int>{1, 2}));
}

TEST(config_parser, top_level_that_is_not_an_object_has_no_members) {
    // Arrays, numbers, strings and null at the top level all parse without error, but they give a
    // root with no keys in which even the empty key finds nothing.
    for (const std::string text : {"[1, 2]", "5", "\"text\"", "null"}) {
        SCOPED_TRACE(text);
        const auto config = parse(text);
        EXPECT_TRUE(config->get_root().get_keys().empty());
        EXPECT_FALSE(config->get_root().get_value(""));
    }
}

// ---- scalar conversions ----------------------------------------------------

TEST(config_parser, scalar_conversions_accept_only_their_own_kind) {
    // Each row lists what every scalar conversion yields for one JSON literal; an empty brace
    // means that conversion gives no value.
    struct row {
        const char* json;
        boost::optional<bool> as_bool;
        boost::optional<int> as_int;
        boost::optional<double> as_double;
        boost::optional<std::string> as_string;
    };
    // Numbers convert to int only when they are integral and fit in 32 bits, so "7.0" gives 7 but
    // "7.5" gives none, while both give a double. Strings never convert to numbers or bools, not
    // even "7" or "true", and null, {} and [] give no scalar. The minimum is written -2147483647 -
    // 1 because the literal 2147483648 does not fit an int.
    const std::vector<row> rows = {
        {"true", true, {}, {}, {}},
        {"false", false, {}, {}, {}},
        {"1", {}, 1, 1.0, {}},
        {"0", {}, 0, 0.0, {}},
        {"-12", {}, -12, -12.0, {}},
        {"7.0", {}, 7, 7.0, {}},
        {"7.5", {}, {}, 7.5, {}},
        {"2147483647", {}, 2147483647, 2147483647.0, {}},
        {"-2147483648", {}, -2147483647 - 1, -2147483648.0, {}},
        {"\"7\"", {}, {}, {}, std::string("7")},
        {"\"true\"", {}, {}, {}, std::string("true")},
        {"\"\"", {}, {}, {}, std::string("")},
        {"null", {}, {}, {}, {}},
        {"{}", {}, {}, {}, {}},
        {"[]", {}, {}, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.json);
        // Each literal becomes the value of key k, so non-object literals still sit under an
        // object root.
        const auto config = parse(std::string("{\"k\": ") + r.json + "}");
        const auto found = config->get_root().get_value("k");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->as_bool(), r.as_bool);
        EXPECT_EQ(found->as_int(), r.as_int);
        EXPECT_EQ(found->as_double(), r.as_double);
        EXPECT_EQ(found->as_string(), r.as_string);
        // Only the {} row may convert to an object, and only the [] row to an array.
        const bool is_object = std::string(r.json) == "{}";
        const bool is_array = std::string(r.json) == "[]";
        EXPECT_EQ(found->as_object().has_value(), is_object);
        EXPECT_EQ(found->as_array().has_value(), is_array);
    }
}

// A number beyond int is not an int (jsoncpp itself would throw "LargestInt out
// of Int range"), and the path's reason names the key and the value.
TEST(config_parser, int_beyond_32_bits_is_no_int_and_its_reason_names_it) {
    const auto config = parse(R"({"big": 2147483648, "small": -2147483649, "huge": 1e300, "edge": 2147483647,
                                  "n": {"port": 4294967296}})");
    EXPECT_FALSE(config->get<int>("big"));
    EXPECT_FALSE(config->get<int>("small"));
    EXPECT_FALSE(config->get<int>("huge"));
    EXPECT_EQ(config->get<int>("edge"), 2147483647);
    // A value rejected as an int still reads as a double.
    EXPECT_EQ(config->get<double>("big"), 2147483648.0);
    // A failed field's reason gives the dotted path and the value as written in the document, here
    // the out-of-range number.
    EXPECT_EQ(config->get_by_path<int>({"n", "port"}).reason(),
              "Can not find field <int>: n.port, its value is 4294967296");
}

// ---- dictionaries and arrays -----------------------------------------------

TEST(config_parser, dictionary_lists_keys_in_byte_order_and_finds_members) {
    const auto config = parse("{\"b\": 1, \"B\": 2, \"a\": 3, \"\\u00e9\": 4, \"_\": 5, \"ab\": 6}");
    const auto& root = config->get_root();
    // Keys come back sorted by byte value: "B" (0x42) before "_" (0x5f) before the lowercase keys,
    // "a" before its extension "ab", and last the escaped key, which is stored as two UTF-8 bytes
    // that begin with 0xc3.
    EXPECT_EQ(root.get_keys(),
              (std::vector<std::string>{"B", "_", "a", "ab", "b", "\xc3\xa9"}));
    EXPECT_EQ(root.get<int>("B"), 2);
    EXPECT_EQ(root.get<int>("\xc3\xa9"), 4);
    // A missing key and a key of the wrong kind both give an empty optional rather than throwing.
    EXPECT_FALSE(root.get_value("c"));
    EXPECT_FALSE(root.get<int>("c"));
    EXPECT_FALSE(root.get<std::string>("a"));
}

TEST(config_parser, nested_arrays_and_objects_keep_document_order) {
    // The list mixes an int, a string, an object, a nested array, a bool and null, so that each
    // element's kind and position can be checked.
    const auto config = parse(R"({"list": [3, "x", {"id": 7}, [1, [2, 3]], true, null]})");
    const auto elements = config->get<cfg::value::array>("list");
    ASSERT_TRUE(elements);
    std::vector<const cfg::value*> items;
    for (const auto& element : *elements) {
        items.push_back(&element);
    }
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0]->as_int(), 3);
    EXPECT_EQ(items[1]->as_string(), std::string("x"));
    ASSERT_TRUE(items[2]->as_object());
    EXPECT_EQ(items[2]->as_object()->get<int>("id"), 7);
    const auto inner = items[3]->as_array();
    ASSERT_TRUE(inner);
    auto inner_it = inner->begin();
    EXPECT_EQ(inner_it->as_int(), 1);
    ++inner_it;
    ASSERT_TRUE(inner_it->as_array());
    EXPECT_EQ(ints_of(*inner_it->as_array()), (std::vector<int>{2, 3}));
    EXPECT_EQ(items[4]->as_bool(), true);
    EXPECT_FALSE(items[5]->as_int());

    // The range is bidirectional: walk it backwards.
    auto it = elements->end();
    // One step back from end() lands on null, whose as_bool is empty; the second step reaches
    // true.
    --it;
    EXPECT_FALSE(it->as_bool());
    --it;
    EXPECT_EQ(it->as_bool(), true);

    // An empty array still converts, and it yields an empty range.
    const auto empty = parse(R"({"e": []})")->get<cfg::value::array>("e");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(config_parser, references_stay_valid_in_a_large_document) {
    // Many objects and arrays: references handed out early must survive every
    // later insertion into the tree.
    std::string text = "{\"items\": [";
    // Builds 300 items, each with an id and a nested object holding an int and a one-element
    // array; for example i = 2 gives {"id": 2, "sub": {"values": [2, [4]]}}.
    for (int i = 0; i < 300; ++i) {
        text += (i ? "," : "") + std::string("{\"id\": ") + std::to_string(i) +
                ", \"sub\": {\"values\": [" + std::to_string(i) + ", [" + std::to_string(i * 2) +
                "]]}}";
    }
    text += "], \"tail\": {\"x\": {\"y\": 9}}}";
    const auto config = parse(text);
    const auto items = config->get<cfg::value::array>("items");
    ASSERT_TRUE(items);
    int expected = 0;
    for (const auto& item : *items) {
        const auto object = item.as_object();
        ASSERT_TRUE(object);
        EXPECT_EQ(object->get<int>("id"), expected);
        // Reaches into sub through a dictionary reference, then takes its values array, whose
        // first element is the id and whose second is a one-element array holding twice the id.
        const auto values = object->get<const cfg::dictionary&>("sub")->get<cfg::value::array>("values");
        ASSERT_TRUE(values);
        auto it = values->begin();
        EXPECT_EQ(it->as_int(), expected);
        ++it;
        EXPECT_EQ(ints_of(*it->as_array()), (std::vector<int>{expected * 2}));
        ++expected;
    }
    EXPECT_EQ(expected, 300);
    // tail is parsed after all 300 items, so its lookup also checks nodes inserted last.
    EXPECT_EQ(config->get_by_path<int>({"tail", "x", "y"}).try_get(), 9);
}

// ---- path lookup -----------------------------------------------------------

TEST(config_parser, get_by_path_values_and_reasons) {
    const auto config = parse(R"({
        "a": {"b": 5, "s": "text", "t": true, "l": [1, 2], "n": {"deep": {"v": 1}}},
        "top": 4, "one": 1
    })");
    // Each row pairs a result computed once, up front, with the value and reason it must have; a
    // successful result has an empty reason.
    struct row {
        std::string description;
        cfg::result<int> actual;
        boost::optional<int> expected;
        std::string reason;
    };
    // A missing or non-object intermediate step gives "Can not find object <object>:", the dotted
    // prefix up to that step and the full path. A missing last key gives "Can not find field
    // <int>:" with only the path. An existing key of the wrong kind adds ", its value is" and the
    // value, with strings quoted and objects and arrays named as such.
    const std::vector<row> int_rows = {
        {"nested int", config->get_by_path<int>({"a", "b"}), 5, ""},
        {"top level int", config->get_by_path<int>({"top"}), 4, ""},
        {"three levels", config->get_by_path<int>({"a", "n", "deep", "v"}), 1, ""},
        {"missing first object", config->get_by_path<int>({"x", "b"}), {},
         "Can not find object <object>: x, path: x.b"},
        {"middle is a number", config->get_by_path<int>({"a", "b", "c"}), {},
         "Can not find object <object>: a.b, path: a.b.c"},
        {"middle missing deeper", config->get_by_path<int>({"a", "n", "none", "v"}), {},
         "Can not find object <object>: a.n.none, path: a.n.none.v"},
        {"first is a scalar", config->get_by_path<int>({"top", "b"}), {},
         "Can not find object <object>: top, path: top.b"},
        {"missing last key", config->get_by_path<int>({"a", "zz"}), {},
         "Can not find field <int>: a.zz"},
        {"missing top key", config->get_by_path<int>({"zz"}), {}, "Can not find field <int>: zz"},
        {"wrong kind", config->get_by_path<int>({"a", "s"}), {},
         "Can not find field <int>: a.s, its value is \"text\""},
        {"object is not an int", config->get_by_path<int>({"a", "n"}), {},
         "Can not find field <int>: a.n, its value is an object"},
    };
    for (const auto& r : int_rows) {
        SCOPED_TRACE(r.description);
        EXPECT_EQ(r.actual.ok(), r.expected.has_value());
        EXPECT_EQ(r.actual.try_get(), r.expected);
        EXPECT_EQ(r.actual.reason(), r.reason);
    }

    // The tag in angle brackets names the requested type, here string, bool or array.
    EXPECT_EQ(config->get_by_path<std::string>({"a", "b"}).reason(),
              "Can not find field <string>: a.b, its value is 5");
    EXPECT_EQ(config->get_by_path<std::string>({"a", "s"}).try_get(), std::string("text"));
    EXPECT_EQ(config->get_by_path<bool>({"a", "t"}).try_get(), true);
    // The number 1 is not accepted as a bool.
    EXPECT_EQ(config->get_by_path<bool>({"one"}).reason(), "Can not find field <bool>: one, its value is 1");
    EXPECT_EQ(config->get_by_path<cfg::value::array>({"a", "b"}).reason(),
              "Can not find field <array>: a.b, its value is 5");
    EXPECT_EQ(config->get_by_path<int>({"a", "l"}).reason(), "Can not find field <int>: a.l, its value is an array");
    const auto list = config->get_by_path<cfg::value::array>({"a", "l"});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(ints_of(list.value()), (std::vector<int>{1, 2}));
}

TEST(config_parser, get_by_path_rejects_an_empty_path) {
    const auto config = parse("{}");
    // An empty path breaks a precondition: it throws the core check exception instead of giving an
    // error result.
    EXPECT_THROW(config->get_by_path<int>({}), orv::libs::core::check_failed_exception);
}

// ---- results and their combination ---------------------------------------

TEST(config_parser_result, value_of_an_error_throws_bad_optional_access) {
    // An error_reason builds a failed result, and try_get then gives an empty optional instead of
    // throwing.
    const cfg::result<int> failed(cfg::error_reason{"gone"});
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.try_get());
    EXPECT_EQ(failed.reason(), "gone");
    // value() on a failed result throws boost's bad_optional_access with that library's standard
    // message.
    try {
        (void)failed.value();
        FAIL() << "value() of an error result returned";
    } catch (const boost::bad_optional_access& error) {
        EXPECT_STREQ(error.what(), "Attempted to access the value of an uninitialized optional object.");
    }

    // A result that holds a value has an empty reason.
    const cfg::result<std::string> held(std::string("v"));
    EXPECT_TRUE(held.ok());
    EXPECT_EQ(held.value(), "v");
    EXPECT_EQ(held.reason(), "");
}

TEST(config_parser_result, combination_of_values_is_one_flat_tuple) {
    const cfg::result<int> a(1);
    const cfg::result<std::string> b(std::string("two"));
    const cfg::result<bool> c(true);
    const cfg::result<int> d(4);
    // Chained + flattens into a single tuple of four instead of nesting pairs; the static_assert
    // checks this at compile time.
    const auto all = a + b + c + d;
    static_assert(std::is_same_v<std::decay_t<decltype(all)>,
                                 cfg::result<std::tuple<int, std::string, bool, int>>>);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value(), std::make_tuple(1, std::string("two"), true, 4));

    // A tuple on the right contributes its elements too.
    const auto right_grouped = a + (b + c);
    // Grouping on the right still gives the flat order (1, "two", true).
    EXPECT_EQ(right_grouped.value(), std::make_tuple(1, std::string("two"), true));
}

TEST(config_parser_result, combination_collects_every_reason_in_operand_order) {
    const cfg::result<int> ok(1);
    const cfg::result<int> first(cfg::error_reason{"first"});
    const cfg::result<std::string> second(cfg::error_reason{"second"});
    const cfg::result<bool> third(cfg::error_reason{"third"});

    // Reasons are joined with a newline in operand order, and an ok operand adds nothing.
    EXPECT_EQ((first + second).reason(), "first\nsecond");
    EXPECT_EQ((second + first).reason(), "second\nfirst");
    EXPECT_EQ((ok + first).reason(), "first");
    EXPECT_EQ((first + ok).reason(), "first");
    // The chain keeps all three reasons in order, skips the ok operands and holds no value as a
    // whole.
    const auto chained = first + ok + second + ok + third;
    EXPECT_FALSE(chained.ok());
    EXPECT_EQ(chained.reason(), "first\nsecond\nthird");
    EXPECT_FALSE(chained.try_get());
}
