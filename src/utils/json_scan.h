#pragma once

#include <cstddef>
#include <string_view>

namespace orv::utils {

namespace detail {

// A strict JSON reader over a text, without building any value: it only says
// where each value ends. Anything outside strict JSON (comments, trailing
// commas, control characters in strings) counts as a failure, and so does
// strict JSON that the agent's parser (jsoncpp) may refuse: an escape of a
// UTF-16 surrogate (half a pair is refused) and a number that could be beyond
// a double's range. What it accepts, the parser reads.
class json_scanner {
public:
    explicit json_scanner(std::string_view text) : m_text(text) {}

    bool at_end() {
        skip_space();
        return m_at == m_text.size();
    }
    bool take(char c) {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // A string, its quotes included in `raw`.
    bool string(std::string_view& raw) {
        skip_space();
        const std::size_t start = m_at;
        if (m_at >= m_text.size() || m_text[m_at] != '"') {
            return false;
        }
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                raw = m_text.substr(start, m_at - start);
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (m_at >= m_text.size()) {
                    return false;
                }
                const char e = m_text[m_at++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++m_at) {
                        if (m_at >= m_text.size() || !is_hex(m_text[m_at])) {
                            return false;
                        }
                    }
                    // \uD800 to \uDFFF: left to the parser, which pairs them.
                    const char first = m_text[m_at - 4];
                    const char second = m_text[m_at - 3];
                    if ((first == 'd' || first == 'D') && std::string_view("89abcdefABCDEF").find(second) !=
                                                                  std::string_view::npos) {
                        return false;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    // Any value, nested ones included; `raw` is its text.
    bool value(std::string_view& raw, int depth = 0) {
        skip_space();
        if (m_at >= m_text.size() || depth > max_depth) {
            return false;
        }
        const std::size_t start = m_at;
        const char c = m_text[m_at];
        bool ok = false;
        if (c == '"') {
            return string(raw);
        }
        if (c == '{') {
            ++m_at;
            ok = true;
            if (!take('}')) {
                do {
                    std::string_view ignored;
                    ok = string(ignored) && take(':') && value(ignored, depth + 1);
                } while (ok && take(','));
                ok = ok && take('}');
            }
        } else if (c == '[') {
            ++m_at;
            ok = true;
            if (!take(']')) {
                do {
                    std::string_view ignored;
                    ok = value(ignored, depth + 1);
                } while (ok && take(','));
                ok = ok && take(']');
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ok = number();
        } else {
            ok = literal("true") || literal("false") || literal("null");
        }
        if (ok) {
            raw = m_text.substr(start, m_at - start);
        }
        return ok;
    }

private:
    static constexpr int max_depth = 64;
    static constexpr std::size_t max_magnitude = 308;

    static bool is_hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    void skip_space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }
    bool digits() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && is_digit(m_text[m_at])) {
            ++m_at;
        }
        return m_at > start;
    }
    // A number below 10^308 in magnitude: the parser refuses one that a
    // double cannot hold (1e999), and tiny ones read as 0.
    bool number() {
        if (m_text[m_at] == '-') {
            ++m_at;
        }
        const std::size_t integer_start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '0') {
            ++m_at;
        } else if (!digits()) {
            return false;
        }
        // The number is below 10 to this power.
        std::size_t magnitude = m_at - integer_start;
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits()) {
                return false;
            }
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            const bool negative = m_at < m_text.size() && m_text[m_at] == '-';
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
                ++m_at;
            }
            const std::size_t exponent_start = m_at;
            if (!digits()) {
                return false;
            }
            std::size_t exponent = 0;
            for (std::size_t i = exponent_start; i < m_at && exponent <= max_magnitude; ++i) {
                exponent = exponent * 10 + static_cast<std::size_t>(m_text[i] - '0');
            }
            if (!negative) {
                magnitude += exponent;
            }
        }
        return magnitude <= max_magnitude;
    }
    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) == word) {
            m_at += word.size();
            return true;
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace detail

// Calls visit(name, value) for every member of the JSON object `text`, in text
// order, with the member's name and value as they are written (strings with
// their quotes, escapes untouched), without parsing the values. Returns false,
// possibly after some calls, when the text is not one strict JSON object (with
// nothing but blanks after it) that the parser surely reads, or when visit
// returns false. A text it accepts, json_try_parse accepts.
template <typename Visit>
bool scan_json_object(std::string_view text, Visit visit) {
    detail::json_scanner scanner(text);
    if (!scanner.take('{')) {
        return false;
    }
    if (!scanner.take('}')) {
        do {
            std::string_view name;
            std::string_view value;
            if (!scanner.string(name) || !scanner.take(':') || !scanner.value(value)) {
                return false;
            }
            if (!visit(name.substr(1, name.size() - 2), value)) {
                return false;
            }
        } while (scanner.take(','));
        if (!scanner.take('}')) {
            return false;
        }
    }
    return scanner.at_end();
}

} // namespace orv::utils
