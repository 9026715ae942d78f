// The compact record copy driven by a sequence of sets, erases, lookups and
// walks, each checked against a std::map of the same fields.
#include "redis/hash_contents.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Reads the input as operations: one byte picks the operation, then a name
// and a value, each a length byte and that many bytes (names from a small
// alphabet so that operations meet the same fields).
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string bytes(std::size_t limit) {
        std::size_t n = byte();
        if (n > limit) {
            // Now and then a long one, to cross the one-byte length encoding.
            n = n == 0xFF ? 200 + byte() : n % (limit + 1);
        }
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += static_cast<char>(byte());
        }
        return s;
    }
    std::string name() {
        std::string s = bytes(3);
        for (auto& c : s) {
            c = static_cast<char>("ab\0\xFF"[static_cast<unsigned char>(c) % 4]);
        }
        return s;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_same(const orv::redis::hash_contents& contents, const std::map<std::string, std::string>& fields) {
    check(contents.empty() == fields.empty());
    auto field = contents.first();
    for (const auto& [name, value] : fields) {
        check(field.has_value() && field->first == name && field->second == value);
        field = contents.after(name);
    }
    check(!field.has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in(data, size);
    orv::redis::hash_contents contents;
    std::map<std::string, std::string> fields;
    while (in.more()) {
        switch (in.byte() % 6) {
        case 0:
        case 1: {
            const std::string name = in.name();
            const std::string value = in.bytes(16);
            check(contents.set(name, value) == fields.insert_or_assign(name, value).second);
            break;
        }
        case 2: {
            const std::string name = in.name();
            check(contents.erase(name) == (fields.erase(name) == 1));
            break;
        }
        case 3: {
            const std::string name = in.name();
            const auto found = contents.find(name);
            const auto expected = fields.find(name);
            check(found.has_value() == (expected != fields.end()));
            check(!found || *found == expected->second);
            const auto next = contents.after(name);
            const auto expected_next = fields.upper_bound(name);
            check(next.has_value() == (expected_next != fields.end()));
            check(!next || (next->first == expected_next->first && next->second == expected_next->second));
            break;
        }
        case 4: {
            orv::redis::hash_contents moved(std::move(contents));
            contents = std::move(moved);
            break;
        }
        default:
            if (in.byte() % 8 == 0) {
                contents.clear();
                fields.clear();
            }
            break;
        }
    }
    check_same(contents, fields);
    return 0;
}
