#pragma once

#include "environment/file.h"
#include "environment/filesystem.h"
#include "environment/system.h"
#include "utils/exceptions.h"

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {

// A text read line by line, as from a file or a command's output.
class canned_file : public environment::file {
public:
    explicit canned_file(const std::string& text) : m_in(text) {}
    boost::optional<std::string> read_line() override {
        std::string line;
        if (!std::getline(m_in, line)) {
            return boost::none;
        }
        return line;
    }

private:
    std::istringstream m_in;
};

// Files by path; opening another path throws.
class canned_filesystem : public environment::filesystem {
public:
    std::map<std::string, std::string> files;

    std::unique_ptr<environment::file> open_file(const std::string& path, open_mode) override {
        const auto it = files.find(path);
        if (it == files.end()) {
            ORV_THROW_MSG("Can not open file " + path);
        }
        return std::make_unique<canned_file>(it->second);
    }
    std::optional<unsigned> permissions(const std::string& path) override {
        return files.count(path) != 0 ? std::optional<unsigned>(0600) : std::nullopt;
    }
};

// statfs gives `disk`; a command prints its entry of `outputs` (nothing when it
// has none) unless it is among `cannot_start`. Every command run is written down.
class canned_system : public environment::system {
public:
    statfs_s disk{};
    std::map<std::string, std::string> outputs;
    std::set<std::string> cannot_start;
    std::vector<std::string> commands;
    std::vector<std::string> statfs_paths;

    statfs_s statfs(const std::string& path) override {
        statfs_paths.push_back(path);
        return disk;
    }
    boost::optional<std::unique_ptr<environment::file>> popen(const std::string& command) override {
        commands.push_back(command);
        if (cannot_start.count(command) != 0) {
            return boost::none;
        }
        const auto it = outputs.find(command);
        return boost::optional<std::unique_ptr<environment::file>>(
            std::make_unique<canned_file>(it == outputs.end() ? std::string() : it->second));
    }
};

} // namespace orv::test
