#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv::redis {

// A Redis hash bound to one key.
class hash {
public:
    // (field, value) -> true to continue.
    using elements_callback = std::function<bool(const std::string&, const std::string&)>;

    virtual ~hash() = default;
    virtual bool exists(const std::string& field) const = 0;
    virtual std::string get(const std::string& field) const = 0;
    // (false, "") when the field is absent.
    virtual std::pair<bool, std::string> try_get(const std::string& field) const = 0;
    // The field's value into `value`; false (and `value` untouched) when it is
    // absent. Handles that hold a copy of the key answer it without building
    // the name as a string: records read their fields through it.
    virtual bool read(std::string_view field, std::string& value) const {
        auto found = try_get(std::string(field));
        if (found.first) {
            value = std::move(found.second);
        }
        return found.first;
    }
    // True when the field is new.
    virtual bool set(const std::string& field, const std::string& value) = 0;
    virtual void del(const std::string& field) = 0;
    virtual void clear() = 0;
    // False when a callback stopped the iteration.
    virtual bool for_each_element(elements_callback callback) const = 0;
    // A count that moves whenever the hash's fields change, for a reader that
    // keeps what it read; none from a handle that cannot tell (and reads Redis
    // every time).
    virtual std::optional<std::uint64_t> changes() const { return std::nullopt; }
};

} // namespace orv::redis
