#include "utils/json.h"

#include "utils/exceptions.h"

#include <memory>

namespace orv::utils {

parse_result json_try_parse(const std::string& text) {
    // A reader is built from the builder's settings (a JSON object of its own):
    // one per thread, reused, instead of one per message.
    static const Json::CharReaderBuilder builder;
    thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parse_result parsed;
    parsed.ok = reader->parse(text.data(), text.data() + text.size(), &parsed.result, &parsed.error);
    return parsed;
}

Json::Value json_parse(const std::string& text) {
    auto parsed = json_try_parse(text);
    if (!parsed.ok) {
        ORV_THROW_MSG(parsed.error);
    }
    return std::move(parsed.result);
}

std::string json_to_string(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["commentStyle"] = "None";
        b["indentation"] = "";
        return b;
    }();
    return Json::writeString(builder, value);
}

namespace {

// Compact text that reads back as the very value written: strings keep their
// bytes (json_to_string spells other bytes as \u escapes of what it takes for
// UTF-8, which changes text that is not UTF-8); numbers are written exactly.
std::string element_text(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["commentStyle"] = "None";
        b["indentation"] = "";
        b["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}

// The parser's error for an element's own text, empty when it reads one value
// with nothing after it, as in its list (the parser alone would stop after the
// "1" of "1x" and take it).
std::string element_error(const std::string& text) {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["failIfExtra"] = true;
        return b;
    }();
    thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value ignored;
    std::string error;
    return reader->parse(text.data(), text.data() + text.size(), &ignored, &error) ? std::string() : error;
}

} // namespace

std::vector<std::string> json_element_texts(Json::Value& array) {
    std::vector<std::string> texts;
    if (!array.isArray()) {
        return texts;
    }
    texts.reserve(array.size());
    for (auto& element : array) {
        texts.push_back(element_text(element));
        element = Json::Value();
    }
    return texts;
}

namespace {

// Where the pieces of a document end, read without building anything: just
// enough to find an array member's elements. Each answers the position after
// the piece, or npos where the text is not of the plain form looked for (a
// comment, say); the parser then reads the whole text as usual.
constexpr std::size_t npos = std::string::npos;

std::size_t skip_space(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
    }
    return at;
}

std::size_t string_end(const std::string& text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return npos;
}

// Deeper values are left to the parser, whose own limit (it throws) counts
// from the document's root, not from an element.
constexpr int max_split_depth = 500;

std::size_t value_end(const std::string& text, std::size_t at) {
    if (at >= text.size()) {
        return npos;
    }
    if (text[at] == '"') {
        return string_end(text, at);
    }
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            at = string_end(text, at);
            if (at == npos) {
                return npos;
            }
            --at;
        } else if (c == '{' || c == '[') {
            if (++depth > max_split_depth) {
                return npos;
            }
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                return at;
            }
            if (--depth == 0) {
                return at + 1;
            }
        } else if (c == '/') {
            return npos;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return at;
        }
    }
    return depth == 0 ? at : npos;
}

struct span {
    std::size_t begin = npos;
    std::size_t end = npos;
};

// The array that is the member `list` of the object that is the whole text.
span find_list(const std::string& text, const std::string& list) {
    span found;
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') {
        return {};
    }
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        return {};
    }
    for (;;) {
        if (at >= text.size() || text[at] != '"') {
            return {};
        }
        const std::size_t key_end = string_end(text, at);
        if (key_end == npos) {
            return {};
        }
        const std::string key = text.substr(at + 1, key_end - at - 2);
        if (key.find('\\') != std::string::npos) {
            return {};
        }
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':') {
            return {};
        }
        at = skip_space(text, at + 1);
        const std::size_t end = value_end(text, at);
        if (end == npos) {
            return {};
        }
        if (key == list) {
            if (found.begin != npos || text[at] != '[') {
                // Twice, or not an array: the parser tells what it makes of it.
                return {};
            }
            found = {at, end};
        }
        at = skip_space(text, end);
        if (at < text.size() && text[at] == ',') {
            at = skip_space(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}' && skip_space(text, at + 1) == text.size()) {
            return found;
        }
        return {};
    }
}

} // namespace

split_list json_split_list(const std::string& text, const std::string& list) {
    split_list split;
    const span found = find_list(text, list);
    if (found.begin == npos) {
        split.rest = json_parse(text);
        if (split.rest.isObject() && split.rest.isMember(list) && split.rest[list].isArray()) {
            split.elements = json_element_texts(split.rest[list]);
            split.rest[list] = Json::Value(Json::arrayValue);
        }
        return split;
    }
    split.rest = json_parse(text.substr(0, found.begin) + "[]" + text.substr(found.end));
    std::size_t at = skip_space(text, found.begin + 1);
    while (at < found.end - 1) {
        const std::size_t end = value_end(text, at);
        if (end == npos || end >= found.end) {
            ORV_THROW_MSG("Malformed array \"" + list + "\"");
        }
        // The element's own text, as received: written again, a string that is
        // not UTF-8 would not read back the same.
        std::string element = text.substr(at, end - at);
        const std::string error = element_error(element);
        if (!error.empty()) {
            ORV_THROW_MSG(error);
        }
        split.elements.push_back(std::move(element));
        at = skip_space(text, end);
        if (at < found.end - 1) {
            if (text[at] != ',') {
                ORV_THROW_MSG("Malformed array \"" + list + "\"");
            }
            // A comma before the closing bracket is let pass, as the parser does.
            at = skip_space(text, at + 1);
        }
    }
    return split;
}

void json_elements::for_each(const std::function<void(Json::Value& element)>& visit) {
    if (m_texts != nullptr) {
        for (auto& text : *m_texts) {
            Json::Value element = json_parse(text);
            std::string().swap(text);
            visit(element);
        }
        return;
    }
    if (!m_array->isArray()) {
        return;
    }
    for (auto& element : *m_array) {
        visit(element);
        element = Json::Value();
    }
}

int json_int_member(const Json::Value& object, const char* name) {
    if (!object.isObject()) {
        return 0;
    }
    const Json::Value& member = object[name];
    return member.isConvertibleTo(Json::intValue) ? member.asInt() : 0;
}

std::string json_string_member(const Json::Value& object, const char* name) {
    if (!object.isObject()) {
        return {};
    }
    const Json::Value& member = object[name];
    return member.isString() ? member.asString() : std::string();
}

} // namespace orv::utils
