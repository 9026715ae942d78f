/*
 * Parses a text exposition line by line into a map from each series, as written, to its value.
 * Comments, blank lines and lines without a readable number are skipped. A lookup helper then
 * reads one series from that map.
 */
#include "metrics/exposition_text.h"

#include <cstdlib>
#include <sstream>

namespace orv::metrics {

std::map<std::string, double> parse_exposition(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The value follows the last blank outside the labels (label values
        // may hold blanks, the value never does).
        const auto closing = line.rfind('}');
        // Example: in `a{b="x y"} 3` the last '}' is at 9 and the blank after it at 10, so the key
        // is `a{b="x y"}` and the value 3; a repeated series keeps its last value.
        const auto blank = line.find(' ', closing == std::string::npos ? 0 : closing);
        if (blank == std::string::npos) {
            continue;
        }
        const std::string value = line.substr(blank + 1);
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) {
            continue;
        }
        samples[line.substr(0, blank)] = number;
    }
    return samples;
}

std::optional<double> sample(const std::map<std::string, double>& samples, const std::string& series) {
    const auto found = samples.find(series);
    if (found == samples.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace orv::metrics
