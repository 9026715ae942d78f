/*
 * Reads and writes one hash field as text; when read() fails, get() writes the empty text into the
 * field and returns value as read left it.
 */
#include "redis/wrappers/string_wrapper.h"

namespace orv::redis {

string_wrapper string_wrapper::from_hash(hash& hash, const char* field) { return string_wrapper(hash, field); }

std::string string_wrapper::get() const {
    std::string value;
    if (!m_hash->read(m_field, value)) {
        m_hash->set(m_field, "");
    }
    return value;
}

void string_wrapper::set(const std::string& value) { m_hash->set(m_field, value); }

} // namespace orv::redis
