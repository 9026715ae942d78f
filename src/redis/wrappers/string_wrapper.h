#pragma once

#include "redis/context.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orv::redis {

// One stored text, read and written through a getter and a setter.
class string_wrapper {
public:
    using value_getter = std::function<std::string(context&)>;
    using value_setter = std::function<void(context&, const std::string&)>;

    string_wrapper(context& context, value_getter getter, value_setter setter);

    // Binds to one field of a hash handle, which must outlive the wrapper.
    // Reading a field that does not exist creates it with the empty text.
    static string_wrapper from_hash(context& context, hash& hash, const key& field);
    // The same for a field name that outlives the wrapper (a string literal, a
    // name of a static table): kept by address, so that a record builds its
    // wrappers without copying names.
    static string_wrapper from_hash(context& context, hash& hash, const char* field);

    std::string get() const;
    void set(const std::string& value);

private:
    struct accessors {
        value_getter getter;
        value_setter setter;
    };

    string_wrapper(context& context, hash& hash, std::string field);
    string_wrapper(context& context, hash& hash, const char* field);
    std::string get_field(std::string_view field) const;

    context* m_context;
    // A field of a hash (every record's case): read and written directly, so
    // that building a record allocates no callables.
    hash* m_hash = nullptr;
    // The field's name: m_static_field when not null, else m_field.
    const char* m_static_field = nullptr;
    std::string m_field;
    // Otherwise the getter and setter given.
    std::shared_ptr<const accessors> m_accessors;
};

} // namespace orv::redis
