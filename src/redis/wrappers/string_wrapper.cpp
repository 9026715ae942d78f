#include "redis/wrappers/string_wrapper.h"

namespace orv::redis {

string_wrapper::string_wrapper(context& context, value_getter getter, value_setter setter)
    : m_context(&context), m_accessors(std::make_shared<const accessors>(accessors{std::move(getter), std::move(setter)})) {}

string_wrapper::string_wrapper(context& context, hash& hash, std::string field)
    : m_context(&context), m_hash(&hash), m_field(std::move(field)) {}

string_wrapper::string_wrapper(context& context, hash& hash, const char* field)
    : m_context(&context), m_hash(&hash), m_static_field(field) {}

string_wrapper string_wrapper::from_hash(context& context, hash& hash, const key& field) {
    return string_wrapper(context, hash, field.as_string());
}

string_wrapper string_wrapper::from_hash(context& context, hash& hash, const char* field) {
    return string_wrapper(context, hash, field);
}

std::string string_wrapper::get() const {
    if (m_hash == nullptr) {
        return m_accessors->getter(*m_context);
    }
    return m_static_field != nullptr ? get_field(m_static_field) : get_field(m_field);
}

std::string string_wrapper::get_field(std::string_view field) const {
    std::string value;
    if (!m_hash->read(field, value)) {
        m_hash->set(std::string(field), "");
    }
    return value;
}

void string_wrapper::set(const std::string& value) {
    if (m_hash == nullptr) {
        m_accessors->setter(*m_context, value);
        return;
    }
    if (m_static_field != nullptr) {
        m_hash->set(std::string(m_static_field), value);
    } else {
        m_hash->set(m_field, value);
    }
}

} // namespace orv::redis
