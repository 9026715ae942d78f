#pragma once

#include "redis/key.h"

#include <string>
#include <string_view>
#include <utility>

namespace orv::context::detail {

// "<prefix>:<id><suffix>" built in one allocation: a record builds its keys
// whenever it is built, and one anchor update builds a dozen records.
inline redis::key id_key(std::string_view prefix, std::string_view id, std::string_view suffix) {
    std::string text;
    text.reserve(prefix.size() + 1 + id.size() + suffix.size());
    text.append(prefix).append(1, ':').append(id).append(suffix);
    return redis::key(std::move(text));
}

} // namespace orv::context::detail
