#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Partial reads of JSON texts on the hot paths, without building a value: a
// strict reader (RapidJSON's) checks the whole text in one pass and hands over
// just what is asked for. What it accepts, the agent's parser (jsoncpp, with
// json_try_parse's settings) reads to the same values: it takes strict JSON
// only (no comments, trailing commas, control characters in strings, byte
// order mark), refuses half a surrogate pair, and these reads refuse a number
// near a double's limit (where the two may round apart) and nesting beyond
// json_partial_max_depth. Bytes that are not UTF-8 are taken as they are, as
// the parser takes them. A text these reads refuse goes to the whole parse.

namespace orv::utils {

constexpr int json_partial_max_depth = 256;

// A member value at the top level of an object, as the parser would type it.
struct json_member_value {
    enum class kind { other, string, uint, boolean, object };
    kind type = kind::other;
    std::string_view text; // a string's value, unescaped
    std::uint32_t uint = 0; // an integer written as one, in [0, 2^32): Json::Value::isUInt()
    bool boolean = false;   // true or false: Json::Value::isBool()
};

// Calls visit(name, value) for each member of the object that is the whole
// text (blanks around it), in text order, names unescaped; a nested object or
// array is of kind other. Returns true when the whole text was read and every
// visit returned true. The views live until visit returns.
using json_member_visitor = std::function<bool(std::string_view name, const json_member_value& value)>;
bool json_visit_members(std::string_view text, const json_member_visitor& visit);

// The same, one level deeper as well: a top-level member that is an object is
// visited as of kind object, then each of its own members goes to
// visit_inner(outer, name, value), `outer` the top-level member's name. Values
// below are of kind other.
using json_inner_member_visitor =
    std::function<bool(std::string_view outer, std::string_view name, const json_member_value& value)>;
bool json_visit_members(std::string_view text, const json_member_visitor& visit,
                        const json_inner_member_visitor& visit_inner);

// A document whose array member `list` is taken apart: `rest` is the document
// with that array emptied, `elements` its elements' texts, as written in the
// document (or as json_element_texts gives them, when the strict reader does
// not take the text). Only one element's tree is built at a time, never the
// whole list's; each element parses to what parsing the whole text gives (an
// absent list, or one that is not an array, stays in `rest`). Throws like
// json_parse.
struct split_list {
    Json::Value rest;
    std::vector<std::string> elements;
};
split_list json_split_list(const std::string& text, const std::string& list);

} // namespace orv::utils
