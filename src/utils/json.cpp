#include "utils/json.h"

#include "utils/exceptions.h"

#include <exception>
#include <memory>

namespace orv::utils {

parse_result json_try_parse(const std::string& text) {
    // A reader is built from the builder's settings (a JSON object of its own):
    // one per thread, reused, instead of one per message.
    static const Json::CharReaderBuilder builder;
    thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parse_result parsed;
    try {
        parsed.ok = reader->parse(text.data(), text.data() + text.size(), &parsed.result, &parsed.error);
    } catch (const std::exception& e) {
        // jsoncpp throws, where it reports any other fault, for a text nested
        // deeper than its limit ("Exceeded stackLimit in readValue()").
        parsed = parse_result();
        parsed.error = e.what();
    }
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
