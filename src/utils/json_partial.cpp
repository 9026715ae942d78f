#include "utils/json_partial.h"

#include "utils/json.h"

#include <rapidjson/reader.h>

#include <cmath>

namespace orv::utils {

namespace {

// Near a double's limit (1.797e308) the strict reader's rounding and the
// parser's (strtod's) may disagree on whether a number is still a double.
constexpr double near_a_doubles_limit = 1e308;

// RapidJSON's reader at strict JSON, reading a copy of the text in place: it
// then decodes strings into that copy and never uses its own stack, whose first
// growth does arithmetic on a null pointer. One copy per thread, reused.
constexpr unsigned strict_in_place = rapidjson::kParseInsituFlag;

// A text read and decoded in place, ending at its terminating zero. Unlike
// RapidJSON's own, the reader works on it directly rather than on a copy, so
// that Tell() is where the reader is when a handler is called.
class in_place_stream {
public:
    using Ch = char;
    explicit in_place_stream(char* text) : m_head(text), m_read(text) {}
    Ch Peek() const { return *m_read; }
    Ch Take() { return *m_read++; }
    std::size_t Tell() const { return static_cast<std::size_t>(m_read - m_head); }
    Ch* PutBegin() { return m_write = m_read; }
    void Put(Ch c) { *m_write++ = c; }
    std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(m_write - begin); }
    void Flush() {}

private:
    char* m_head;
    char* m_read;
    char* m_write = nullptr;
};

template <typename Handler>
bool read_strictly(std::string_view text, Handler& handler) {
    thread_local std::string copy;
    copy.assign(text.data(), text.size());
    in_place_stream stream(copy.data());
    handler.attach(stream);
    rapidjson::Reader reader;
    return !reader.Parse<strict_in_place>(stream, handler).IsError();
}

// Hands the top-level members of an object to a visitor, and the members of
// those that are objects to an inner visitor when there is one.
class member_reader {
public:
    member_reader(const json_member_visitor& visit, const json_inner_member_visitor* visit_inner)
        : m_visit(visit), m_visit_inner(visit_inner) {}
    void attach(in_place_stream&) {}

    bool Null() { return scalar({}); }
    bool Bool(bool value) {
        json_member_value v;
        v.type = json_member_value::kind::boolean;
        v.boolean = value;
        return scalar(v);
    }
    bool Int(int) { return scalar({}); }
    bool Uint(unsigned value) {
        json_member_value v;
        v.type = json_member_value::kind::uint;
        v.uint = value;
        return scalar(v);
    }
    bool Int64(std::int64_t) { return scalar({}); }
    bool Uint64(std::uint64_t) { return scalar({}); }
    bool Double(double value) { return std::fabs(value) < near_a_doubles_limit && scalar({}); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType size, bool) {
        json_member_value v;
        v.type = json_member_value::kind::string;
        v.text = std::string_view(text, size);
        return scalar(v);
    }
    bool Key(const char* text, rapidjson::SizeType size, bool) {
        if (m_depth == 1) {
            m_name.assign(text, size);
        } else if (m_depth == 2) {
            m_inner_name.assign(text, size);
        }
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    // A text that is a single scalar is no object.
    bool scalar(const json_member_value& value) { return m_depth > 0 && visit(value); }

    // Who hears a value at the current depth: the visitor at the top level,
    // the inner visitor inside a top-level object, nobody below.
    bool visit(const json_member_value& value) {
        if (m_depth == 1) {
            return m_visit(m_name, value);
        }
        if (m_depth == 2 && m_inner_open) {
            return (*m_visit_inner)(m_name, m_inner_name, value);
        }
        return true;
    }

    bool open(bool object) {
        if (m_depth == 0 && !object) {
            return false;
        }
        json_member_value opened;
        if (object && m_depth == 1 && m_visit_inner != nullptr) {
            opened.type = json_member_value::kind::object;
            m_inner_open = true;
        }
        if (m_depth > 0 && !visit(opened)) {
            return false;
        }
        return ++m_depth <= json_partial_max_depth;
    }
    bool close() {
        if (--m_depth == 1) {
            m_inner_open = false;
        }
        return true;
    }

    const json_member_visitor& m_visit;
    const json_inner_member_visitor* m_visit_inner;
    std::string m_name;
    std::string m_inner_name;
    int m_depth = 0;
    bool m_inner_open = false;
};

// Finds where the elements of the array member `list` of the top-level object
// end. The reader checks the text between them: blanks and one comma.
class list_splitter {
public:
    explicit list_splitter(std::string_view list) : m_list(list) {}
    void attach(in_place_stream& stream) { m_stream = &stream; }

    static constexpr std::size_t npos = std::string::npos;
    std::size_t begin = npos; // after the list's '['
    std::size_t end = npos;   // after its ']'
    std::vector<std::size_t> element_ends;

    bool Null() { return scalar(); }
    bool Bool(bool) { return scalar(); }
    bool Int(int) { return scalar(); }
    bool Uint(unsigned) { return scalar(); }
    bool Int64(std::int64_t) { return scalar(); }
    bool Uint64(std::uint64_t) { return scalar(); }
    bool Double(double value) { return std::fabs(value) < near_a_doubles_limit && scalar(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char*, rapidjson::SizeType, bool) { return scalar(); }
    bool Key(const char* text, rapidjson::SizeType size, bool) {
        if (m_depth == 1 && std::string_view(text, size) == m_list) {
            // Twice: the parser tells which one it keeps.
            if (m_seen) {
                return false;
            }
            m_seen = m_list_next = true;
        }
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() {
        if (m_depth == 1 && m_list_next) {
            m_list_next = false;
            m_in_list = true;
            begin = m_stream->Tell();
            return ++m_depth <= json_partial_max_depth;
        }
        return open(false);
    }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    // The list member of another kind is left to the parser.
    bool scalar() {
        if (m_list_next && m_depth == 1) {
            return false;
        }
        element_done();
        return true;
    }
    bool open(bool object) {
        if ((m_depth == 0 && !object) || (m_depth == 1 && m_list_next)) {
            return false;
        }
        return ++m_depth <= json_partial_max_depth;
    }
    bool close() {
        --m_depth;
        if (m_in_list && m_depth == 1) {
            m_in_list = false;
            end = m_stream->Tell();
        } else {
            element_done();
        }
        return true;
    }
    void element_done() {
        if (m_in_list && m_depth == 2) {
            element_ends.push_back(m_stream->Tell());
        }
    }

    in_place_stream* m_stream = nullptr;
    std::string_view m_list;
    int m_depth = 0;
    bool m_seen = false;
    bool m_list_next = false;
    bool m_in_list = false;
};

bool is_blank_or_comma(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

} // namespace

bool json_visit_members(std::string_view text, const json_member_visitor& visit) {
    member_reader handler(visit, nullptr);
    // The reader stops at a zero byte as at the end: one after the object is
    // text the parser ignores, as it ignores any text after the root.
    return read_strictly(text, handler);
}

bool json_visit_members(std::string_view text, const json_member_visitor& visit,
                        const json_inner_member_visitor& visit_inner) {
    member_reader handler(visit, &visit_inner);
    return read_strictly(text, handler);
}

split_list json_split_list(const std::string& text, const std::string& list) {
    split_list split;
    list_splitter handler(list);
    if (!read_strictly(text, handler) || handler.begin == list_splitter::npos) {
        // Not strict JSON, or no list to split: the parser reads the whole text.
        split.rest = json_parse(text);
        if (split.rest.isObject() && split.rest.isMember(list) && split.rest[list].isArray()) {
            split.elements = json_element_texts(split.rest[list]);
            split.rest[list] = Json::Value(Json::arrayValue);
        }
        return split;
    }
    split.rest = json_parse(text.substr(0, handler.begin - 1) + "[]" + text.substr(handler.end));
    split.elements.reserve(handler.element_ends.size());
    std::size_t at = handler.begin;
    for (const std::size_t element_end : handler.element_ends) {
        while (is_blank_or_comma(text[at])) {
            ++at;
        }
        // The element's own text, as received: written again, a string that is
        // not UTF-8 would not read back the same.
        split.elements.push_back(text.substr(at, element_end - at));
        at = element_end;
    }
    return split;
}

} // namespace orv::utils
