#pragma once

#include "redis/hash.h"

#include <string>
#include <string_view>

namespace orv::redis {

// One field of a hash, read and written as text. Two pointers: a record
// builds one for each of its fields, and the agent builds records for every
// update it judges.
class string_wrapper {
public:
    // Binds to one field of a hash handle, which must outlive the wrapper, as
    // must the field's name (a string literal, a name of a static table): it
    // is kept by address. Reading a field that does not exist creates it with
    // the empty text.
    static string_wrapper from_hash(hash& hash, const char* field);

    std::string get() const;
    void set(const std::string& value);

private:
    string_wrapper(hash& hash, const char* field) : m_hash(&hash), m_field(field) {}

    hash* m_hash;
    const char* m_field;
};

} // namespace orv::redis
