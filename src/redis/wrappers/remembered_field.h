#pragma once

#include "redis/hash.h"
#include "redis/wrappers/string_wrapper.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orv::redis {

// One field of a hash, read and converted once and answered again while the
// hash's fields stay as they were (hash::changes()). The rules judging one
// update read some fields of its records many times: an anchor's MAC two
// dozen times, its node's announcement eight. The hash and the field's name
// must outlive it (a literal).
template <typename T>
class remembered_field {
public:
    using converter = T (*)(const std::string& text);

    remembered_field(hash& hash, const char* field, converter convert)
        : m_hash(&hash), m_field(string_wrapper::from_hash(hash, field)), m_convert(convert) {}

    const T& get() const {
        const auto now = m_hash->changes();
        if (!m_value || !now || *now != m_read_at) {
            m_value = m_convert(m_field.get());
            // After the read, which creates a field that does not exist.
            m_read_at = m_hash->changes().value_or(0);
        }
        return *m_value;
    }

private:
    hash* m_hash;
    string_wrapper m_field;
    converter m_convert;
    mutable std::optional<T> m_value;
    mutable std::uint64_t m_read_at = 0;
};

} // namespace orv::redis
