/*
 * Declares the host-backed filesystem, whose two overrides open files and read permission bits
 * through the operating system.
 */
#pragma once

#include "environment/filesystem.h"

namespace orv::environment {

class filesystem_impl : public filesystem {
public:
    std::unique_ptr<file> open_file(const std::string& path, open_mode mode) override;
    std::optional<unsigned> permissions(const std::string& path) override;
};

} // namespace orv::environment
