#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::utils {

struct parse_result {
    Json::Value result;
    bool ok = false;
    std::string error;
};

// Never throws: what jsoncpp does not take (nesting beyond its limit included)
// is reported in `error`.
parse_result json_try_parse(const std::string& text);
// Throws orv::exception with the parser's error text.
Json::Value json_parse(const std::string& text);
// Compact single-line JSON without spaces: every text the agent sends or stores.
std::string json_to_string(const Json::Value& value);

// The elements of an array, each as its own compact text, emptied from the
// array as they are written. Parsed, a big list takes five to ten times the
// memory of its text: kept this way, it is parsed an element at a time. Each
// text parses back to its element exactly, strings byte for byte (UTF-8 or not).
std::vector<std::string> json_element_texts(Json::Value& array);

// The elements of a JSON array, visited one at a time and let go after their
// visit: those of a parsed array, or element texts each parsed for its visit.
// A value that is not an array has no elements.
class json_elements {
public:
    explicit json_elements(Json::Value& array) : m_array(&array) {}
    explicit json_elements(std::vector<std::string>& texts) : m_texts(&texts) {}

    void for_each(const std::function<void(Json::Value& element)>& visit);

private:
    Json::Value* m_array = nullptr;
    std::vector<std::string>* m_texts = nullptr;
};

// A member of an object; missing members, members of another type and
// non-objects read as 0 / the empty text.
int json_int_member(const Json::Value& object, const char* name);
std::string json_string_member(const Json::Value& object, const char* name);

} // namespace orv::utils
