#pragma once

#include <map>
#include <optional>
#include <string>

namespace orv::metrics {

// The samples of a text exposition (format 0.0.4), keyed by the series as
// written: `name` or `name{label="value",...}`. Comments and lines that are not
// samples are skipped.
std::map<std::string, double> parse_exposition(const std::string& text);

// The value of one series, if the exposition has it.
std::optional<double> sample(const std::map<std::string, double>& samples, const std::string& series);

} // namespace orv::metrics
