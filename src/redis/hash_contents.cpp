#include "redis/hash_contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace orv::redis {

namespace {

// Lengths are written seven bits to a byte, low bits first; a set high bit
// says another byte follows. Names and values under 128 bytes take one.
std::size_t length_size(std::size_t length) {
    std::size_t size = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++size;
    }
    return size;
}

char* write_length(char* out, std::size_t length) {
    while (length >= 0x80) {
        *out++ = static_cast<char>((length & 0x7f) | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    return out;
}

std::uint32_t read_length(const char* data, std::uint32_t& at) {
    // Nearly every name and value is shorter than 128 bytes.
    if (static_cast<unsigned char>(data[at]) < 0x80) {
        return static_cast<unsigned char>(data[at++]);
    }
    std::uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        length |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            return length;
        }
    }
}

std::size_t encoded_size(std::string_view field, std::string_view value) {
    return length_size(field.size()) + field.size() + length_size(value.size()) + value.size();
}

void encode(char* out, std::string_view field, std::string_view value) {
    out = write_length(out, field.size());
    if (!field.empty()) {
        std::memcpy(out, field.data(), field.size());
    }
    out = write_length(out + field.size(), value.size());
    if (!value.empty()) {
        std::memcpy(out, value.data(), value.size());
    }
}

} // namespace

hash_contents::~hash_contents() { std::free(m_data); }

hash_contents::hash_contents(hash_contents&& other) noexcept { swap(other); }

hash_contents& hash_contents::operator=(hash_contents&& other) noexcept {
    hash_contents moved(std::move(other));
    swap(moved);
    return *this;
}

void hash_contents::swap(hash_contents& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    // Both hold other fields now: neither count may come back to a value it had.
    const std::uint32_t changes = std::max(m_changes, other.m_changes) + 1;
    m_changes = changes;
    other.m_changes = changes;
}

void hash_contents::clear() {
    ++m_changes;
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

hash_contents::entry hash_contents::decode(std::uint32_t at) const {
    entry decoded;
    decoded.begin = at;
    const std::uint32_t field_size = read_length(m_data, at);
    decoded.field = std::string_view(m_data + at, field_size);
    at += field_size;
    const std::uint32_t value_size = read_length(m_data, at);
    decoded.value = std::string_view(m_data + at, value_size);
    decoded.end = at + value_size;
    return decoded;
}

std::optional<hash_contents::entry> hash_contents::lower_bound(std::string_view field) const {
    // Looked up for every field a record reads: names are compared on their
    // first byte before the rest, which most names of a record already tell apart.
    const auto first = field.empty() ? -1 : static_cast<int>(static_cast<unsigned char>(field[0]));
    for (std::uint32_t at = 0; at < m_size;) {
        const std::uint32_t begin = at;
        const std::uint32_t field_size = read_length(m_data, at);
        const char* name = m_data + at;
        at += field_size;
        const std::uint32_t value_size = read_length(m_data, at);
        at += value_size;
        const auto name_first = field_size == 0 ? -1 : static_cast<int>(static_cast<unsigned char>(name[0]));
        if (name_first < first || (name_first == first && std::string_view(name, field_size).compare(field) < 0)) {
            continue;
        }
        return entry{std::string_view(name, field_size), std::string_view(m_data + at - value_size, value_size),
                     begin, at};
    }
    return std::nullopt;
}

std::optional<std::string_view> hash_contents::find(std::string_view field) const {
    const auto found = lower_bound(field);
    if (found && found->field == field) {
        return found->value;
    }
    return std::nullopt;
}

std::optional<hash_contents::field_view> hash_contents::first() const {
    if (m_size == 0) {
        return std::nullopt;
    }
    const entry decoded = decode(0);
    return field_view{decoded.field, decoded.value};
}

std::optional<hash_contents::field_view> hash_contents::after(std::string_view field) const {
    auto found = lower_bound(field);
    if (found && found->field == field) {
        found = found->end < m_size ? std::optional<entry>(decode(found->end)) : std::nullopt;
    }
    if (!found) {
        return std::nullopt;
    }
    return field_view{found->field, found->value};
}

char* hash_contents::splice(std::uint32_t begin, std::uint32_t end, std::size_t size) {
    const std::size_t new_size = std::size_t{m_size} - (end - begin) + size;
    if (new_size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("hash_contents: record too large");
    }
    // The block's room is what the allocator gave it (at least what was asked):
    // a copy keeps no count of its own of it.
    if (new_size > 0 && (m_data == nullptr || new_size > ::malloc_usable_size(m_data))) {
        // A little room beyond the need, so that a record filled field by
        // field is not copied at every field.
        const std::size_t capacity =
            std::min<std::size_t>(std::numeric_limits<std::uint32_t>::max(), new_size + new_size / 8);
        char* grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        m_data = grown;
    }
    if (end != m_size && begin + size != end) {
        std::memmove(m_data + begin + size, m_data + end, m_size - end);
    }
    m_size = static_cast<std::uint32_t>(new_size);
    return m_data + begin;
}

bool hash_contents::set(std::string_view field, std::string_view value) {
    const auto found = lower_bound(field);
    const std::uint32_t at = found ? found->begin : m_size;
    const bool created = !found || found->field != field;
    if (!created && found->value == value) {
        return false;
    }
    const std::uint32_t end = created ? at : found->end;
    ++m_changes;
    // The name or value may point into the block itself (a field copied to
    // another): they are encoded from copies, as the block moves under them.
    if (inside(field) || inside(value)) {
        const std::string field_copy(field);
        const std::string value_copy(value);
        encode(splice(at, end, encoded_size(field_copy, value_copy)), field_copy, value_copy);
    } else {
        encode(splice(at, end, encoded_size(field, value)), field, value);
    }
    return created;
}

bool hash_contents::inside(std::string_view bytes) const {
    return m_data != nullptr && !bytes.empty() && bytes.data() >= m_data && bytes.data() < m_data + m_size;
}

bool hash_contents::erase(std::string_view field) {
    const auto found = lower_bound(field);
    if (!found || found->field != field) {
        return false;
    }
    splice(found->begin, found->end, 0);
    ++m_changes;
    if (m_size == 0) {
        clear();
    }
    return true;
}

} // namespace orv::redis
