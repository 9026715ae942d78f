/*
 * Implements the value interface over a three-way variant: index 0 holds its own copy of a jsoncpp
 * scalar, index 1 a reference to a dictionary, and index 2 an array range. Each scalar conversion
 * gets its node through scalar(), which is null unless index 0 is held. It then checks jsoncpp's
 * type before converting, so a node of another kind gives an empty optional rather than a
 * conversion.
 */
#include "value_impl.h"

#include <json/writer.h>

namespace orv::libs::config {

value_impl::value_impl(const Json::Value& scalar) : m_value(std::in_place_index<0>, scalar) {}

value_impl::value_impl(const dictionary& object) : m_value(std::in_place_index<1>, object) {}

value_impl::value_impl(array elements) : m_value(std::in_place_index<2>, std::move(elements)) {}

boost::optional<bool> value_impl::as_bool() const {
    const auto* json = scalar();
    if (json == nullptr || !json->isBool()) {
        return boost::none;
    }
    return json->asBool();
}

boost::optional<int> value_impl::as_int() const {
    const auto* json = scalar();
    // A number beyond int is not one (jsoncpp's asInt() would throw).
    if (json == nullptr || !json->isIntegral() || !json->isInt()) {
        return boost::none;
    }
    return json->asInt();
}

boost::optional<double> value_impl::as_double() const {
    const auto* json = scalar();
    // Any number passes, so an integer such as 7 also answers 7.0.
    if (json == nullptr || !json->isNumeric()) {
        return boost::none;
    }
    return json->asDouble();
}

boost::optional<std::string> value_impl::as_string() const {
    const auto* json = scalar();
    if (json == nullptr || !json->isString()) {
        return boost::none;
    }
    return json->asString();
}

boost::optional<const dictionary&> value_impl::as_object() const {
    if (const auto* object = std::get_if<1>(&m_value)) {
        // Gives back the referenced dictionary itself rather than a copy.
        return object->get();
    }
    return boost::none;
}

boost::optional<value::array> value_impl::as_array() const {
    if (const auto* elements = std::get_if<2>(&m_value)) {
        // Copies only the type-erased range, not the elements it walks.
        return *elements;
    }
    return boost::none;
}

std::string value_impl::text() const {
    if (const auto* json = scalar()) {
        Json::StreamWriterBuilder builder;
        // Without indentation the scalar comes out on one line, e.g. the string abc as "\"abc\"".
        builder["indentation"] = "";
        return Json::writeString(builder, *json);
    }
    // Non-scalars are named rather than written out; anything that is not index 1 is index 2.
    return std::get_if<1>(&m_value) != nullptr ? "an object" : "an array";
}

} // namespace orv::libs::config
