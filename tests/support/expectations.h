#pragma once

#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::test {

// The message of the orv::exception thrown by f, or a marker when none is thrown.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const orv::exception& e) {
        return e.what();
    }
    return "<no orv::exception>";
}

// Runs `action`, expecting a check_failed_exception with the given condition text.
template <typename Action>
void expect_check_failed(Action&& action, const std::string& condition) {
    try {
        action();
        ADD_FAILURE() << "no check_failed_exception; expected condition " << condition;
    } catch (const check_failed_exception& e) {
        EXPECT_EQ(e.get_condition(), condition);
    }
}

// Runs `action`, expecting an orv::exception with exactly the given message.
template <typename Action>
void expect_exception(Action&& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no orv::exception; expected " << message;
    } catch (const exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace orv::test
