#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace orv::redis {

// A record's fields, sorted by name, in one block of memory: each field is
// its name's length, its name, its value's length and its value. A site's
// copies hold some half a million fields, most of them a few bytes long; a
// map of string pairs spends 64 bytes on each before its first character.
// Records hold from none to some hundred fields, so a field is found by
// walking the block, which stays in a cache line or two.
class hash_contents {
public:
    using field_view = std::pair<std::string_view, std::string_view>;

    hash_contents() = default;
    ~hash_contents();
    hash_contents(hash_contents&& other) noexcept;
    hash_contents& operator=(hash_contents&& other) noexcept;
    hash_contents(const hash_contents&) = delete;
    hash_contents& operator=(const hash_contents&) = delete;

    bool empty() const { return m_size == 0; }
    // The value of the field; valid until the contents change.
    std::optional<std::string_view> find(std::string_view field) const;
    bool contains(std::string_view field) const { return find(field).has_value(); }
    // Sets the field; true when it was not there.
    bool set(std::string_view field, std::string_view value);
    // Removes the field; true when it was there.
    bool erase(std::string_view field);
    void clear();
    void swap(hash_contents& other) noexcept;

    // The fields in ascending order of their names (bytes compared as
    // std::string compares them): the first, and the one after a name.
    std::optional<field_view> first() const;
    std::optional<field_view> after(std::string_view field) const;

    // Bytes the block holds (the block itself may be a little larger).
    std::size_t bytes() const { return m_size; }
    // Counts the changes of the fields (a reload into this copy included), so
    // that a reader can tell whether a value it read is still the one held.
    std::uint32_t changes() const { return m_changes; }

private:
    // One field decoded from the block, with where its encoding ends.
    struct entry {
        std::string_view field;
        std::string_view value;
        std::uint32_t begin;
        std::uint32_t end;
    };
    entry decode(std::uint32_t at) const;
    // The first field whose name is not less than `field`, or none at the block's end.
    std::optional<entry> lower_bound(std::string_view field) const;
    // Replaces bytes [begin, end) of the block with `size` bytes, returning where they go.
    bool inside(std::string_view bytes) const;
    char* splice(std::uint32_t begin, std::uint32_t end, std::size_t size);

    char* m_data = nullptr;
    std::uint32_t m_size = 0;
    // Wraps after 2^32 changes: a reader compares it with the count of its own
    // read, a moment before.
    std::uint32_t m_changes = 0;
};

} // namespace orv::redis
