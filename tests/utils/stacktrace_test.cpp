#include "utils/stacktrace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A frame of its own: the trace must name it with this file and the line of the call.
__attribute__((noinline)) std::string trace_from_here(int& line) {
    std::string trace = orv::utils::stacktrace(); line = __LINE__;
    return trace;
}

bool is_position_independent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof(header));
    return in && header.e_type == ET_DYN;
}

TEST(stacktrace, names_function_file_and_line_of_frames_in_a_position_independent_executable) {
    // The agent and this test are loaded at a random base: the addresses looked
    // up must be relative to it.
    ASSERT_TRUE(is_position_independent("/proc/self/exe"));

    int line = 0;
    const auto lines = split_lines(trace_from_here(line));
    ASSERT_GE(lines.size(), 3u);

    const std::string here = "stacktrace_test.cpp:" + std::to_string(line);
    const auto caller = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("trace_from_here") != std::string::npos;
    });
    ASSERT_NE(caller, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_THAT(*caller, HasSubstr(" at "));
    EXPECT_THAT(*caller, HasSubstr(here));

    // The test body that called it, too.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("names_function_file_and_line_of_frames") != std::string::npos &&
               l.find("stacktrace_test.cpp:") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

} // namespace
